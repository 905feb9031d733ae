// The print job kept with a report's ledger row, against the real cupsd and a virtual printer of
// this suite's own: the print flow writes it down at the hand-over, CUPS finds the job again by
// its printer and id (it keeps ended jobs), and a start after a crash asks about the job that
// was printing: completed shows printed, one still in its queue is followed to its end, and one
// CUPS does not know shows not printed, as before.

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <climits>

#include "../home/home_fixture.h"
#include "cups_fixture.h"
#include "features/home/application/home_page_service.h"
#include "features/home/application/report_printer.h"
#include "features/home/data/report_ledger.h"
#include "features/home/home_page_providers.h"
#include "features/logs/data/log_provider.h"
#include "observed_printing.h"
#include "platform/cups_printing_service.h"
#include "queued_printer.h"
#include "sql_probe.h"
#include "test_pdf.h"

using namespace std::chrono_literals;
using namespace home_test;

namespace {

const LedgerAccount kAccount{QStringLiteral("c1"), QStringLiteral("u1")};
// About 1.3 s per job with the virtual printer; the rest is headroom for a busy machine.
constexpr int kJobMs = 20000;

using Row = std::pair<QString, std::optional<bool>>;

}  // namespace

class TestLedgerJobs : public QObject {
    Q_OBJECT

    CupsFixture _cupsSetup;
    CupsPrintingService _cups;
    QTemporaryDir _disk;
    std::unique_ptr<ReportServer> _server;
    std::unique_ptr<TestApp> _app;
    QDateTime _clock = QDateTime(QDate(2026, 12, 15), QTime(10, 0));

    QString ledgerPath() const { return _disk.filePath(QStringLiteral("ledger.sqlite")); }
    state::Scope& scope() { return *_app->scope; }

    // A start of the agent signed in as the account, printing through `printing`, up to the
    // restore the home screen makes when it appears.
    void start(PrintingService* printing) {
        _app.reset();
        _app = std::make_unique<TestApp>(TestEnv().baseUrl(_server->baseUrl()));
        _app->time.setNow(_clock);
        _app->services.ledgerPath = ledgerPath();
        _app->services.printing = printing;
        await(TokenHelper(_app->settings.get(), _app->secrets.get()).save(kToken));
        _app->settings->setStringList(SettingsKey::userInfoList,
                                      {kAccount.companyId, kAccount.userId});
        scope().read(delayControllerProvider)->setText(QStringLiteral("0"));
        scope().set(selectedPrinterUrlProvider, _cupsSetup.testPrinter());
        await(scope().read(homePageServiceProvider)->restoreFromLedger());
    }

    // A job handed to CUPS, as the run that then crashed handed it.
    std::shared_ptr<PrintJob> submitted(const QString& printer, const QString& prefix) {
        const QString name = CupsFixture::uniqueJobName(prefix);
        std::shared_ptr<PrintJob> job =
            await(_cups.submitPdf(printer, markedPdf(false, name, 1), name, PageFormat::a4(false)));
        return job;
    }

    // The ledger as a run leaves it that crashed while report r1 was printing as that job.
    void crashedWhilePrinting(const QString& printer, const QString& jobId,
                              std::optional<LedgerOutcome> outcome = std::nullopt) {
        const QJsonObject fields{{"id", "r1"},
                                 {"url", _server->reportUrl("r1").toString(QUrl::FullyEncoded)},
                                 {"car_number", "品川 300 あ r1"},
                                 {"duration", 10},
                                 {"end", "2026-12-15 09:59:40"}};
        LedgerStore store(ledgerPath());
        QVERIFY(await(store.taken(kAccount, {LedgerRow{"r1", fields, _clock.addSecs(-5)}})));
        store.setJob(kAccount, "r1", printer, jobId);
        if (outcome) store.setOutcome(kAccount, "r1", *outcome);
        store.setWindowStart(kAccount, _clock.addSecs(-90));
    }

    std::optional<bool> markOfR1() {
        for (const Report& report : scope().read(reportListProvider))
            if (report.id == QStringLiteral("r1")) return report.isPrinted;
        return std::nullopt;
    }

    // The outcome on disk, once everything queued is written.
    int outcomeOnDisk(const QString& id) {
        await(scope().read(ledgerProvider)->flush());
        return sqlOnDisk(ledgerPath(),
                         QStringLiteral("SELECT outcome FROM reports WHERE id = '%1'").arg(id))
            .toInt();
    }

    QStringList logs(LogLevel level) {
        QStringList texts;
        for (const LogEntry& entry : scope().read(logProvider)->entries())
            if (entry.level == level) texts << entry.message;
        return texts;
    }

private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        const QString missing = _cupsSetup.missingSetup();
        if (!missing.isEmpty()) QFAIL(qPrintable(missing));
    }

    void init() {
        QVERIFY(_disk.isValid());
        _server = std::make_unique<ReportServer>();
        QVERIFY(_server->listen());
        _server->addAccount("c1", "u1", "pw", kToken);
    }

    void cleanup() {
        _app.reset();
        _server.reset();
        for (const QString& name : QDir(_disk.path()).entryList(QDir::Files))
            QFile::remove(_disk.filePath(name));
    }

    void cupsFindsAnEndedJobByItsPrinterAndId() {
        const std::shared_ptr<PrintJob> job = submitted(_cupsSetup.testPrinter(), "varo-found");
        QVERIFY(!job->id().isEmpty());
        QVERIFY(await(job->finished()));
        FoundJob found = await(_cups.findJob(_cupsSetup.testPrinter(), job->id()));
        QCOMPARE(found.state, FoundJob::State::completed);
        QVERIFY(!found.job);

        // The same id on another queue, or one CUPS never gave, is some other job: unknown.
        const QString other = CupsFixture::uniqueJobName(QStringLiteral("varo-other"));
        QCOMPARE(_cupsSetup.addQueue(other), QString());
        for (const auto& [printer, id] : QList<std::pair<QString, QString>>{
                 {other, job->id()},
                 {_cupsSetup.testPrinter(), QString::number(INT_MAX)},
                 {_cupsSetup.testPrinter(), QStringLiteral("r1")},
                 {_cupsSetup.testPrinter(), QString()}}) {
            found = await(_cups.findJob(printer, id));
            QCOMPARE(found.state, FoundJob::State::unknown);
        }
    }

    void cupsFindsAWaitingJobAndFollowsIt() {
        const QString stopped = CupsFixture::uniqueJobName(QStringLiteral("varo-paused"));
        QCOMPARE(_cupsSetup.addQueue(stopped), QString());
        QCOMPARE(_cupsSetup.disableQueue(stopped), QString());
        const std::shared_ptr<PrintJob> job = submitted(stopped, "varo-waiting");
        const FoundJob found = await(_cups.findJob(stopped, job->id()));
        QCOMPARE(found.state, FoundJob::State::waiting);
        QVERIFY(found.job);
        QCOMPARE(found.job->id(), job->id());
        const auto end = runTask(found.job->finished());
        QTest::qWait(500);
        QVERIFY(!end->done);
        QCOMPARE(_cupsSetup.enableQueue(stopped), QString());
        QTRY_VERIFY_WITH_TIMEOUT(end->done, kJobMs);
        QCOMPARE(end->value, std::optional<bool>(true));
    }

    // Handed over by the print flow: the row keeps the queue and CUPS's id of its job.
    void theFlowKeepsTheJobWithTheRow() {
        ObservedPrinting printing;
        start(&printing);
        addReportTo(*_server, "r1", _clock.addSecs(-20));
        _app->time.advance(1min);
        const std::shared_ptr<HomePageService> service = scope().read(homePageServiceProvider);
        const QList<Report> taken = await(service->fetchReports());
        QCOMPARE(idsOf(taken), QStringList{"r1"});
        const auto printed = runTask(service->printReports(taken));
        QVERIFY(printing.finishPrinting(scope(), _app->time, [&] { return printed->done; }));
        QVERIFY(printing.settle(scope(), _app->time));
        QCOMPARE(markOfR1(), std::optional<bool>(true));
        await(scope().read(ledgerProvider)->flush());
        const int jobId = _cupsSetup.newestJob(_cupsSetup.testPrinter());
        QVERIFY(jobId > 0);
        QCOMPARE(
            sqlOnDisk(ledgerPath(), "SELECT printer || ' ' || job FROM reports WHERE id = 'r1'")
                .toString(),
            _cupsSetup.testPrinter() + ' ' + QString::number(jobId));
    }

    void aJobThatCompletedShowsPrintedAfterACrash() {
        const std::shared_ptr<PrintJob> job = submitted(_cupsSetup.testPrinter(), "varo-crashed");
        QVERIFY(await(job->finished()));
        crashedWhilePrinting(_cupsSetup.testPrinter(), job->id());
        start(&_cups);
        QTRY_COMPARE_WITH_TIMEOUT(markOfR1(), std::optional<bool>(true), kJobMs);
        QCOMPARE(outcomeOnDisk("r1"), int(LedgerOutcome::printed));
        QCOMPARE(logs(LogLevel::error), QStringList());
        QVERIFY(logs(LogLevel::info).filter("reports its job " + job->id() + " completed").size() ==
                1);
        QVERIFY(scope().read(missedReportsProvider).isEmpty());
    }

    void aJobStillQueuedIsFollowedOnAfterACrash() {
        const QString stopped = CupsFixture::uniqueJobName(QStringLiteral("varo-paused"));
        QCOMPARE(_cupsSetup.addQueue(stopped), QString());
        QCOMPARE(_cupsSetup.disableQueue(stopped), QString());
        const std::shared_ptr<PrintJob> job = submitted(stopped, "varo-crashed-waiting");
        crashedWhilePrinting(stopped, job->id());
        start(&_cups);
        QTRY_VERIFY_WITH_TIMEOUT(!logs(LogLevel::info).filter("still in the queue").isEmpty(),
                                 kJobMs);
        // Not on paper yet.
        QCOMPARE(markOfR1(), std::optional<bool>(false));
        QCOMPARE(outcomeOnDisk("r1"), int(LedgerOutcome::pending));
        QCOMPARE(_cupsSetup.enableQueue(stopped), QString());
        QTRY_COMPARE_WITH_TIMEOUT(markOfR1(), std::optional<bool>(true), kJobMs);
        QCOMPARE(outcomeOnDisk("r1"), int(LedgerOutcome::printedLate));
        QCOMPARE(logs(LogLevel::error), QStringList());
    }

    // The printer had begun the job and holds it (a page stuck for want of paper) past the
    // printing service's own bound of following it: the start follows it on, a round a minute,
    // and the mark follows the paper when it comes out, whether or not the run before had given
    // the cross.
    void aJobHeldPastTheFollowsBoundIsFollowedToItsEnd_data() {
        QTest::addColumn<bool>("crossed");
        QTest::newRow("the run before gave the cross") << true;
        QTest::newRow("the run before ended while it printed") << false;
    }
    void aJobHeldPastTheFollowsBoundIsFollowedToItsEnd() {
        QFETCH(bool, crossed);
        QueuedPrinter queue;
        const auto job = std::make_shared<QueuedPrinter::Job>();
        job->jobId = QStringLiteral("7");
        queue.jobs.append(job);
        crashedWhilePrinting(QStringLiteral("office"), job->jobId,
                             crossed ? std::optional(LedgerOutcome::failed) : std::nullopt);
        start(&queue);
        QTRY_VERIFY(!logs(LogLevel::info).filter("still in the queue").isEmpty());
        for (int round = 0; round < 3; ++round) {
            job->passBound();
            QTest::qWait(20);
            _app->time.advance(ReportPrinter::kLateJobRecheck);
            QTest::qWait(20);
        }
        QCOMPARE(markOfR1(), std::optional<bool>(false));
        QCOMPARE(logs(LogLevel::error), QStringList());
        job->end(true);
        QTRY_COMPARE(markOfR1(), std::optional<bool>(true));
        QCOMPARE(outcomeOnDisk("r1"), int(LedgerOutcome::printedLate));
        QCOMPARE(logs(LogLevel::error), QStringList());
    }

    // The run gave the cross at the time limit while the printer had the job (out of paper), and
    // ended before the page came out: the next start asks, and the mark follows the paper. A
    // job CUPS does not know keeps the cross without a new error.
    void aCrossedJobIsAskedAgainAtTheNextStart_data() {
        QTest::addColumn<bool>("known");
        QTest::newRow("it completed after the end") << true;
        QTest::newRow("CUPS does not know it") << false;
    }
    void aCrossedJobIsAskedAgainAtTheNextStart() {
        QFETCH(bool, known);
        QString jobId = QString::number(INT_MAX);
        if (known) {
            const std::shared_ptr<PrintJob> job = submitted(_cupsSetup.testPrinter(), "varo-late");
            QVERIFY(await(job->finished()));
            jobId = job->id();
        }
        crashedWhilePrinting(_cupsSetup.testPrinter(), jobId, LedgerOutcome::failed);
        start(&_cups);
        if (known) {
            QTRY_COMPARE_WITH_TIMEOUT(markOfR1(), std::optional<bool>(true), kJobMs);
            QCOMPARE(outcomeOnDisk("r1"), int(LedgerOutcome::printed));
        } else {
            QTest::qWait(500);
            QCOMPARE(markOfR1(), std::optional<bool>(false));
            QCOMPARE(outcomeOnDisk("r1"), int(LedgerOutcome::failed));
        }
        QCOMPARE(logs(LogLevel::error), QStringList());
    }

    void aJobCupsDoesNotKnowStaysNotPrinted() {
        crashedWhilePrinting(_cupsSetup.testPrinter(), QString::number(INT_MAX));
        start(&_cups);
        QTRY_VERIFY_WITH_TIMEOUT(!logs(LogLevel::error).isEmpty(), kJobMs);
        QCOMPARE(logs(LogLevel::error).size(), qsizetype(1));
        QVERIFY(logs(LogLevel::error).first().contains("was being printed when the agent ended"));
        QCOMPARE(markOfR1(), std::optional<bool>(false));
        QCOMPARE(outcomeOnDisk("r1"), int(LedgerOutcome::failed));
        QVERIFY(scope().read(missedReportsProvider).isEmpty());
    }
};

QTEST_MAIN(TestLedgerJobs)
#include "tst_ledger_jobs.moc"
