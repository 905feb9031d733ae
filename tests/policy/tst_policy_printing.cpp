// The administrator's policy over the real CUPS: a value it cannot use is told once, with its
// file and key, and the agent prints on with the user's value or the built-in one; a printer it
// names that this PC lacks is said in the status row and the tray, and nothing goes to another
// printer in its place, until the printer is there.

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/console.h"
#include "cups_fixture.h"
#include "features/home/application/admin_policy.h"
#include "features/home/application/agent_status.h"
#include "features/home/application/home_page_service.h"
#include "features/home/data/printers_provider.h"
#include "features/home/home_page_providers.h"
#include "features/home/policy_providers.h"
#include "features/home/presentation/printer_status_chip.h"
#include "features/logs/data/log_provider.h"
#include "listed_report.h"
#include "observed_printing.h"
#include "platform/settings_store.h"
#include "policy_folder.h"
#include "report_server.h"
#include "server/token_helper.h"
#include "test_app.h"

namespace {

const QString kToken = QStringLiteral("tok-policy-printing");

// The stand-in server, the agent's scope over the real CUPS with the policy keeper on, and a
// signed-in user.
struct Rig {
    ObservedPrinting cups;  // before the scope, so that it outlives it
    ReportServer server;
    std::unique_ptr<TestApp> app;

    Rig() {
        server.listen();
        app = std::make_unique<TestApp>(TestEnv().baseUrl(server.baseUrl()).doPrinting(true));
        app->services.printing = &cups;
        server.addAccount(QStringLiteral("company"), QStringLiteral("user"),
                          QStringLiteral("secret"), kToken);
        await(TokenHelper(app->settings.get(), app->secrets.get()).save(kToken));
    }

    state::Scope& scope() { return *app->scope; }
    std::shared_ptr<HomePageService> service() { return scope().read(homePageServiceProvider); }
    std::shared_ptr<AdminPolicy> policy() { return scope().read(adminPolicyProvider); }

    // One report printed as a batch is: its mark.
    std::optional<bool> printOne(const QString& car) {
        const Report report =
            listedReport(server, hourLongService(car, QStringLiteral("Driver"),
                                                 QDateTime(QDate(2026, 12, 15), QTime(8, 0))));
        scope().set(reportListProvider, QList<Report>{report});
        const auto run = runTask(service()->printReports({report}));
        if (!cups.finishPrinting(scope(), app->time, [&run] { return run->done; })) return {};
        return scope().read(reportListProvider).first().isPrinted;
    }

    QString lastPdfQuery() const {
        QString query;
        for (const RecordedRequest& request : server.requests())
            if (request.path.startsWith(QLatin1String("/reports/")))
                query = request.url.query(QUrl::FullyDecoded);
        return query;
    }

    QStringList errorLogs() {
        QStringList texts;
        for (const LogEntry& entry : scope().read(logProvider)->entries())
            if (entry.level == LogLevel::error) texts << entry.message;
        return texts;
    }
};

}  // namespace

class TestPolicyPrinting : public QObject {
    Q_OBJECT

    CupsFixture _cups;
    std::unique_ptr<PolicyFolder> _config;

    QString policyPath() const { return _config->policyPath(); }
    void writePolicy(const QByteArray& text) { QVERIFY(_config->write(text)); }

private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        const QString missing = _cups.missingSetup();
        if (!missing.isEmpty()) QFAIL(qPrintable(missing));
    }

    void init() { _config = std::make_unique<PolicyFolder>(); }
    void cleanup() { _config.reset(); }

    void aBadValueIsToldOnceAndPrintingGoesOn_data() {
        QTest::addColumn<QByteArray>("policy");  // null: a folder where the file should be
        QTest::addColumn<QString>("told");       // what the one log entry says, in part
        QTest::addColumn<QString>("key");
        QTest::newRow("a margin that is no number")
            << QByteArray("[Locked]\nmargin_top = abc\n") << "margin_top = \"abc\" ignored"
            << "margin_top";
        QTest::newRow("a margin over 20")
            << QByteArray("[Defaults]\nmargin_left = 25\n") << "margin_left = \"25\" ignored"
            << "margin_left";
        QTest::newRow("a negative delay")
            << QByteArray("[Locked]\ndelay = -1\n") << "delay = \"-1\" ignored"
            << "delay";
        QTest::newRow("a scale below 50")
            << QByteArray("[Locked]\nscale = 49\n") << "scale = \"49\" ignored"
            << "scale";
        QTest::newRow("no such report type") << QByteArray("[Locked]\nreport_type = diagonal\n")
                                             << "report_type = \"diagonal\" ignored"
                                             << "report_type";
        QTest::newRow("a printer that does not exist")
            << QByteArray("[Locked]\nprinter = VARO_No_Such_Queue\n")
            << "printer = \"VARO_No_Such_Queue\" ignored: no such printer on this PC"
            << "printer";
        QTest::newRow("an unknown key")
            << QByteArray("[Locked]\ncolour = red\n") << "colour = \"red\" ignored: no such key"
            << "colour";
        QTest::newRow("a password") << QByteArray("[Locked]\npassword = hunter2\n")
                                    << "ignored: a policy holds no password or token"
                                    << "password";
        QTest::newRow("a file that cannot be read") << QByteArray() << "cannot be read"
                                                    << "";
    }
    void aBadValueIsToldOnceAndPrintingGoesOn() {
        QFETCH(QByteArray, policy);
        QFETCH(QString, told);
        QFETCH(QString, key);
        if (policy.isNull())
            QVERIFY(QDir().mkpath(policyPath()));
        else
            writePolicy(policy);
        ConsoleCapture console;
        Rig rig;
        // The user's own settings: their printer and a top margin of their own.
        SettingsStore& store = *rig.app->settings;
        store.setString(SettingsKey::selectedPrinter, _cups.testPrinter());
        store.setString(SettingsKey::marginTop, QStringLiteral("6"));
        store.setString(SettingsKey::marginLeft, QStringLiteral("10"));
        await(rig.policy()->checkPrinter());
        // Read again and again, as an edit of the file would make it: told only once.
        for (int i = 0; i < 3; ++i) {
            rig.policy()->reread();
            await(rig.policy()->checkPrinter());
        }
        const QStringList errors = rig.errorLogs();
        QCOMPARE(errors.size(), qsizetype(1));
        const QString line = errors.first();
        QVERIFY2(line.startsWith(QStringLiteral("Policy ") + policyPath()), qPrintable(line));
        QVERIFY2(line.contains(told), qPrintable(line));
        if (!key.isEmpty()) QVERIFY(line.contains(key));
        QCOMPARE(console.lines().count(line), 1);

        await(rig.service()->getUserInfo());
        QCOMPARE(rig.scope().read(selectedPrinterUrlProvider), _cups.testPrinter());
        const int before = _cups.newestJob(_cups.testPrinter());
        QCOMPARE(rig.printOne(QStringLiteral("品川 300 あ 1")), std::optional<bool>(true));
        QCOMPARE(_cups.jobs(_cups.testPrinter(), before).size(), 1);
        QCOMPARE(rig.lastPdfQuery(),
                 QStringLiteral("top=6&bottom=0&left=10&right=7&scale=1.0&type=digitacho"));
        QVERIFY(rig.cups.settle(rig.scope(), rig.app->time));
    }

    // Nobody chose a printer but the administrator, whose printer is not on this PC: it is
    // said, nothing goes to the printer that happens to be first, and once the printer is
    // installed it prints there.
    void aMissingPrinterIsSaidAndNoOtherIsGuessed() {
        const QString name = CupsFixture::uniqueJobName(QStringLiteral("varo-policy"));
        writePolicy("[Locked]\nprinter = " + name.toUtf8() + "\n");
        Rig rig;
        await(rig.policy()->checkPrinter());
        QCOMPARE(rig.scope().read(policyProvider).missingPrinter(), std::optional<QString>(name));
        await(rig.service()->getUserInfo());
        QCOMPARE(rig.scope().read(selectedPrinterUrlProvider), name);
        // The listing sees a printer chosen and guesses none.
        QTRY_VERIFY_WITH_TIMEOUT(rig.scope().read(printersProvider).hasValue(), 10000);
        QVERIFY(!rig.scope().read(printersProvider).value().isEmpty());
        QCOMPARE(rig.scope().read(selectedPrinterUrlProvider), name);

        PrinterStatusChip chip(rig.scope());
        const QString said = translate(QStringLiteral("general.policy.printer_missing"), {name});
        QTRY_COMPARE(chip.text(), said);
        const AgentStatus tray = agentStatusIn(rig.scope(), true);
        QCOMPARE(tray.state, AgentState::problem);
        QCOMPARE(tray.text,
                 translate(QStringLiteral("general.desktop.tray_policy_printer_missing"), {name}));

        const int before = _cups.newestJob(_cups.testPrinter());
        QCOMPARE(rig.printOne(QStringLiteral("品川 300 あ 2")), std::optional<bool>(false));
        QCOMPARE(_cups.jobs(_cups.testPrinter(), before).size(), 0);

        // Installed now: the next look finds it, and the report goes there.
        QCOMPARE(_cups.addQueue(name), QString());
        rig.scope().set(printerListRefreshProvider,
                        rig.scope().read(printerListRefreshProvider) + 1);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.scope().read(policyProvider).missingPrinter(), 10000);
        QTRY_VERIFY(chip.text() != said);
        // The tray says no more of it (the report that failed is its own problem).
        QVERIFY(agentStatusIn(rig.scope(), true).text != tray.text);
        const int onIt = _cups.newestJob(name);
        QCOMPARE(rig.printOne(QStringLiteral("品川 300 あ 3")), std::optional<bool>(true));
        QCOMPARE(_cups.jobs(name, onIt).size(), 1);
        QVERIFY(rig.cups.settle(rig.scope(), rig.app->time));
    }

    // A printer of the user's own serves while the administrator's is missing, and the status
    // row still says the administrator's is missing.
    void aMissingPrinterGivesWayToTheUsersOwn() {
        writePolicy("[Defaults]\nprinter = VARO_No_Such_Queue\n");
        Rig rig;
        rig.app->settings->setString(SettingsKey::selectedPrinter, _cups.testPrinter());
        await(rig.policy()->checkPrinter());
        await(rig.service()->getUserInfo());
        QCOMPARE(rig.scope().read(selectedPrinterUrlProvider), _cups.testPrinter());
        PrinterStatusChip chip(rig.scope());
        QTRY_COMPARE(chip.text(), translate(QStringLiteral("general.policy.printer_missing"),
                                            {QStringLiteral("VARO_No_Such_Queue")}));
        QCOMPARE(rig.printOne(QStringLiteral("品川 300 あ 4")), std::optional<bool>(true));
        QVERIFY(rig.cups.settle(rig.scope(), rig.app->time));
    }
};

QTEST_MAIN(TestPolicyPrinting)
#include "tst_policy_printing.moc"
