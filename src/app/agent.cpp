#include "app/agent.h"

#include <QApplication>
#include <cstdio>

#include "app/agent_tray.h"
#include "app/keyring_retry.h"
#include "app/my_app.h"
#include "app/window_placement.h"
#include "core/console.h"
#include "core/failure.h"
#include "features/home/application/admin_policy.h"
#include "features/home/application/desktop_notices.h"
#include "features/home/application/session_autostart.h"
#include "platform/autostart_entry.h"
#include "platform/single_instance.h"
#include "state/scope.h"

void setProgramNames() {
    QApplication::setOrganizationName(QStringLiteral("VARO"));
    QApplication::setApplicationName(QStringLiteral("VARO Printer"));
    // The installed launcher's name: the desktop takes the window's icon and name from it.
    QGuiApplication::setDesktopFileName(QStringLiteral("varo-printer"));
}

namespace {

void bringForward(QWidget* window) {
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

Agent::~Agent() {
    // The window and the scope use the seams to their last moment; the seams go last.
    _keyringRetry.reset();
    _tray.reset();
    _window.reset();
    _scope.reset();
}

QString Agent::release() const {
    return Seams::release();
}

bool Agent::startsInTray(const QStringList& arguments) const {
    return AutostartEntry::startedAtLogin(arguments) && _tray->holdsTheAgent();
}

std::unique_ptr<Agent> Agent::start(AgentOptions options, QString* error) {
    std::unique_ptr<Agent> agent(new Agent());
    try {
        agent->_seams = std::make_unique<Seams>(options);
    } catch (const Failure& failure) {
        if (error) *error = failure.text();
        return nullptr;
    }

    agent->_scope = std::make_unique<state::Scope>(&agent->services());
    agent->_window = std::make_unique<MyApp>(*agent->_scope);
    agent->_window->setWindowTitle(QStringLiteral("VARO Printer"));
    agent->_window->setMinimumSize(800, 550);
    agent->_placement = new WindowPlacement(agent->_window.get(), agent->services().settings);
    // The policy first: its account is the log's first entry of this start. The others follow
    // their cells from the start, whether or not any screen ever asks for them.
    agent->_scope->read(adminPolicyProvider);
    agent->_scope->read(desktopNoticesProvider);
    agent->_scope->read(sessionAutostartProvider);
    agent->_tray = std::make_unique<AgentTray>(*agent->_scope, agent->_window.get(),
                                               agent->_window->navigator());
    agent->_keyringRetry = std::make_unique<KeyringRetry>(*agent->_scope, agent->_window.get(),
                                                          agent->_window->navigator());
    return agent;
}

std::unique_ptr<Agent> startProgram(AgentOptions options) {
    setProgramNames();
    QString error;
    std::unique_ptr<Agent> agent = Agent::start(std::move(options), &error);
    if (!agent) std::fprintf(stderr, "VARO Printer cannot start: %s\n", qPrintable(error));
    return agent;
}

bool becomeTheAgent(SingleInstance& instance) {
    if (instance.claim()) return true;
    // Two agents would both poll and print every report: a second start only brings the
    // running one forward, before any store, timer or server is touched.
    const bool shown = instance.askRunningToShow();
    consoleLine(shown ? QStringLiteral("VARO Printer is already running: its window was "
                                       "brought forward")
                      : QStringLiteral("VARO Printer is already running but did not answer"));
    return false;
}

void answerLaterStarts(SingleInstance& instance, MyApp* window) {
    QObject::connect(&instance, &SingleInstance::showRequested, window, [window] {
        consoleLine(QStringLiteral("Another start asked for the window"));
        bringForward(window);
    });
}

int runAgent(int argc, char** argv) {
    QApplication app(argc, argv);
    setProgramNames();
    SingleInstance instance;
    if (!becomeTheAgent(instance)) return 0;
    std::unique_ptr<Agent> agent = startProgram();
    if (!agent) return 1;
    MyApp* window = agent->window();
    answerLaterStarts(instance, window);
    QObject::connect(agent->tray(), &AgentTray::quitRequested, &app, [&agent] {
        agent->placement()->remember();
        QCoreApplication::quit();
    });
    // Started by the session with a tray to wait in: the user did not ask to see the window.
    if (agent->startsInTray(app.arguments()))
        consoleLine(QStringLiteral("Started with the session: the window waits in the tray"));
    else
        window->show();
    return app.exec();
}
