// Signing in on a desktop whose credential store cannot be reached: a session bus on which nobody
// serves secrets, and which cannot start anybody. The user is told, and the token is written
// nowhere, neither in the settings file nor in any data folder.

#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "features/authentication/application/auth_service.h"
#include "features/authentication/data/auth_repository.h"
#include "platform/localization.h"
#include "platform/settings_store.h"
#include "report_server.h"
#include "test_app.h"

namespace {

const QString kToken = QStringLiteral("tok-keyring-unreachable-5521");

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

QTEST_GUILESS_MAIN(TestFaultKeyring)
#include "tst_fault_keyring.moc"
