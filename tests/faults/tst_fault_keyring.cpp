// Signing in on a desktop whose credential store cannot be reached: a session bus on which nobody
// serves secrets, and which cannot start anybody. The user is told, and the token is written
// nowhere, neither in the settings file nor in any data folder. An agent started into the tray
// while the keyring is away goes on with its session once a keyring serves the bus again.

#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include "app/agent_tray.h"
#include "app/keyring_retry.h"
#include "features/authentication/application/auth_service.h"
#include "features/authentication/data/auth_repository.h"
#include "platform/localization.h"
#include "platform/settings_store.h"
#include "report_server.h"
#include "test_agent.h"
#include "test_app.h"

using namespace std::chrono_literals;

namespace {

const QString kToken = QStringLiteral("tok-keyring-unreachable-5521");
// Run as its own child with this, the suite stores a token as an earlier run of the agent did.
constexpr char kStoreToken[] = "--store-token";

QStringList filesHolding(const QString& folder, const QByteArray& secret) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret))
            found << file.fileName();
    }
    return found;
}

// A keyring on the test's own bus, started and stopped by the test. It keeps its login keyring in
// a folder of its own, so that a keyring started again finds what the one before it stored.
class Keyring {
public:
    explicit Keyring(const QString& folder) : _folder(folder) {}
    ~Keyring() { stop(); }

    bool start() {
        QDir(_folder).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(_folder + QStringLiteral("/runtime"), QFileDevice::ReadOwner |
                                                                        QFileDevice::WriteOwner |
                                                                        QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), _folder);
        env.insert(QStringLiteral("XDG_DATA_HOME"), _folder + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _folder + QStringLiteral("/runtime"));
        _process.setProcessEnvironment(env);
        _process.start(QStringLiteral("gnome-keyring-daemon"),
                       {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                        QStringLiteral("--unlock")});
        if (!_process.waitForStarted(10000)) return false;
        _process.write("keyring-password");
        _process.closeWriteChannel();
        return waitFor(true);
    }

    void stop() {
        if (_process.state() == QProcess::NotRunning) return;
        _process.terminate();
        if (!_process.waitForFinished(5000)) _process.kill();
        _process.waitForFinished(5000);
        waitFor(false);
    }

private:
    static bool waitFor(bool served) {
        for (int i = 0; i < 200; ++i) {
            if (QDBusConnection::sessionBus().interface()->isServiceRegistered(
                    QStringLiteral("org.freedesktop.secrets")) == served)
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    QString _folder;
    QProcess _process;
};

}  // namespace

class TestFaultKeyring : public QObject {
    Q_OBJECT

    QTemporaryDir busDir;
    QProcess bus;

private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // A bus of our own with no service folders, so no keyring can be started on demand.
        // It must be in place before anything in this process talks to a session bus.
        QFile config(busDir.filePath(QStringLiteral("bus.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("<busconfig><type>session</type><listen>unix:path=" +
                     busDir.filePath(QStringLiteral("bus")).toUtf8() +
                     "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                     "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                     "<allow own=\"*\"/></policy></busconfig>");
        config.close();
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                   QStringLiteral("--print-address")});
        QVERIFY(bus.waitForReadyRead(10000));
        const QByteArray address = bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }

    void cleanupTestCase() {
        bus.terminate();
        bus.waitForFinished(5000);
    }

    // After a restart on this desktop the stored session cannot be used: the check says so
    // rather than going on to a home screen whose every request would lack its token.
    void storedSessionWithoutKeyringIsNotResumed() {
        TestApp app;
        app.settings->setBool(SettingsKey::isAuthenticated, true);
        app.settings->setBool(SettingsKey::startService, true);
        app.settings->setStringList(SettingsKey::userInfoList,
                                    {QStringLiteral("C1"), QStringLiteral("U1")});
        QCOMPARE(await(app.scope->read(authServiceProvider)->getState()),
                 AuthCheckState::keyringUnavailable);
    }

    // Started with the session into the tray before the keyring answers: the desktop is told,
    // the tray says signed out, and once the keyring answers the stored session goes on.
    void trayStartResumesOnceTheKeyringAnswers() {
        ReportServer server;
        QVERIFY(server.listen());
        server.addAccount(QStringLiteral("C1"), QStringLiteral("U1"), QStringLiteral("pw"), kToken);
        QTemporaryDir keyringFolder;
        Keyring keyring(keyringFolder.path());
        QVERIFY(keyring.start());
        TestAgent run;
        const QString settingsPath = run.dir.filePath(QStringLiteral("settings.ini"));
        {
            auto settings = SettingsStore::createAt(settingsPath);
            settings->setStringList(SettingsKey::userInfoList,
                                    {QStringLiteral("C1"), QStringLiteral("U1")});
            settings->setBool(SettingsKey::startService, true);
            settings->setString(SettingsKey::delay, QStringLiteral("0"));
            settings->setString(SettingsKey::name, QStringLiteral("token"));
            settings->setBool(SettingsKey::isAuthenticated, true);
        }
        // Stored by an earlier run of the agent: this process has not spoken to the keyring.
        QProcess earlierRun;
        earlierRun.start(QCoreApplication::applicationFilePath(),
                         {QString::fromLatin1(kStoreToken), run.keyringService, kToken});
        QVERIFY(earlierRun.waitForFinished(20000));
        QCOMPARE(earlierRun.exitCode(), 0);
        keyring.stop();

        QCOMPARE(
            run.start(TestEnv().baseUrl(server.baseUrl()).doPrinting(false), nullptr, settingsPath),
            QString());
        // As a start with the session leaves it: the window waits in the tray.
        run.agent->window()->hide();
        const auto routes = [&] {
            return run.navigator()->routeNames();
        };
        const auto advanceUntil = [&](const std::function<bool()>& done) {
            for (int step = 0; step < 1500 && !done(); ++step) {
                run.time.advance(100ms);
                QTest::qWait(5);
            }
            return done();
        };
        QVERIFY(advanceUntil([&] { return routes() == QStringList{QStringLiteral("/login")}; }));
        QCOMPARE(run.recordedNotices.notices,
                 (QList<QPair<QString, QString>>{
                     {translate(QStringLiteral("general.desktop.keyring_title")),
                      translate(QStringLiteral("general.desktop.keyring_body"))}}));
        QVERIFY(run.agent->tray()->status().state == AgentState::signedOut);

        // Still no keyring at the next attempts: nothing changes, and nothing more is said.
        const QDateTime until = run.time.now().addSecs(2 * KeyringRetry::kInterval.count() + 5);
        QVERIFY(advanceUntil([&] { return run.time.now() >= until; }));
        QVERIFY(run.agent->keyringRetry()->isRetrying());
        QCOMPARE(routes(), QStringList{QStringLiteral("/login")});
        QCOMPARE(run.recordedNotices.notices.size(), 1);

        QVERIFY(keyring.start());
        QVERIFY(advanceUntil([&] { return routes() == QStringList{QStringLiteral("/home")}; }));
        QVERIFY(advanceUntil([&] {
            return std::any_of(server.requests().cbegin(), server.requests().cend(),
                               [](const RecordedRequest& r) {
                                   return r.header("Authorization") == "Bearer " + kToken.toUtf8();
                               });
        }));
        QVERIFY(run.agent->tray()->status().state != AgentState::signedOut);
        QVERIFY(!run.agent->keyringRetry()->isRetrying());
        QCOMPARE(run.recordedNotices.notices.size(), 1);
    }

    void signInWithoutKeyring() {
        ReportServer server;
        QVERIFY(server.listen());
        server.addAccount(QStringLiteral("C1"), QStringLiteral("U1"), QStringLiteral("pw"), kToken);
        TestApp app(TestEnv().baseUrl(server.baseUrl()).doPrinting(false));

        const std::optional<SnackbarInfo> info =
            await(app.scope->read(authServiceProvider)
                      ->logIn(QStringLiteral("C1"), QStringLiteral("U1"), QStringLiteral("pw")));
        // The server did hand out the token.
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(info);
        QCOMPARE(info->message, translate(QStringLiteral("error.occurred")));
        QVERIFY(info->type == SnackbarType::danger);
        QVERIFY2(info->details->contains(QStringLiteral("credential store")),
                 qPrintable(*info->details));
        QVERIFY(!info->details->contains(kToken));
        QVERIFY(!await(app.scope->read(authServiceProvider)->isLoggedIn()));

        const QStringList folders{
            app.dir.path(), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
            QStandardPaths::writableLocation(QStandardPaths::CacheLocation)};
        for (const QString& folder : folders)
            QVERIFY2(filesHolding(folder, kToken.toUtf8()).isEmpty(),
                     qPrintable(filesHolding(folder, kToken.toUtf8()).join(u' ')));
        QFile settings(app.settings->fileName());
        if (settings.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = settings.readAll();
            QVERIFY(!bytes.contains(kToken.toUtf8()));
            QVERIFY(!bytes.contains("user_info_list"));
            QVERIFY(!bytes.contains("is_authenticated"));
        }
    }
};

int main(int argc, char** argv) {
    if (argc == 4 && qstrcmp(argv[1], kStoreToken) == 0) {
        QCoreApplication app(argc, argv);
        ManualTimeSource time;
        KeychainSecretStore store(QString::fromUtf8(argv[2]), &time);
        const auto stored =
            runToEnd(store.write(SettingsKey::personalToken, QString::fromUtf8(argv[3])));
        return stored->failure ? 1 : 0;
    }
    QApplication app(argc, argv);
    TestFaultKeyring suite;
    return QTest::qExec(&suite, argc, argv);
}
#include "tst_fault_keyring.moc"
