// One report's way to the paper, from a check cycle's batch and from a row's print button alike,
// against the stand-in server with a printing service that answers at once. Each print here is
// started on a printer that nobody else holds, as happens when the cell makes a new service
// meanwhile; a print that outlives the scope touches no cell.

#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <QCoroSignal>

#include "core/async.h"
#include "core/console.h"
#include "features/authentication/application/auth_service.h"
#include "features/home/application/home_page_service.h"
#include "features/home/application/print_delivery.h"
#include "features/home/application/report_printer.h"
#include "features/home/data/report_ledger.h"
#include "features/home/home_page_providers.h"
#include "features/logs/data/log_provider.h"
#include "home_fixture.h"
#include "listed_report.h"
#include "platform/config.h"
#include "platform/printing_service.h"
#include "platform/settings_store.h"
#include "queued_printer.h"
#include "test_env.h"

using namespace std::chrono_literals;
using namespace home_test;

namespace {

// Takes every job and says it printed.
class AnsweringPrinter final : public PrintingService {
public:
    QStringList jobs;  // "printer: job name"
    // While set, a job is taken at once but its end waits until this fires.
    async::Latch* gate = nullptr;

    QCoro::Task<QList<PrinterInfo>> listPrinters() override { co_return QList<PrinterInfo>{}; }
    QCoro::Task<bool> printPdf(QString printer, QByteArray, QString jobName, PageFormat) override {
        jobs << printer + QStringLiteral(": ") + jobName;
        if (async::Latch* waiting = gate) co_await qCoro(waiting, &async::Latch::fired);
        co_return true;
    }
};

}  // namespace

class TestReportPrinter : public QObject, private FreshSession {
    Q_OBJECT

    AnsweringPrinter printing;

    std::shared_ptr<ReportPrinter> printer() {
        return std::make_shared<ReportPrinter>(state::Ref(&scope(), nullptr));
    }

    QList<Report> listReports(int count) {
        QList<Report> reports;
        for (int i = 0; i < count; ++i) {
            const ServerReport record = hourLongService(
                QStringLiteral("品川 300 あ %1").arg(20 + i), QStringLiteral("Driver %1").arg(i),
                QDateTime(QDate(2026, 12, 15), QTime(8, i)));
            reports.append(listedReport(env->server, record));
        }
        scope().set(reportListProvider, reports);
        return reports;
    }

    QList<std::optional<bool>> marks() {
        QList<std::optional<bool>> found;
        for (const Report& report : scope().read(reportListProvider)) found << report.isPrinted;
        return found;
    }

    QStringList logTexts() {
        QStringList texts;
        for (const LogEntry& entry : scope().read(logProvider)->entries())
            texts << logLevelName(entry.level) + QLatin1Char(' ') + entry.message;
        return texts;
    }

    QStringList pdfQueries() const {
        QStringList queries;
        for (const RecordedRequest& request : env->server.requests())
            if (request.path.startsWith(QLatin1String("/reports/")))
                queries << request.url.query(QUrl::FullyEncoded);
        return queries;
    }

    // Runs the task to its end, the virtual clock moving on past the printing's one-second holds
    // while the server answers in real time.
    void finish(QCoro::Task<void> task) {
        QTimer clock;
        clock.callOnTimeout([this] { app().time.advance(250ms); });
        clock.start(2);
        await(std::move(task));
    }

    // Moves the virtual clock on in quarter seconds until `done`, as the server answers in real
    // time meanwhile; false when it did not come.
    bool clockUntil(const std::function<bool()>& done) {
        QTimer clock;
        clock.callOnTimeout([this] { app().time.advance(250ms); });
        clock.start(2);
        return QTest::qWaitFor(done, 5000);
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        QVERIFY(begin());
        Config::loadFromText(TestEnv().baseUrl(env->server.baseUrl()));
        app().services.printing = &printing;
        printing.jobs.clear();
        scope().set(selectedPrinterUrlProvider, QStringLiteral("office"));
    }

    void cleanup() { end(); }

    void batchAndRowPressTakeTheSameWay() {
        const QList<Report> batch = listReports(2);
        const QString first =
            QStringLiteral("report %1 (car %2)").arg(*batch[0].id, *batch[0].carNumber);

        finish(printer()->printReports(batch));
        QCOMPARE(marks(), (QList<std::optional<bool>>{true, true}));

        // The row's settings are the ones saved since; its way is the batch's.
        scope().read(scaleControllerProvider)->setText(QStringLiteral("85"));
        QList<Report> listed = scope().read(reportListProvider);
        listed[0] = listed[0].copyWith(std::nullopt);
        scope().set(reportListProvider, listed);
        finish(printer()->printReport(batch[0]));
        QCOMPARE(marks(), (QList<std::optional<bool>>{true, true}));

        const QString query =
            QStringLiteral("top=5&bottom=0&left=10&right=7&scale=%1&type=digitacho");
        QCOMPARE(pdfQueries(),
                 (QStringList{query.arg("1.0"), query.arg("1.0"), query.arg("0.85")}));
        QCOMPARE(printing.jobs,
                 (QStringList{"office: Document", "office: Document", "office: Document"}));
        const QStringList logs = logTexts();
        QCOMPARE(logs.first(), QStringLiteral("info Printing new ") + first);
        QVERIFY2(logs.contains(QStringLiteral("info Printing ") + first + QStringLiteral(" again")),
                 qPrintable(logs.join(QLatin1Char('\n'))));
        QCOMPARE(logs.last(), QStringLiteral("info Printing ") + first +
                                  QStringLiteral(" again ended: printed"));
        QCOMPARE(scope().read(isPrintingBoolProvider), false);
        QCOMPARE(scope().read(showAnimationProvider), false);
    }

    void fullWidthDigitsReachTheServerAsAsciiDigits() {
        const QList<Report> batch = listReports(1);
        scope().read(topMarginControllerProvider)->setText(QStringLiteral("－２．５"));
        scope().read(scaleControllerProvider)->setText(QStringLiteral("８５"));
        finish(printer()->printReports(batch));
        QCOMPARE(marks(), (QList<std::optional<bool>>{true}));
        QCOMPARE(pdfQueries(), QStringList{QStringLiteral(
                                   "top=-2.5&bottom=0&left=10&right=7&scale=0.85&type=digitacho")});
    }

    // A logout while the PDF downloads or while its job prints: nothing more of the batch goes
    // to the printer, and the ended session writes no mark, flag or log entry into the next one.
    void logoutMidPrintWritesNothingAfterIt_data() {
        QTest::addColumn<bool>("duringDownload");
        QTest::newRow("during the download") << true;
        QTest::newRow("during the print") << false;
    }
    void logoutMidPrintWritesNothingAfterIt() {
        QFETCH(bool, duringDownload);
        const QList<Report> batch = listReports(2);
        async::Latch gate;
        if (duringDownload)
            env->server.setOverride(QStringLiteral("/reports/"),
                                    ServerOverride{0, {}, "application/pdf", 300ms});
        else
            printing.gate = &gate;
        const std::shared_ptr<ReportPrinter> held = printer();
        const auto run = runTask(held->printReports(batch), held);
        QTRY_VERIFY(duringDownload ? !pdfQueries().isEmpty() : !printing.jobs.isEmpty());
        QVERIFY(scope().read(isPrintingBoolProvider));

        await(scope().read(authServiceProvider)->logOut());
        QCOMPARE(scope().read(isPrintingBoolProvider), false);
        // The next session shows the same rows, unmarked.
        scope().set(reportListProvider, batch);
        const qsizetype logsAtLogout = logTexts().size();

        printing.gate = nullptr;
        Q_EMIT gate.fired();
        QTimer clock;
        clock.callOnTimeout([this] { app().time.advance(250ms); });
        clock.start(2);
        QTRY_VERIFY(run->done);
        QTest::qWait(50);
        clock.stop();
        QCOMPARE(run->failure.value_or(QString()), QString());
        QCOMPARE(printing.jobs.size(), duringDownload ? 0 : 1);
        QCOMPARE(pdfQueries().size(), 1);
        QCOMPARE(marks(), (QList<std::optional<bool>>{std::nullopt, std::nullopt}));
        QCOMPARE(scope().read(isPrintingBoolProvider), false);
        QCOMPARE(scope().read(showAnimationProvider), false);
        QCOMPARE(logTexts().mid(logsAtLogout), QStringList());
    }

    // A job that the printer finishes after the 20-second limit turns its cross into a check, with
    // a "printed late" entry, unless the session it belongs to has ended meanwhile.
    void jobFinishedAfterTheLimit_data() {
        QTest::addColumn<bool>("afterLogout");
        QTest::newRow("in the same session") << false;
        QTest::newRow("after a logout") << true;
    }
    void jobFinishedAfterTheLimit() {
        QFETCH(bool, afterLogout);
        const QList<Report> batch = listReports(1);
        async::Latch gate;
        printing.gate = &gate;
        const std::shared_ptr<ReportPrinter> held = printer();
        const auto run = runTask(held->printReports(batch), held);
        QTRY_COMPARE(printing.jobs.size(), 1);
        app().time.advance(ReportPrinter::kPrintTimeLimit);
        app().time.advance(ReportPrinter::kAnimationHold);
        QTRY_VERIFY(run->done);
        QCOMPARE(marks(), (QList<std::optional<bool>>{false}));
        if (afterLogout) {
            await(scope().read(authServiceProvider)->logOut());
            scope().set(reportListProvider, batch);  // the next session's rows, unmarked
        }
        const qsizetype logsBefore = logTexts().size();

        printing.gate = nullptr;
        Q_EMIT gate.fired();
        QTest::qWait(20);  // the job's end reaches the follower from the event loop
        const QStringList late = logTexts().mid(logsBefore);
        if (afterLogout) {
            QCOMPARE(marks(), (QList<std::optional<bool>>{std::nullopt}));
            QCOMPARE(late, QStringList());
            return;
        }
        QCOMPARE(marks(), (QList<std::optional<bool>>{true}));
        QCOMPARE(late.size(), qsizetype(1));
        QVERIFY2(late[0].startsWith(QLatin1String("info ")) &&
                     late[0].contains(QLatin1String("printed late")) &&
                     late[0].contains(*batch[0].id),
                 qPrintable(late[0]));
    }

    // The printer has begun the page and waits for paper past the printing service's own bound:
    // the agent keeps asking, and the mark follows the paper.
    void jobPrintingPastTheServiceBoundIsWatchedToItsEnd_data() {
        QTest::addColumn<bool>("completes");
        QTest::newRow("it comes out") << true;
        QTest::newRow("it is canceled at the printer") << false;
    }
    void jobPrintingPastTheServiceBoundIsWatchedToItsEnd() {
        QFETCH(bool, completes);
        app().settings->setStringList(SettingsKey::userInfoList, {"c1", "u1"});
        QueuedPrinter queue;
        app().services.printing = &queue;
        const QList<Report> batch = listReports(1);
        const std::shared_ptr<ReportPrinter> held = printer();
        const auto run = runTask(held->printReports(batch), held);
        QTRY_COMPARE(queue.jobs.size(), 1);
        app().time.advance(ReportPrinter::kPrintTimeLimit);
        app().time.advance(ReportPrinter::kAnimationHold);
        QTRY_VERIFY(run->done);
        QCOMPARE(marks(), (QList<std::optional<bool>>{false}));

        queue.jobs[0]->passBound();
        QTest::qWait(20);
        app().time.advance(ReportPrinter::kLateJobRecheck);
        QTest::qWait(20);
        QCOMPARE(marks(), (QList<std::optional<bool>>{false}));
        queue.jobs[0]->end(completes);
        QTest::qWait(20);
        QCOMPARE(marks(), (QList<std::optional<bool>>{completes}));
        const std::shared_ptr<LedgerStore> store = scope().read(ledgerProvider);
        await(store->flush());
        const LedgerSnapshot snapshot =
            await(store->load(LedgerAccount{"c1", "u1"}, app().time.now(), 49));
        QCOMPARE(snapshot.newest.size(), qsizetype(1));
        QCOMPARE(int(snapshot.newest[0].outcome),
                 int(completes ? LedgerOutcome::printedLate : LedgerOutcome::failed));
        app().services.printing = &printing;
    }

    // The printer never waits for a download between two reports of a batch: once it starts on
    // the one ahead (the job before has ended), the one after that is downloaded and handed over
    // during the hold, so one waits behind the one printed, never more, in the batch's order.
    void theNextIsHandedOverAsThePrinterStartsOnTheOneAhead() {
        const QList<Report> batch = listReports(4);
        QueuedPrinter queue;
        app().services.printing = &queue;
        env->server.clearRequests();
        const std::shared_ptr<ReportPrinter> held = printer();
        const auto run = runTask(held->printReports(batch), held);
        QTRY_COMPARE(queue.jobs.size(), 2);
        QTest::qWait(50);
        QCOMPARE(queue.jobs.size(), 2);
        // The clock stands still: the first report's hold has not ended.
        queue.jobs[0]->end(true);
        QTRY_COMPARE(queue.jobs.size(), 3);
        QTest::qWait(50);
        QCOMPARE(queue.jobs.size(), 3);
        queue.jobs[1]->end(true);
        QVERIFY(clockUntil([&] { return queue.jobs.size() == 4; }));
        queue.jobs[2]->end(true);
        queue.jobs[3]->end(true);
        QVERIFY(clockUntil([&] { return run->done; }));
        QCOMPARE(marks(), (QList<std::optional<bool>>{true, true, true, true}));
        QStringList asked;
        for (const RecordedRequest& request : env->server.requests())
            if (request.path.startsWith(QLatin1String("/reports/"))) asked << request.path;
        QStringList inOrder;
        for (const Report& report : batch) inOrder << QUrl(*report.url).path();
        QCOMPARE(asked, inOrder);
        app().services.printing = &printing;
    }

    // Printing a row again fails at the printer: the failure is told, and the mark still says
    // what is on paper.
    void failedReprintLeavesWhatIsOnPaper_data() {
        QTest::addColumn<bool>("printedBefore");
        QTest::newRow("printed before: the check stays") << true;
        QTest::newRow("failed before: the cross stays") << false;
    }
    void failedReprintLeavesWhatIsOnPaper() {
        QFETCH(bool, printedBefore);
        const QList<Report> batch = listReports(1);
        QList<Report> listed = scope().read(reportListProvider);
        listed[0] = listed[0].copyWith(printedBefore);
        scope().set(reportListProvider, listed);
        QueuedPrinter queue;
        app().services.printing = &queue;
        const auto toldAtStart = scope().read(printFailureProvider);
        const quint64 toldBefore = toldAtStart ? toldAtStart->serial : 0;
        const std::shared_ptr<ReportPrinter> held = printer();
        const auto press = runTask(held->printReport(listed[0]), held);
        QTRY_COMPARE(queue.jobs.size(), 1);
        queue.jobs[0]->end(false);
        QVERIFY(clockUntil([&] { return press->done; }));
        QCOMPARE(marks(), (QList<std::optional<bool>>{printedBefore}));
        QCOMPARE(scope().read(printFailureProvider)->serial, toldBefore + 1);
        app().services.printing = &printing;
    }

    // A row pressed twice while it prints is printed once; the flag is on from the press and off
    // at the end, however the print ends.
    void rowPressedAgainWhileItPrintsIsIgnored() {
        const QList<Report> batch = listReports(2);
        async::Latch gate;
        printing.gate = &gate;
        const std::shared_ptr<ReportPrinter> held = printer();
        const auto first = runTask(held->printReport(batch[0]), held);
        QVERIFY(scope().read(isPrintingBoolProvider));
        QTRY_COMPARE(printing.jobs.size(), 1);
        const auto again = runTask(held->printReport(batch[0]), held);
        QVERIFY(again->done);
        const auto other = runTask(held->printReport(batch[1]), held);
        QTRY_COMPARE(printing.jobs.size(), 2);

        printing.gate = nullptr;
        Q_EMIT gate.fired();
        QVERIFY(clockUntil([&] { return first->done && other->done; }));
        QCOMPARE(printing.jobs.size(), 2);
        QCOMPARE(marks(), (QList<std::optional<bool>>{true, true}));
        QCOMPARE(scope().read(isPrintingBoolProvider), false);
        QCOMPARE(scope().read(reprintingIdsProvider), QStringList());
    }

    // A row pressed while its batch is still on its way: the batch prints it, once.
    void rowPressedBeforeItsBatchReachesItPrintsOnce() {
        const QList<Report> batch = listReports(3);
        async::Latch gate;
        printing.gate = &gate;
        const std::shared_ptr<ReportPrinter> held = printer();
        const auto run = runTask(held->printReports(batch), held);
        QTRY_COMPARE(printing.jobs.size(), 1);
        const auto press = runTask(held->printReport(batch[2]), held);
        QVERIFY(press->done);
        printing.gate = nullptr;
        Q_EMIT gate.fired();
        QVERIFY(clockUntil([&] { return run->done; }));
        QCOMPARE(printing.jobs.size(), 3);
        QCOMPARE(pdfQueries().size(), 3);
        QCOMPARE(marks(), (QList<std::optional<bool>>{true, true, true}));
        QCOMPARE(scope().read(batchQueuedIdsProvider), QStringList());
        // Printed by the batch, a press prints it again, as a person asked.
        finish(held->printReport(batch[2]));
        QCOMPARE(printing.jobs.size(), 4);
    }

    // A report that finished while the agent was closed, printed from its row: on record as
    // taken and printed, and no longer offered by "Print them" or by the next start.
    void missedReportPrintedFromItsRowIsOfferedNoMore() {
        app().settings->setStringList(SettingsKey::userInfoList, {"c1", "u1"});
        const QList<Report> batch = listReports(2);
        ReportLedger::of(state::Ref(&scope(), nullptr)).listed(batch, app().time.now());
        scope().set(missedReportsProvider, batch);
        finish(printer()->printReport(batch[0]));
        QCOMPARE(idsOf(scope().read(missedReportsProvider)), QStringList{*batch[1].id});
        finish(scope().read(homePageServiceProvider)->printMissedReports());
        QCOMPARE(printing.jobs.size(), 2);
        const std::shared_ptr<LedgerStore> store = scope().read(ledgerProvider);
        const LedgerSnapshot snapshot =
            await(store->load(LedgerAccount{"c1", "u1"}, app().time.now(), 49));
        QCOMPARE(snapshot.newest.size(), qsizetype(2));
        for (const LedgerRow& row : snapshot.newest) {
            QVERIFY2(row.taken, qPrintable(row.reportId));
            QCOMPARE(int(row.outcome), int(LedgerOutcome::printed));
        }
    }

    // The server refuses the token on the second PDF of three: the first is printed, the session
    // ends, and the other two wait, untaken, for the next sign-in.
    void refusedPdfEndsTheSessionAndLeavesTheRest() {
        app().settings->setStringList(SettingsKey::userInfoList, {"c1", "u1"});
        const QList<Report> batch = listReports(3);
        ReportLedger::of(state::Ref(&scope(), nullptr)).listed(batch, app().time.now());
        env->server.setOverride(QStringLiteral("/reports/%1.pdf").arg(*batch[1].id),
                                ServerOverride{401, R"({"error":"unauthorized"})"});
        const quint64 refusedBefore = scope().read(sessionsRefusedProvider);
        finish(printer()->printReports(batch));
        QCOMPARE(printing.jobs.size(), 1);
        QCOMPARE(pdfQueries().size(), 2);
        QCOMPARE(scope().read(printRefusedProvider), quint64(1));
        QCOMPARE(scope().read(sessionsRefusedProvider), refusedBefore + 1);
        // No cross for what was never tried to its end.
        QCOMPARE(marks(), (QList<std::optional<bool>>{true, std::nullopt, std::nullopt}));
        const LedgerSnapshot snapshot = await(scope().read(ledgerProvider)->load(
            LedgerAccount{"c1", "u1"}, app().time.now(), 49));
        QStringList untaken;
        for (const LedgerRow& row : snapshot.newest)
            if (!row.taken) untaken << row.reportId;
        QCOMPARE(untaken, (QStringList{*batch[1].id, *batch[2].id}));
    }

    // A job waiting behind another batch's job on the same printer is queued, not late: its limit
    // runs from its turn, and no failure is told for it while it waits.
    void jobBehindAnotherBatchIsNotToldAsFailed() {
        QueuedPrinter queue;
        app().services.printing = &queue;
        const QList<Report> reports = listReports(2);
        const std::shared_ptr<ReportPrinter> held = printer();
        const auto first = runTask(held->printReports({reports[0]}), held);
        QTRY_COMPARE(queue.jobs.size(), 1);
        app().time.advance(5s);
        const auto second = runTask(held->printReports({reports[1]}), held);
        QTRY_COMPARE(queue.jobs.size(), 2);
        // The first job's own limit: it is the printer's, and told.
        app().time.advance(ReportPrinter::kPrintTimeLimit - 5s);
        app().time.advance(ReportPrinter::kAnimationHold);
        QTRY_VERIFY(first->done);
        QCOMPARE(marks(), (QList<std::optional<bool>>{false, std::nullopt}));
        QCOMPARE(scope().read(printFailureProvider)->serial, quint64(1));
        // The printer comes back: both come out, the first late, the second within its own time.
        app().time.advance(10s);
        queue.jobs[0]->end(true);
        QTest::qWait(20);
        queue.jobs[1]->end(true);
        QVERIFY(clockUntil([&] { return second->done; }));
        QCOMPARE(marks(), (QList<std::optional<bool>>{true, true}));
        QCOMPARE(scope().read(printFailureProvider)->serial, quint64(1));
        app().services.printing = &printing;
    }

    // A job the printer has when the user signs out comes out all the same: its own account's
    // ledger learns it, so the next sign-in shows it printed; the one waiting behind it is taken
    // back.
    void jobPrintingAtLogoutIsOnRecordForItsAccount() {
        app().settings->setStringList(SettingsKey::userInfoList, {"c1", "u1"});
        QueuedPrinter queue;
        app().services.printing = &queue;
        const QList<Report> batch = listReports(2);
        const std::shared_ptr<ReportPrinter> held = printer();
        const auto run = runTask(held->printReports(batch), held);
        QTRY_COMPARE(queue.jobs.size(), 2);
        const std::shared_ptr<LedgerStore> store = scope().read(ledgerProvider);
        await(scope().read(authServiceProvider)->logOut());
        QVERIFY(queue.jobs[1]->withdrawn);
        QVERIFY(!queue.jobs[0]->withdrawn);
        queue.jobs[0]->end(true);
        QTRY_VERIFY(run->done);
        QVERIFY(scope().read(reportListProvider).isEmpty());
        await(store->flush());
        const LedgerSnapshot snapshot = await(store->load(LedgerAccount{"c1", "u1"}, app().time.now(), 49));
        QCOMPARE(snapshot.newest.size(), qsizetype(2));
        QCOMPARE(snapshot.newest[0].reportId, *batch[0].id);
        QCOMPARE(int(snapshot.newest[0].outcome), int(LedgerOutcome::printed));
        QVERIFY(int(snapshot.newest[1].outcome) != int(LedgerOutcome::printed));
        app().services.printing = &printing;
    }

    // The printer stops while the first report of a batch prints: the rest is not sent and waits
    // in the agent, without a cross or a failure told, and prints in order once it is ready.
    void printerStoppedBetweenTwoReportsHoldsTheRest() {
        app().settings->setStringList(SettingsKey::userInfoList, {"c1", "u1"});
        QueuedPrinter queue;
        queue.health = PrinterHealth::fromIpp(QString(), 5, true, {QStringLiteral("paused")});
        app().services.printing = &queue;
        const QList<Report> batch = listReports(3);
        ReportLedger::of(state::Ref(&scope(), nullptr)).listed(batch, app().time.now());
        const std::shared_ptr<ReportPrinter> held = printer();
        const auto run = runTask(held->printReports(batch), held);
        QTRY_COMPARE(queue.jobs.size(), 1);
        queue.jobs[0]->end(true);
        QVERIFY(clockUntil([&] { return run->done; }));
        QCOMPARE(queue.jobs.size(), 1);
        QCOMPARE(pdfQueries().size(), 1);
        QCOMPARE(marks(), (QList<std::optional<bool>>{true, std::nullopt, std::nullopt}));
        QVERIFY(!scope().read(printFailureProvider));
        QCOMPARE(idsOf(scope().read(heldReportsProvider)), idsOf(batch.mid(1)));
        const std::optional<PrinterHoldEvent> waiting = scope().read(printerHoldProvider);
        QVERIFY(waiting && waiting->waiting);
        QCOMPARE(waiting->count, 2);
        QCOMPARE(waiting->printer, scope().read(selectedPrinterUrlProvider));
        QCOMPARE(scope().read(batchQueuedIdsProvider), QStringList());
        const std::shared_ptr<LedgerStore> store = scope().read(ledgerProvider);
        await(store->flush());
        LedgerSnapshot snapshot =
            await(store->load(LedgerAccount{"c1", "u1"}, app().time.now(), 49));
        QStringList untaken;
        for (const LedgerRow& row : snapshot.newest)
            if (!row.taken) untaken << row.reportId;
        QCOMPARE(untaken, idsOf(batch.mid(1)));

        // Ready again: the next cycle's look prints them, in order, and says so once.
        queue.health = PrinterHealth::fromIpp(QString(), 3, true, {});
        const auto released =
            runTask(print_delivery::releaseDue(state::Ref(&scope(), nullptr)));
        // The third is handed over while the second prints: on a loaded machine both may come
        // between two looks.
        QTRY_VERIFY(queue.jobs.size() >= 2);
        queue.jobs[1]->end(true);
        QTRY_COMPARE(queue.jobs.size(), 3);
        queue.jobs[2]->end(true);
        QVERIFY(clockUntil([&] { return released->done; }));
        QCOMPARE(marks(), (QList<std::optional<bool>>{true, true, true}));
        QCOMPARE(pdfQueries().size(), 3);
        QVERIFY(scope().read(heldReportsProvider).isEmpty());
        const std::optional<PrinterHoldEvent> ready = scope().read(printerHoldProvider);
        QVERIFY(ready && !ready->waiting);
        QCOMPARE(ready->serial, waiting->serial + 1);
        QCOMPARE(ready->count, 2);
        QVERIFY(!scope().read(printFailureProvider));
        app().services.printing = &printing;
    }

    // A hand-over still under way at the limit, done only after a logout: the job it gives is
    // taken back, as one waiting in the queue is.
    void handOverDoneAfterALogoutIsTakenBack() {
        QueuedPrinter queue;
        async::Latch gate;
        queue.handOverGate = &gate;
        app().services.printing = &queue;
        const QList<Report> batch = listReports(1);
        const std::shared_ptr<ReportPrinter> held = printer();
        const auto run = runTask(held->printReports(batch), held);
        QTRY_VERIFY(!pdfQueries().isEmpty());
        QTest::qWait(20);
        app().time.advance(ReportPrinter::kPrintTimeLimit);
        app().time.advance(ReportPrinter::kAnimationHold);
        QTRY_VERIFY(run->done);
        QCOMPARE(marks(), (QList<std::optional<bool>>{false}));
        await(scope().read(authServiceProvider)->logOut());
        queue.handOverGate = nullptr;
        Q_EMIT gate.fired();
        QTRY_COMPARE(queue.jobs.size(), 1);
        QTRY_VERIFY(queue.jobs[0]->withdrawn);
        app().services.printing = &printing;
    }

    void printOutlivingTheScopeTouchesNoCell() {
        const QList<Report> batch = listReports(1);
        ConsoleCapture console;
        // The scope ends while the PDF is on its way.
        connect(
            &env->server, &ReportServer::requestReceived, this, [this] { app().scope.reset(); },
            Qt::SingleShotConnection);

        finish(printer()->printReport(batch[0]));

        QVERIFY(!app().scope);
        QCOMPARE(printing.jobs, QStringList());
        QCOMPARE(console.lines(), QStringList());
    }
};

QTEST_MAIN(TestReportPrinter)
#include "tst_report_printer.moc"
