#pragma once
// The application scope: the one place that builds the object graph (clock, network, stores,
// printers, error tracking) and runs the start-up sequence.

#include <QLocale>
#include <QString>
#include <memory>

#include "platform/app_services.h"

class MyApp;
namespace state {
class Scope;
}

struct AgentOptions {
    QString envPath = QStringLiteral(":/.env");
    QLocale systemLocale = QLocale::system();
    // Seams a test hands in; whatever is left empty is built for the real system.
    SettingsStore* settings = nullptr;
    TimeSource* time = nullptr;
    SecretStore* secrets = nullptr;
    PrintingService* printing = nullptr;
    QNetworkAccessManager* network = nullptr;
    Reachability* reachability = nullptr;
    QString logStorePath;  // empty: the per-user default
};

class Agent {
public:
    // Runs start-up up to the first screen. Returns null, with the reason in `error`, when the
    // configuration cannot be read: then no window is ever made.
    static std::unique_ptr<Agent> start(AgentOptions options, QString* error);
    ~Agent();

    AppServices& services() { return _services; }
    state::Scope& scope() { return *_scope; }
    MyApp* window() { return _window.get(); }

    QString release() const;  // package version and build number, for error tracking

private:
    Agent() = default;
    struct Owned;
    std::unique_ptr<Owned> _owned;
    AppServices _services;
    std::unique_ptr<state::Scope> _scope;
    std::unique_ptr<MyApp> _window;
};

// The entry point's whole job: UI binding, start-up, event loop.
int runAgent(int argc, char** argv);
