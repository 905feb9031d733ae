#pragma once
// The application scope over the seams (clock, network, stores, printers, error tracking) that
// Seams builds, and the start-up sequence up to the first window.

#include <QString>
#include <QStringList>
#include <memory>

#include "app/seams.h"

class AgentTray;
class KeyringRetry;
class MyApp;
class SingleInstance;
class WindowPlacement;
namespace state {
class Scope;
}

// What a caller may hand in to the start; whatever is left empty is built for the real system.
using AgentOptions = SeamsOptions;

class Agent {
public:
    // Runs start-up up to the first screen. Returns null, with the reason in `error`, when the
    // configuration cannot be read: then no window is ever made.
    static std::unique_ptr<Agent> start(AgentOptions options, QString* error);
    ~Agent();

    AppServices& services() { return _seams->services(); }
    state::Scope& scope() { return *_scope; }
    MyApp* window() { return _window.get(); }
    AgentTray* tray() { return _tray.get(); }
    KeyringRetry* keyringRetry() { return _keyringRetry.get(); }
    WindowPlacement* placement() { return _placement; }

    QString release() const;  // package version and build number, for error tracking

    // A start by the desktop session waits in the tray, when there is one, rather than put a
    // window in front of whatever the user opened first.
    bool startsInTray(const QStringList& arguments) const;

private:
    Agent() = default;
    std::unique_ptr<Seams> _seams;
    std::unique_ptr<state::Scope> _scope;
    std::unique_ptr<MyApp> _window;
    std::unique_ptr<AgentTray> _tray;
    std::unique_ptr<KeyringRetry> _keyringRetry;
    WindowPlacement* _placement = nullptr;  // the window's
};

// The program's names: they place its settings, its stores and the runtime folder of the lock.
void setProgramNames();

// The start as the executable makes it, inside a running QApplication: the program's names, the
// packaged configuration and the real system. Only a bench hands in options, to point the same
// start at its stand-in server. Null when it cannot start, with the reason on standard error.
std::unique_ptr<Agent> startProgram(AgentOptions options = {});

// Claims the one-agent lock of the user session; when another agent holds it, asks that one to
// come forward, says so on the console and answers false: this start then must end.
bool becomeTheAgent(SingleInstance& instance);
// A later start's request brings `window` forward.
void answerLaterStarts(SingleInstance& instance, MyApp* window);

// The entry point's whole job: UI binding, start-up, event loop.
int runAgent(int argc, char** argv);
