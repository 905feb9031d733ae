// After a run of the agent with its own folders (signed in, a report printed, the log written,
// error tracking on), every folder it keeps is its user's alone and every file it wrote too, also
// where an earlier version had left them open to everyone: offices share their PCs.

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "app/agent.h"
#include "app/my_app.h"
#include "features/home/agent_status_providers.h"
#include "features/home/home_page_providers.h"
#include "features/logs/data/log_provider.h"
#include "platform/linux/xdg_autostart_entry.h"
#include "platform/log_store.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "recorded_notices.h"
#include "report_server.h"
#include "routing/navigator.h"
#include "sentry_receiver.h"
#include "server/token_helper.h"
#include "task_run.h"
#include "test_app.h"

using namespace std::chrono_literals;

namespace {

// Gives the mode as octal text without a leading zero, so 0600 reads "600". The mask 07777 keeps
// the setuid, setgid and sticky bits, so a stray one also breaks a comparison with "700". lstat
// looks at a link itself, not its target. A path that can't be read gives "missing", which matches
// no mode, so an absent file fails the check too.
QString modeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return QStringLiteral("missing");
    return QString::number(info.st_mode & 07777, 8);
}

// Depends on the application's names, so it gives the program's folder only once setProgramNames()
// has run.
QString dataFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

// GenericConfigLocation carries no program name, so the subfolder is added by hand.
QString settingsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/VARO");
}

}  // namespace

class TestPrivateFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // Must come before the first folder lookup: the test deletes these folders recursively,
        // and without test mode they would be the real ones of whoever runs it.
        QStandardPaths::setTestModeEnabled(true);
        // The program's own names, so that its own folders are the ones in use.
        setProgramNames();
    }

    void foldersAndFilesAreTheUsersAlone_data() {
        QTest::addColumn<bool>("leftOpenBefore");
        QTest::newRow("a first run") << false;
        QTest::newRow("after a version that left them open") << true;
    }

    void foldersAndFilesAreTheUsersAlone() {
        QFETCH(bool, leftOpenBefore);
        // Both rows start from nothing; otherwise the second would inherit files the first had
        // already made private.
        QDir(dataFolder()).removeRecursively();
        QDir(settingsFolder()).removeRecursively();
        if (leftOpenBefore) {
            QVERIFY(QDir().mkpath(dataFolder()));
            QVERIFY(QDir().mkpath(settingsFolder()));
            // Qt's permission flags are hex digits for owner, user, group and others: 0x7755 is
            // mode 755, and 0x6644 below is 644.
            for (const QString& folder : {dataFolder(), settingsFolder()})
                QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
            // An empty file is a valid new SQLite database, so the log can still be opened on it.
            QFile log(dataFolder() + QStringLiteral("/logs.sqlite"));
            QVERIFY(log.open(QIODevice::WriteOnly));
            log.close();
            QVERIFY(QFile::setPermissions(log.fileName(), QFileDevice::Permissions(0x6644)));
        }

        ReportServer server;
        QVERIFY(server.listen());
        server.addAccount(QStringLiteral("c1"), QStringLiteral("u1"), QStringLiteral("pw"),
                          QStringLiteral("tok-private"));
        SentryReceiver receiver;
        ManualTimeSource time;
        KeychainSecretStore secrets(QStringLiteral("VARO Printer private files test"), &time);
        FakeReachability reachability;
        RecordedNotices notices;
        QTemporaryDir other;
        XdgAutostartEntry autostart(other.filePath(QStringLiteral("autostart")));
        {
            // The store lives only in this block, so it is gone before the agent starts. The token
            // saved here has to equal the one the server's account was given above.
            const auto settings = SettingsStore::createDefault();
            settings->clear();
            settings->setStringList(SettingsKey::userInfoList,
                                    {QStringLiteral("c1"), QStringLiteral("u1")});
            settings->setBool(SettingsKey::startService, true);
            settings->setString(SettingsKey::delay, QStringLiteral("0"));
            await(TokenHelper(settings.get(), &secrets).save(QStringLiteral("tok-private")));
            if (leftOpenBefore)
                QVERIFY(
                    QFile::setPermissions(settings->fileName(), QFileDevice::Permissions(0x6644)));
        }
        // The options hold plain pointers to the locals above. These are declared before the agent
        // and so outlive it, even when a failing QVERIFY returns early.
        AgentOptions options;
        options.envText = TestEnv()
                              .baseUrl(server.baseUrl())
                              .doPrinting(false)
                              .set(QStringLiteral("SENTRY_DSN"), receiver.dsn())
                              .text();
        options.systemLocale = QLocale(QLocale::English, QLocale::UnitedStates);
        options.time = &time;
        options.secrets = &secrets;
        options.reachability = &reachability;
        options.notifier = &notices;
        options.autostart = &autostart;
        QString error;
        std::unique_ptr<Agent> agent = Agent::start(options, &error);
        QVERIFY2(agent, qPrintable(error));
        agent->window()->show();
        state::Scope& scope = agent->scope();
        // Moves the manual clock 100 ms per step while the event loop runs for 5 ms of real time,
        // so that timers and network replies both progress. 1500 steps give up after 150 simulated
        // seconds, at least 7.5 real ones. The last done() counts a condition met in the final
        // step.
        const auto runUntil = [&](const std::function<bool()>& done) {
            for (int step = 0; step < 1500 && !done(); ++step) {
                time.advance(100ms);
                QTest::qWait(5);
            }
            return done();
        };
        QVERIFY(runUntil([&] {
            return agent->window()->navigator()->routeNames() ==
                   QStringList{QStringLiteral("/home")};
        }));
        // After the first check, so that the report is one a cycle takes and prints.
        QVERIFY(runUntil([&] { return scope.read(lastCheckTimeProvider).has_value(); }));
        ServerReport record;
        record.carNumber = QStringLiteral("品川 1");
        record.driverName = QStringLiteral("Sato");
        // Ends one second after the current manual time, and so after the first check: at 12:00:00
        // the report runs from 11:50:01 to 12:00:01.
        record.end = time.now().addSecs(1);
        record.start = record.end.addSecs(-600);
        record.duration = 10;
        server.addReport(record);
        QVERIFY(runUntil([&] {
            const QList<Report> reports = scope.read(reportListProvider);
            return !reports.isEmpty() && reports.first().isPrinted == true;
        }));
        // Waits for pending log entries to be written before the files are examined.
        await(scope.read(logProvider)->flush());
        agent->window()->close();

        const QString settingsFile = SettingsStore::createDefault()->fileName();
        const QStringList folders{settingsFolder(), dataFolder(), QFileInfo(dataFolder()).path(),
                                  dataFolder() + QStringLiteral("/crashes")};
        for (const QString& folder : folders) QCOMPARE(modeOf(folder), QStringLiteral("700"));
        QStringList files{settingsFile};
        // Two stores with three suffixes give six paths. SQLite removes "-wal" and "-shm" when the
        // last connection closes, so the agent must still be alive here; it is reset only after
        // the checks.
        for (const char* store : {"/logs.sqlite", "/ledger.sqlite"})
            for (const char* suffix : {"", "-wal", "-shm"})
                files << dataFolder() + QLatin1String(store) + QLatin1String(suffix);
        for (const QString& file : files) {
            const QString mode = modeOf(file);
            QVERIFY2(mode == QStringLiteral("600"), qPrintable(file + u' ' + mode));
        }
        agent.reset();
    }
};

// The agent shows a window, so this needs the main with a GUI application, not the guiless one.
QTEST_MAIN(TestPrivateFiles)
#include "tst_private_files.moc"
