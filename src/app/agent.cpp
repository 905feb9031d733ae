#include "app/agent.h"

#include <QApplication>
#include <cstdio>

#include "app/my_app.h"
#include "core/console.h"
#include "core/failure.h"
#include "platform/single_instance.h"
#include "state/scope.h"

namespace {

// The names place the settings, the stores and the runtime folder of the lock.
void setProgramNames() {
    QApplication::setOrganizationName(QStringLiteral("VARO"));
    QApplication::setApplicationName(QStringLiteral("VARO Printer"));
}

void bringForward(QWidget* window) {
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

Agent::~Agent() {
    // The window and the scope use the seams to their last moment; the seams go last.
    _window.reset();
    _scope.reset();
}

QString Agent::release() const {
    return Seams::release();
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
    return agent;
}

std::unique_ptr<Agent> startProgram() {
    setProgramNames();
    QString error;
    std::unique_ptr<Agent> agent = Agent::start(AgentOptions{}, &error);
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
    window->show();
    return app.exec();
}
