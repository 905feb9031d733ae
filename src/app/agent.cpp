#include "app/agent.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <cstdio>

#include "app/my_app.h"
#include "platform/config.h"
#include "platform/cups_printing_service.h"
#include "platform/localization.h"
#include "platform/reachability.h"
#include "platform/secret_store.h"
#include "platform/sentry_client.h"
#include "platform/settings_store.h"
#include "core/time_source.h"
#include "state/scope.h"
#include "core/failure.h"
#include "platform/sentry_helper.h"

struct Agent::Owned {
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<TimeSource> time;
    std::unique_ptr<SecretStore> secrets;
    std::unique_ptr<QNetworkAccessManager> network;
    std::unique_ptr<Localization> localization;
    std::unique_ptr<PrintingService> printing;
    std::unique_ptr<Reachability> reachability;
    std::unique_ptr<SentryClient> sentry;
};

Agent::~Agent() {
    _window.reset();
    _scope.reset();
    if (_owned->sentry) SentryHelper::instance().setClient(nullptr);
    if (Localization::instance() == _owned->localization.get()) Localization::setInstance(nullptr);
}

QString Agent::release() const {
    return QCoreApplication::applicationVersion() + u'.' + QStringLiteral(VARO_BUILD_NUMBER);
}

std::unique_ptr<Agent> Agent::start(AgentOptions options, QString* error) {
    std::unique_ptr<Agent> agent(new Agent());
    agent->_owned = std::make_unique<Owned>();
    Owned& owned = *agent->_owned;
    AppServices& services = agent->_services;

    // Localization first: it reads its saved locale from the settings store.
    if (!options.settings) owned.settings = SettingsStore::createDefault();
    services.settings = options.settings ? options.settings : owned.settings.get();
    owned.localization = std::make_unique<Localization>(services.settings);
    owned.localization->init(options.systemLocale);
    services.localization = owned.localization.get();
    Localization::setInstance(services.localization);

    try {
        Config::load(options.envPath);
    } catch (const Failure& failure) {
        if (error) *error = failure.text();
        return nullptr;
    }

    QCoreApplication::setApplicationVersion(QStringLiteral(VARO_VERSION));

    if (!options.time) owned.time = std::make_unique<SystemTimeSource>();
    services.time = options.time ? options.time : owned.time.get();
    if (!options.network) owned.network = std::make_unique<QNetworkAccessManager>();
    services.network = options.network ? options.network : owned.network.get();
    if (!options.secrets)
        owned.secrets =
            std::make_unique<KeychainSecretStore>(QStringLiteral("VARO Printer"), services.time);
    services.secrets = options.secrets ? options.secrets : owned.secrets.get();
    if (!options.printing) owned.printing = std::make_unique<CupsPrintingService>();
    services.printing = options.printing ? options.printing : owned.printing.get();
    if (!options.reachability) owned.reachability = std::make_unique<SystemReachability>();
    services.reachability = options.reachability ? options.reachability : owned.reachability.get();
    services.logStorePath = options.logStorePath;

    // Error tracking starts before the first view; an empty address switches it off.
    owned.sentry = std::make_unique<SentryClient>(services.network, services.time);
    SentryOptions sentryOptions;
    sentryOptions.dsn = Config::value(QStringLiteral("SENTRY_DSN"));
    sentryOptions.environment = Config::get(QStringLiteral("APP_ENV"));
    sentryOptions.release = agent->release();
    sentryOptions.tracesSampleRate = 1.0;
    owned.sentry->init(sentryOptions);
    services.sentry = owned.sentry.get();
    SentryHelper::instance().setClient(services.sentry);

    agent->_scope = std::make_unique<state::Scope>(&agent->_services);
    agent->_window = std::make_unique<MyApp>(*agent->_scope);
    agent->_window->setWindowTitle(QStringLiteral("VARO Printer"));
    agent->_window->setMinimumSize(800, 550);
    return agent;
}

int runAgent(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("VARO"));
    QApplication::setApplicationName(QStringLiteral("VARO Printer"));
    QString error;
    std::unique_ptr<Agent> agent = Agent::start(AgentOptions{}, &error);
    if (!agent) {
        std::fprintf(stderr, "VARO Printer cannot start: %s\n", qPrintable(error));
        return 1;
    }
    agent->window()->show();
    return app.exec();
}
