// Local storage failing under the agent: a log store whose folder cannot be made goes on in
// memory while printing goes on, and says so once; a settings file that is garbage or cannot be
// written leaves the agent starting from the defaults and working.

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

#include "app/agent.h"
#include "app/my_app.h"
#include "cups_fixture.h"
#include "fault_rig.h"
#include "features/authentication/application/auth_service.h"
#include "platform/secret_store.h"
#include "test_agent.h"

using namespace fault_test;

class TestFaultStorage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void unwritableLogStoreLetsPrintingGoOn() {
        CupsFixture cupsSetup;
        if (const QString missing = cupsSetup.missingSetup(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        Rig rig;
        QVERIFY(rig.start(cupsSetup.testPrinter()));
        // Its folder would have to be made inside a plain file: that fails for root too.
        QFile blocker(rig.app().dir.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        rig.app().services.logStorePath = blocker.fileName() + QStringLiteral("/logs.sqlite");

        rig.showHome(QStringLiteral("0"));
        rig.app().time.advance(30s);
        const QStringList batch{rig.finish(QStringLiteral("a")), rig.finish(QStringLiteral("b"))};
        QVERIFY(rig.runUntil([&] { return rig.consoleCount(kPrintedLine) == 1; }));
        QCOMPARE(rig.markOf(batch[0]), std::optional<bool>(true));
        QCOMPARE(rig.markOf(batch[1]), std::optional<bool>(true));
        QCOMPARE(rig.cups.calls, 2);
        // A second cycle writes more entries, and still nothing more is said.
        QVERIFY(rig.runUntil([&] { return rig.consoleCount(kPrintedLine) == 2; }));

        const QStringList said = rig.console.lines().filter(
            QRegularExpression(QStringLiteral("^Log store not persisted: ")));
        QCOMPARE(said.size(), 1);
        const QStringList reports = rig.errors->settled();
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().startsWith(QStringLiteral("Log store: ")),
                 qPrintable(reports.first()));
        // The entries are still there for the log viewer of this run.
        QVERIFY(rig.logs().size() >= 4);
        QVERIFY(!QFileInfo(blocker.fileName()).isDir());
    }

    void unusableSettingsFileStartsFromDefaults_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("garbage bytes") << "garbage";
        QTest::newRow("folder is a plain file") << "unwritable";
    }
    void unusableSettingsFileStartsFromDefaults() {
        QFETCH(QString, kind);
        ReportServer server;
        QVERIFY(server.listen());
        server.addAccount(QStringLiteral("1001"), QStringLiteral("demo"), QStringLiteral("pw"),
                          QStringLiteral("tok-storage"));
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("settings.ini"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (kind == QLatin1String("garbage")) {
            file.write(QByteArray("\x00\xff\xfe[[[delay_key\n=\x01\x02 ]]\n", 23) +
                       QByteArray(512, '\xef'));
        } else {
            path += QStringLiteral("/settings.ini");  // below a file: never writable
        }
        file.close();
        TestAgent run;
        QCOMPARE(run.start(TestEnv().baseUrl(server.baseUrl()).doPrinting(false), nullptr, path),
                 QString());
        ManualTimeSource& time = run.time;
        Navigator* navigator = run.navigator();
        Agent* agent = run.agent.get();
        for (int i = 0; i < 100 && navigator->routeNames() != QStringList{"/login"}; ++i) {
            time.advance(100ms);
            QTest::qWait(5);
        }
        QCOMPARE(navigator->routeNames(), QStringList{QStringLiteral("/login")});
        state::Scope& scope = agent->scope();
        QCOMPARE(scope.read(topMarginControllerProvider)->text(), QStringLiteral("5"));
        QCOMPARE(scope.read(delayControllerProvider)->text(), QStringLiteral("10"));
        QCOMPARE(scope.read(scaleControllerProvider)->text(), QStringLiteral("100"));

        // And it works on: a sign-in and a save hold for the run.
        QCOMPARE(await(scope.read(authServiceProvider)
                           ->logIn(QStringLiteral("1001"), QStringLiteral("demo"),
                                   QStringLiteral("pw"))),
                 std::nullopt);
        QVERIFY(await(scope.read(authServiceProvider)->isLoggedIn()));
        const std::shared_ptr<HomePageController> controller =
            scope.read(homePageControllerProvider);
        await(controller->savePrintingParameters("8", "1", "2", "3", QStringLiteral("P"), "4", "90",
                                                 1));
        await(controller->getUserInfo());
        QCOMPARE(scope.read(delayControllerProvider)->text(), QStringLiteral("4"));
        QCOMPARE(scope.read(topMarginControllerProvider)->text(), QStringLiteral("8"));
        // Starting the service answers whether the flag was written: it was, over the garbage.
        await(controller->startService());
        QCOMPARE(scope.read(serviceStartedProvider), kind == QLatin1String("garbage"));
        if (kind == QLatin1String("garbage"))
            QCOMPARE(SettingsStore::createAt(path)->getString(SettingsKey::delay),
                     std::optional<QString>(QStringLiteral("4")));
        await(run.secrets.remove(SettingsKey::personalToken));
    }
};

QTEST_MAIN(TestFaultStorage)
#include "tst_fault_storage.moc"
