#include "test_app.h"

#include <QCoreApplication>
#include <QUuid>

#include "platform/config.h"

QCoro::Task<QList<QHostAddress>> FakeReachability::lookupHost(QString host) {
    ++lookups;
    if (!resolvable.contains(host))
        throw SocketFailure(QStringLiteral("Failed host lookup: '%1'").arg(host));
    co_return QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)};
}

QCoro::Task<QList<ConnectionKind>> FakeReachability::connectivity() {
    // A copy: g++ 12 moves a member named in co_return.
    co_return QList<ConnectionKind>(kinds);
}

TestApp::TestApp(const QByteArray& env) {
    Config::loadFromText(env);
    settings = SettingsStore::createAt(dir.filePath(QStringLiteral("settings.ini")));
    // Each test its own keyring entry, so parallel runs never see each other's token.
    secrets = std::make_unique<KeychainSecretStore>(
        QStringLiteral("VARO Printer test ") + QUuid::createUuid().toString(QUuid::WithoutBraces),
        &time, std::chrono::seconds(10));
    localization = std::make_unique<Localization>(settings.get());
    localization->init(QLocale(QLocale::Japanese, QLocale::Japan));
    Localization::setInstance(localization.get());
    services.time = &time;
    services.network = &network;
    services.settings = settings.get();
    services.secrets = secrets.get();
    services.localization = localization.get();
    services.reachability = &reachability;
    services.logStorePath = dir.filePath(QStringLiteral("logs.sqlite"));
    scope = std::make_unique<state::Scope>(&services);
}

TestApp::~TestApp() {
    scope.reset();
    QCoreApplication::processEvents();
    if (Localization::instance() == localization.get()) Localization::setInstance(nullptr);
}

std::unique_ptr<SettingsStore> TestApp::reopenSettings() const {
    return SettingsStore::createAt(dir.filePath(QStringLiteral("settings.ini")));
}
