/*
 * Builds the object graph a test runs on and takes it down again. Members come up in declaration
 * order: folder, clock, stores and resolver first, then the Seams, to which seamsOf hands plain
 * pointers to them, then the scope over the services of those Seams. TestApp keeps ownership
 * throughout, so moving a member below seams would hand over a pointer to something not yet built.
 */
#include "test_app.h"

#include <QCoreApplication>
#include <QUuid>

#include <QCoroSignal>

QCoro::Task<QList<QHostAddress>> FakeReachability::lookupHost(QString host) {
    ++lookups;
    // The count goes up before the wait, so a test can see a lookup that is still held. The name
    // is checked after it, against the set as it stands by then.
    if (gate) co_await qCoro(gate, &async::Latch::fired);
    if (!resolvable.contains(host))
        throw SocketFailure(QStringLiteral("Failed host lookup: '%1'").arg(host));
    co_return QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)};
}

QCoro::Task<QList<ConnectionKind>> FakeReachability::connectivity() {
    // A copy: g++ 12 moves a member named in co_return.
    co_return QList<ConnectionKind>(kinds);
}

namespace {
SeamsOptions seamsOf(const QByteArray& env, TestApp& app) {
    SeamsOptions options;
    options.envText = env;
    options.systemLocale = QLocale(QLocale::Japanese, QLocale::Japan);
    options.settings = app.settings.get();
    options.time = &app.time;
    options.secrets = app.secrets.get();
    options.reachability = &app.reachability;
    options.autostart = &app.autostart;
    options.logStorePath = app.dir.filePath(QStringLiteral("logs.sqlite"));
    options.ledgerPath = app.dir.filePath(QStringLiteral("ledger.sqlite"));
    options.withPrinting = false;
    options.withErrorTracking = false;
    return options;
}
}  // namespace

TestApp::TestApp(const QByteArray& env)
    : settings(SettingsStore::createAt(dir.filePath(QStringLiteral("settings.ini")))),
      // Each test its own keyring entry, so parallel runs never see each other's token.
      secrets(std::make_unique<KeychainSecretStore>(
          QStringLiteral("VARO Printer test ") + QUuid::createUuid().toString(QUuid::WithoutBraces),
          &time, std::chrono::seconds(10))),
      seams(std::make_unique<Seams>(seamsOf(env, *this))),
      network(*seams->services().network),
      localization(seams->services().localization),
      services(seams->services()),
      scope(std::make_unique<state::Scope>(&services)) {}

TestApp::~TestApp() {
    // The scope goes while the services it points to are alive, and queued events run before the
    // other members are destroyed.
    scope.reset();
    QCoreApplication::processEvents();
}

std::unique_ptr<SettingsStore> TestApp::reopenSettings() const {
    return SettingsStore::createAt(dir.filePath(QStringLiteral("settings.ini")));
}
