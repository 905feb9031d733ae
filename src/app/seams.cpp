/*
 * Fills one AppServices with pointers, in an order set by what each seam needs from those before
 * it, and switches the process-wide globals over along the way. A seam handed in through the
 * options is used as it is, while one built here is owned by _made. Error tracking comes last
 * because it needs the network, the clock and the loaded configuration.
 */
#include "app/seams.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QStandardPaths>

#include "core/time_source.h"
#include "platform/autostart_entry.h"
#include "platform/config.h"
#include "platform/crash_record.h"
#include "platform/desktop_notifier.h"
#include "platform/localization.h"
#include "platform/network_access.h"
#include "platform/policy.h"
#include "platform/printing_backend.h"
#include "platform/reachability.h"
#include "platform/secret_store.h"
#include "platform/sentry_client.h"
#include "platform/settings_store.h"

Seams::Seams(const SeamsOptions& options) {
    // Localization first: it reads its saved locale from the settings store, and the
    // administrator's policy may choose the language.
    _services.settings =
        _handedOrMade(options.settings, [] { return SettingsStore::createDefault(); });
    _services.policy = _handedOrMade(options.policy, [] { return createPolicySource(); });
    _services.localization = _made.keep(std::make_unique<Localization>(_services.settings));
    // Read once, so the default and the locked language below come from the same snapshot.
    const Policy policy = _services.policy->read();
    const auto language = [](const std::optional<QString>& code) -> std::optional<QLocale> {
        if (!code) return std::nullopt;
        return QLocale(*code);
    };
    // The system locale stands in only when the policy has no default: with no default and a
    // system locale of ja_JP, init gets ja_JP first. A locked language travels separately, as
    // nullopt when there is none.
    _services.localization->init(
        language(policy.defaultValue(PolicyKey::language)).value_or(options.systemLocale),
        language(policy.lockedValue(PolicyKey::language)));
    _globals.setLocalization(_services.localization);

    // Text that is present wins over the path, even when it is empty. If loading throws here, the
    // members already built are still destroyed, so the translator installed above is taken back.
    if (options.envText)
        _globals.loadConfigText(*options.envText);
    else
        _globals.loadConfig(options.envPath);
    _globals.keepNavigator();
    _globals.startReceivedIds();

    _services.time =
        _handedOrMade(options.time, [] { return std::make_unique<SystemTimeSource>(); });
    _globals.useSystemProxy();
    _services.network =
        _handedOrMade(options.network, [] { return std::make_unique<NetworkAccess>(); });
    // The lambda reads _services.time when it runs, so the clock must be set before this.
    _services.secrets = _handedOrMade(options.secrets, [this] {
        return std::make_unique<KeychainSecretStore>(QStringLiteral("VARO Printer"),
                                                     _services.time);
    });
    // A handed-in service is used even with withPrinting off; the flag only decides whether one is
    // built.
    if (options.printing || options.withPrinting)
        _services.printing =
            _handedOrMade(options.printing, [] { return createPrintingService(); });
    _services.reachability =
        _handedOrMade(options.reachability, [] { return std::make_unique<SystemReachability>(); });
    _services.notifier =
        _handedOrMade(options.notifier, [] { return createDesktopNotifier(); });
    _services.autostart =
        _handedOrMade(options.autostart, [] { return createAutostartEntry(); });
    _services.logStorePath = options.logStorePath;
    _services.ledgerPath = options.ledgerPath;

    if (options.withErrorTracking) {
        // The release error tracking reports is this version; set here, where it is first read.
        QCoreApplication::setApplicationVersion(QStringLiteral(VARO_VERSION));
        // Started before the first view; an empty address switches it off.
        SentryClient* sentry =
            _made.keep(std::make_unique<SentryClient>(_services.network, _services.time));
        SentryOptions sentryOptions;
        sentryOptions.dsn = Config::value(QStringLiteral("SENTRY_DSN"));
        sentryOptions.environment = Config::get(QStringLiteral("APP_ENV"));
        sentryOptions.release = release();
        sentryOptions.tracesSampleRate = 1.0;
        sentry->init(sentryOptions);
        _globals.setErrorTracking(sentry);
        if (sentry->isEnabled()) {
            // What the last run left when it crashed goes out first, once.
            const QString crashes =
                QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                QStringLiteral("/crashes");
            sendCrashRecords(*sentry, crashes);
            _globals.installCrashHandler(crashes);
        }
    }
}

Seams::~Seams() = default;

// Joins version and build number with a dot, so 1.4.0 and 27 give 1.4.0.27. The version half is
// whatever the application holds at the call, which is why the constructor sets it first.
QString Seams::release() {
    return QCoreApplication::applicationVersion() + u'.' + QStringLiteral(VARO_BUILD_NUMBER);
}
