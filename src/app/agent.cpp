#include "app/agent.h"

#include <QApplication>
#include <cstdio>

#include "app/my_app.h"
#include "core/failure.h"
#include "state/scope.h"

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
    QApplication::setOrganizationName(QStringLiteral("VARO"));
    QApplication::setApplicationName(QStringLiteral("VARO Printer"));
    QString error;
    std::unique_ptr<Agent> agent = Agent::start(AgentOptions{}, &error);
    if (!agent) std::fprintf(stderr, "VARO Printer cannot start: %s\n", qPrintable(error));
    return agent;
}

int runAgent(int argc, char** argv) {
    QApplication app(argc, argv);
    std::unique_ptr<Agent> agent = startProgram();
    if (!agent) return 1;
    agent->window()->show();
    return app.exec();
}
