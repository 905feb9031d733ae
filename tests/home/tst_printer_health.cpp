// The chosen printer's health: what each state means, what the real cupsd says of a queue that is
// disabled, rejecting or whose printer has been switched off, how the cell follows the choice and
// each job, and the one warning a check cycle gives before sending a batch to a printer that holds
// it.

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <memory>

#include "core/console.h"
#include "cups_fixture.h"
#include "features/home/application/home_page_service.h"
#include "features/home/agent_status_providers.h"
#include "features/home/application/print_delivery.h"
#include "features/home/application/printer_health_check.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/home_page_state.h"
#include "features/home/presentation/printer_status_chip.h"
#include "features/home/printer_health_provider.h"
#include "home_fixture.h"
#include "listed_report.h"
#include "observed_printing.h"
#ifdef VARO_HAVE_CUPS
#include "platform/cups_printing_service.h"
#endif
#include "platform/localization.h"
#include "virtual_printer.h"

using namespace std::chrono_literals;
using namespace home_test;
using Problem = PrinterHealth::Problem;

// Tests printer health in layers: first the plain decision from IPP values, then a real cupsd's
// answers through CupsPrintingService, then the status chip, single jobs and whole check cycles in
// a running agent. Tests that change a queue build an OwnQueue, break it, look at the result and
// mostly put it right again to see the recovery. Agent tests start a PrintingApp, where a choice
// set in the scope leads to a question to cupsd and the answer lands in printerHealthProvider. Two
// clocks run side by side: the agent's time is virtual and moved by hand, while cupsd answers in
// real time, so its answers are waited for.
Q_DECLARE_METATYPE(PrinterHealth::Problem)

namespace {

// Real milliseconds, the upper limit for each wait on cupsd. It has nothing to do with the agent's
// virtual clock, which the tests advance themselves.
constexpr int kCupsMs = 20000;

#ifdef VARO_HAVE_CUPS
// Runs the question to its end while the event loop turns. A timeout and a failed answer both come
// back as a default PrinterHealth, so a caller can't tell them apart and has to check the content,
// as readsWhatCupsSays does with the name and known().
PrinterHealth healthOf(CupsPrintingService& service, const QString& queue) {
    const auto answer = runTask(service.printerHealth(queue));
    if (!QTest::qWaitFor([&] { return answer->done; }, kCupsMs)) return {};
    return answer->value.value_or(PrinterHealth{});
}
#endif

// Text for a failed wait: with the state, the accepting flag and the raw reasons in the message, a
// timeout shows what cupsd last said instead of just "not ready".
QString describe(const PrinterHealth& health) {
    return QStringLiteral("%1: state %2, %3, reasons %4")
        .arg(health.printer)
        .arg(int(health.state))
        .arg(health.acceptingJobs ? QStringLiteral("accepting") : QStringLiteral("rejecting"),
             health.reasons.join(u' '));
}

// A queue of the test's own on a virtual printer of its own, so that switching the printer off
// touches no other suite.
struct OwnQueue {
    // Borrowed, not owned: the fixture has to outlive this queue. In the tests it is the suite's
    // own member, which does.
    CupsFixture& cups;
    VirtualPrinter printer{CupsFixture::uniqueJobName(QStringLiteral("HealthPrinter"))};
    QString name = CupsFixture::uniqueJobName(QStringLiteral("varo-health"));

    explicit OwnQueue(CupsFixture& fixture) : cups(fixture) {}

    // Returns an empty string on success, otherwise the first step's error, and later steps are
    // then not tried. The printer starts first because the queue is pointed at the address it
    // gives once running.
    QString setUp() {
        if (QString failed = printer.start(); !failed.isEmpty()) return failed;
        if (QString failed = cups.addQueue(name); !failed.isEmpty()) return failed;
        return cups.pointQueueAt(name, printer.uri());
    }
};

// The stand-in server and a signed-in agent that really prints.
struct PrintingApp {
    ObservedPrinting cups;  // before the scope, so that it outlives it
    ReportServer server;
    // Declared last, so destroyed first: the agent's scope goes while the server and the printing
    // service it uses still exist.
    std::unique_ptr<TestApp> app;

    // The order matters: the server listens before its base URL is read, and the account is
    // registered with the same token that is then saved for the agent, so its requests are
    // accepted as signed in. Only a failure to listen is reported as false.
    bool start() {
        if (!server.listen()) return false;
        server.addAccount(QStringLiteral("c1"), QStringLiteral("u1"), QStringLiteral("pw"), kToken);
        app = std::make_unique<TestApp>(TestEnv().baseUrl(server.baseUrl()).doPrinting(true));
        // A plain pointer to the member above, set before a test first reads anything from the
        // scope, so that each print and health question passes through the observed service.
        app->services.printing = &cups;
        await(TokenHelper(app->settings.get(), app->secrets.get()).save(kToken));
        return true;
    }

    // Lets printing go on until the condition holds, handing over both the agent's virtual clock
    // and the real-time limit, since a print needs the one to move and cupsd to answer within the
    // other.
    bool finish(const std::function<bool()>& done) {
        return cups.finishPrinting(*app->scope, app->time, done, kCupsMs);
    }
};

}  // namespace

class TestPrinterHealth : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A failure here makes Qt Test skip every test of the class, so a machine without the needed
    // CUPS setup gives one clear message rather than many timeouts. Test mode keeps the standard
    // paths away from the user's own files.
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        const QString missing = _cups.missingSetup();
        if (!missing.isEmpty()) QFAIL(qPrintable(missing));
    }

    // Each row gives what IPP reports and what must follow from it. The states are IPP's
    // printer-state values: 3 idle, 4 processing, 5 stopped.
    void decidesWhatHoldsThePrinter_data() {
        QTest::addColumn<int>("ippState");
        QTest::addColumn<bool>("accepting");
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<Problem>("problem");
        QTest::addColumn<bool>("ready");
        const QStringList none{QStringLiteral("none")};
        QTest::newRow("idle") << 3 << true << none << Problem::none << true;
        QTest::newRow("printing") << 4 << true << none << Problem::none << true;
        // The severity suffix alone doesn't decide: low paper still prints, so this keyword must
        // not hold a batch back.
        QTest::newRow("low on paper only warns")
            << 3 << true << QStringList{QStringLiteral("media-low-warning")} << Problem::none
            << true;
        QTest::newRow("disabled") << 5 << true << QStringList{QStringLiteral("paused")}
                                  << Problem::stopped << false;
        // The reason is enough by itself: state 3 and an accepting queue would otherwise count as
        // ready.
        QTest::newRow("paused while idle")
            << 3 << true << QStringList{QStringLiteral("paused")} << Problem::stopped << false;
        QTest::newRow("rejecting") << 3 << false << none << Problem::notAccepting << false;
        // The keyword counts with its severity suffix taken off: "media-empty-error" here and
        // "media-needed-report" in the next row both mean paperOut.
        QTest::newRow("paper out") << 4 << true << QStringList{QStringLiteral("media-empty-error")}
                                   << Problem::paperOut << false;
        QTest::newRow("paper needed")
            << 4 << true << QStringList{QStringLiteral("media-needed-report")} << Problem::paperOut
            << false;
        // Four causes at once, and one is named: offline wins over the empty tray, the stopped
        // state and the refusal, whatever the order of the reasons; here it comes last in the
        // list.
        QTest::newRow("offline before out of paper")
            << 5 << false
            << QStringList{QStringLiteral("media-empty"), QStringLiteral("offline-report")}
            << Problem::offline << false;
        // Guards against matching by prefix: "media-emptying" begins with "media-empty" but must
        // not count as paper out.
        QTest::newRow("a longer keyword is another reason")
            << 3 << true << QStringList{QStringLiteral("media-emptying")} << Problem::none << true;
        // With an unknown state neither the refusal nor the pause is believed. The result is no
        // problem and yet not ready, so problem() alone can't tell a good printer from an unknown
        // one.
        QTest::newRow("unknown state")
            << 0 << false << QStringList{QStringLiteral("paused")} << Problem::none << false;
    }

    void decidesWhatHoldsThePrinter() {
        QFETCH(int, ippState);
        QFETCH(bool, accepting);
        QFETCH(QStringList, reasons);
        QFETCH(Problem, problem);
        QFETCH(bool, ready);
        const PrinterHealth health =
            PrinterHealth::fromIpp(QStringLiteral("Office"), ippState, accepting, reasons);
        QCOMPARE(health.problem(), problem);
        QCOMPARE(health.ready(), ready);
        // notReady() is not simply the opposite of ready(): for the unknown state both are false,
        // so a printer nobody could ask about isn't reported as broken.
        QCOMPARE(health.notReady(), health.known() && !ready);
        // IPP sends "none" as a placeholder when there is no reason. It has to be dropped, or it
        // would be shown and merged as if it were one.
        QVERIFY(!health.reasons.contains(QStringLiteral("none")));
    }

    // An idle, accepting queue joined with a stopped, rejecting device gives stopped, rejecting
    // and the device's reason: the worse side wins each time, and the queue's "none" leaves no
    // trace.
    void queueAndPrinterAreTakenTogether() {
        const PrinterHealth queue =
            PrinterHealth::fromIpp(QStringLiteral("Office"), 3, true, {QStringLiteral("none")});
        const PrinterHealth device = PrinterHealth::fromIpp(QStringLiteral("Office"), 5, false,
                                                            {QStringLiteral("media-empty-error")});
        const PrinterHealth merged = queue.mergedWith(device);
        QVERIFY(merged.state == PrinterHealth::State::stopped);
        QVERIFY(!merged.acceptingJobs);
        QCOMPARE(merged.reasons, QStringList{QStringLiteral("media-empty-error")});
        // A device that could not be asked adds nothing: the queue's own answer must come through
        // unchanged, not turn unknown.
        QCOMPARE(queue.mergedWith(PrinterHealth::unknownFor(QStringLiteral("Office"))), queue);
    }

    void readsWhatCupsSays_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<Problem>("problem");
        QTest::addColumn<QString>("reason");
        QTest::newRow("ready") << QString() << Problem::none << QString();
        QTest::newRow("cupsdisable")
            << QStringLiteral("disable") << Problem::stopped << QStringLiteral("paused");
        // A refusal shows in the accepting flag, not in a reason keyword, so this row names no
        // reason and that check is passed over.
        QTest::newRow("cupsreject")
            << QStringLiteral("reject") << Problem::notAccepting << QString();
        QTest::newRow("printer switched off")
            << QStringLiteral("off") << Problem::offline << QStringLiteral("offline-report");
    }

    void readsWhatCupsSays() {
#ifndef VARO_HAVE_CUPS
        QSKIP("The CUPS service's own answers: this build prints without libcups");
#else
        QFETCH(QString, change);
        QFETCH(Problem, problem);
        QFETCH(QString, reason);
        OwnQueue queue(_cups);
        QCOMPARE(queue.setUp(), QString());
        CupsPrintingService service;
        if (change == QLatin1String("disable")) QCOMPARE(_cups.disableQueue(queue.name), QString());
        if (change == QLatin1String("reject")) QCOMPARE(_cups.rejectQueue(queue.name), QString());
        // No command goes to cupsd here: the queue's own settings stay as they were, so the
        // offline reason must come from the printer being gone.
        if (change == QLatin1String("off")) queue.printer.stop();

        const PrinterHealth health = healthOf(service, queue.name);
        QCOMPARE(health.printer, queue.name);
        // Must be checked as well as the problem: an unknown health also has Problem::none and
        // would pass the "ready" row.
        QVERIFY(health.known());
        QCOMPARE(health.problem(), problem);
        if (!reason.isEmpty())
            QVERIFY2(health.reasons.contains(reason), qPrintable(health.reasons.join(u' ')));

        // Put right, the same queue is ready again.
        if (change == QLatin1String("disable")) QCOMPARE(_cups.enableQueue(queue.name), QString());
        if (change == QLatin1String("reject")) QCOMPARE(_cups.acceptQueue(queue.name), QString());
        if (change == QLatin1String("off")) {
            QCOMPARE(queue.printer.start(), QString());
            // The address is read anew after the restart and given to the queue again, so the
            // check doesn't depend on the printer coming back at the same one.
            QCOMPARE(_cups.pointQueueAt(queue.name, queue.printer.uri()), QString());
        }
        QVERIFY(healthOf(service, queue.name).ready());
#endif
    }

    void listingCarriesEachQueueState() {
#ifndef VARO_HAVE_CUPS
        QSKIP("The CUPS service's own answers: this build prints without libcups");
#else
        OwnQueue queue(_cups);
        QCOMPARE(queue.setUp(), QString());
        QCOMPARE(_cups.disableQueue(queue.name), QString());
        CupsPrintingService service;
        const auto answer = runTask(service.listPrinters());
        QTRY_VERIFY_WITH_TIMEOUT(answer->done, kCupsMs);
        QVERIFY2(!answer->failure, qPrintable(answer->failure.value_or(QString())));
        // The checks in the loop run only for names that match, so a list without the queue would
        // pass in silence. This flag makes its absence a failure.
        bool seen = false;
        for (const PrinterInfo& printer : *answer->value) {
            if (printer.id == queue.name) {
                seen = true;
                QCOMPARE(printer.health.problem(), Problem::stopped);
            }
            // The shared printer sits in the same listing as the disabled queue, which shows that
            // each entry carries its own state.
            if (printer.id == _cups.testPrinter()) QVERIFY(printer.health.ready());
        }
        QVERIFY(seen);
#endif
    }

    void unknownPrinterFailsNamingIt() {
#ifndef VARO_HAVE_CUPS
        QSKIP("The CUPS service's own answers: this build prints without libcups");
#else
        CupsPrintingService service;
        const QString missing = CupsFixture::uniqueJobName(QStringLiteral("varo-missing"));
        const auto answer = runTask(service.printerHealth(missing));
        QTRY_VERIFY_WITH_TIMEOUT(answer->done, kCupsMs);
        // Comes before the next check, which reads the message and would have nothing to read
        // without a failure.
        QVERIFY(answer->failure);
        QVERIFY2(answer->failure->contains(missing), qPrintable(*answer->failure));
#endif
    }

    void cellFollowsTheChosenPrinter() {
        SKIP_UNLESS_PRINTER_STATE_IS_TOLD();
        PrintingApp rig;
        QVERIFY(rig.start());
        state::Scope& scope = *rig.app->scope;
        QVERIFY(!scope.read(printerHealthProvider).known());
        OwnQueue stopped(_cups);
        QCOMPARE(stopped.setUp(), QString());
        QCOMPARE(_cups.disableQueue(stopped.name), QString());
        PrinterStatusChip chip(scope);  // the home screen's, which follows the choice

        scope.set(selectedPrinterUrlProvider, _cups.testPrinter());
        QTRY_VERIFY2_WITH_TIMEOUT(scope.read(printerHealthProvider).ready(),
                                  qPrintable(describe(scope.read(printerHealthProvider))), kCupsMs);
        QCOMPARE(scope.read(printerHealthProvider).printer, _cups.testPrinter());

        // Another choice forgets the old answer at once and asks about the new printer.
        scope.set(selectedPrinterUrlProvider, stopped.name);
        // No event loop turn lies between the choice and this check, so the old answer has to be
        // dropped within set() itself, not when the new one arrives.
        QVERIFY(scope.read(printerHealthProvider).printer != _cups.testPrinter());
        QTRY_COMPARE_WITH_TIMEOUT(scope.read(printerHealthProvider).problem(), Problem::stopped,
                                  kCupsMs);
        QCOMPARE(PrinterHealthCheck::statusLine(scope.read(printerHealthProvider)),
                 translate(QStringLiteral("general.printer_status"),
                           {translate(QStringLiteral("general.printer_state.stopped"))}));

        // Put right at the printer: the next question hears it.
        QCOMPARE(_cups.enableQueue(stopped.name), QString());
        // Enabling the queue at cupsd isn't taken as news for the agent: refresh() asks again. The
        // check after it doesn't wait, so the provider must hold the new answer by the time the
        // task is done.
        const auto again = runTask(scope.read(printerHealthCheckProvider)->refresh());
        QTRY_VERIFY_WITH_TIMEOUT(again->done, kCupsMs);
        QVERIFY(scope.read(printerHealthProvider).ready());
    }

    void bottomRowShowsTheChosenPrinter() {
        SKIP_UNLESS_PRINTER_STATE_IS_TOLD();
        PrintingApp rig;
        QVERIFY(rig.start());
        state::Scope& scope = *rig.app->scope;
        OwnQueue queue(_cups);
        QCOMPARE(queue.setUp(), QString());
        PrinterStatusChip chip(scope);
        chip.show();
        QVERIFY(chip.text().isEmpty());  // nothing chosen: nothing to say

        scope.set(selectedPrinterUrlProvider, queue.name);
        const QString ready = translate(QStringLiteral("general.printer_status"),
                                        {translate(QStringLiteral("general.printer_state.ready"))});
        QTRY_COMPARE_WITH_TIMEOUT(chip.text(), ready, kCupsMs);

        queue.printer.stop();
        const auto asked = runTask(scope.read(printerHealthCheckProvider)->refresh());
        QTRY_VERIFY_WITH_TIMEOUT(asked->done, kCupsMs);
        QCOMPARE(chip.text(),
                 translate(QStringLiteral("general.printer_status"),
                           {translate(QStringLiteral("general.printer_state.offline"))}));
        // The chip's text has the translated state alone; the raw IPP reason is kept in the
        // tooltip.
        QVERIFY(chip.toolTip().contains(QStringLiteral("offline-report")));
    }

    void eachJobAsksAgain() {
        SKIP_UNLESS_PRINTER_STATE_IS_TOLD();
        PrintingApp rig;
        QVERIFY(rig.start());
        state::Scope& scope = *rig.app->scope;
        OwnQueue queue(_cups);
        QCOMPARE(queue.setUp(), QString());
        PrinterStatusChip chip(scope);  // the home screen's, which follows the choice
        scope.set(selectedPrinterUrlProvider, queue.name);
        QTRY_VERIFY_WITH_TIMEOUT(scope.read(printerHealthProvider).ready(), kCupsMs);

        // Rejected behind the agent's back: the job that meets the refusal asks again.
        QCOMPARE(_cups.rejectQueue(queue.name), QString());
        const Report report = listedReport(
            rig.server,
            hourLongService(QStringLiteral("品川 300 あ 12"), QStringLiteral("Driver")));
        // The row has to be in the list for the outcome to be marked on it; the last check reads
        // isPrinted from there, as the local report is a copy.
        scope.set(reportListProvider, QList<Report>{report});
        const auto run = runTask(scope.read(homePageServiceProvider)->printReport(report));
        QVERIFY(rig.finish([&] { return run->done; }));
        // Waits on, although the print run is over: the health answer may arrive after it.
        QTRY_COMPARE_WITH_TIMEOUT(scope.read(printerHealthProvider).problem(),
                                  Problem::notAccepting, kCupsMs);
        QCOMPARE(_cups.jobs(queue.name).size(), qsizetype(0));

        // Accepting again, the next job finds the printer ready and says so.
        QCOMPARE(_cups.acceptQueue(queue.name), QString());
        const auto second = runTask(scope.read(homePageServiceProvider)->printReport(report));
        QVERIFY(rig.finish([&] { return second->done; }));
        QTRY_VERIFY_WITH_TIMEOUT(scope.read(printerHealthProvider).ready(), kCupsMs);
        QCOMPARE(scope.read(reportListProvider).first().isPrinted, std::optional<bool>(true));
    }

    // A batch meets a queue that cannot print: it waits in the agent, not in the queue, with no
    // cross and one bar, through the cycles that follow; once the queue takes jobs again the
    // next cycle prints it in order and says so once.
    void batchWaitsInTheAgentWhileTheQueueCannotPrint_data() {
        QTest::addColumn<QString>("stop");
        QTest::newRow("disabled queue") << "disable";
        QTest::newRow("rejecting queue") << "reject";
        QTest::newRow("ready queue") << "";
    }

    void batchWaitsInTheAgentWhileTheQueueCannotPrint() {
        QFETCH(QString, stop);
        const bool stopped = !stop.isEmpty();
        // Held only where the state is told; the ready queue prints either way.
        if (stopped) SKIP_UNLESS_PRINTER_STATE_IS_TOLD();
        PrintingApp rig;
        QVERIFY(rig.start());
        TestApp& app = *rig.app;
        state::Scope& scope = *app.scope;
        OwnQueue queue(_cups);
        QCOMPARE(queue.setUp(), QString());
        if (stop == QLatin1String("disable")) QCOMPARE(_cups.disableQueue(queue.name), QString());
        if (stop == QLatin1String("reject")) QCOMPARE(_cups.rejectQueue(queue.name), QString());
        scope.set(selectedPrinterUrlProvider, queue.name);
        scope.set(serviceStartedProvider, true);
        scope.read(delayControllerProvider)->setText(QStringLiteral("0"));

        HomePageState home(scope);
        // Attached before the page starts, so that the later count of exactly one notice covers
        // everything said from the beginning.
        QSignalSpy notices(&home, &HomePageState::notify);
        home.initState();
        home.didChangeDependencies();
        // The reports arrive halfway into the first cycle: 30 s here and 32 s below make 62 s,
        // just enough for the start check and one full minute.
        app.time.advance(30s);
        addReportTo(rig.server, QStringLiteral("a1"), app.time.now());
        addReportTo(rig.server, QStringLiteral("a2"), app.time.now());
        app.time.advance(32s);  // the first cycle: 2 s for the start check, then a minute
        const auto bars = [&](SnackbarType type) {
            QList<SnackbarInfo> found;
            for (const QList<QVariant>& notice : notices) {
                const auto info = notice.first().value<SnackbarInfo>();
                if (info.type == type) found.append(info);
            }
            return found;
        };
        // An unset mark means not printed yet, which differs from false; a waiting report must
        // stay unset.
        const auto marks = [&] {
            QList<std::optional<bool>> found;
            for (const Report& report : scope.read(reportListProvider))
                found.append(report.isPrinted);
            return found;
        };

        if (stopped) {
            QVERIFY(rig.finish([&] { return bars(SnackbarType::warning).size() == 1; }));
            QCOMPARE(bars(SnackbarType::warning).first().message,
                     translate(QStringLiteral("error.printer_not_ready"),
                               {queue.name,
                                translate(stop == QLatin1String("disable")
                                              ? QStringLiteral("general.printer_state.stopped")
                                              : QStringLiteral(
                                                    "general.printer_state.not_accepting"))}));
            // Three more cycles: nothing sent, no cross, no second bar, the rows say why.
            for (int minute = 0; minute < 3; ++minute) {
                app.time.advance(60s);
                // Lets the cycle's work come to rest before the clock moves again, so the zero
                // counts below can't be due to a job still on its way.
                QVERIFY(rig.cups.settle(scope, app.time, kCupsMs));
            }
            QCOMPARE(_cups.jobs(queue.name).size(), qsizetype(0));
            // Stricter than the empty queue above: the printing service was not even called.
            QCOMPARE(rig.cups.calls, 0);
            QCOMPARE(marks(), (QList<std::optional<bool>>{std::nullopt, std::nullopt}));
            for (const Report& report : scope.read(reportListProvider))
                QCOMPARE(print_delivery::waitingOf(scope, report), print_delivery::Waiting::printer);
            // Counts notices of any type, so an info bar during the wait would fail here too.
            QCOMPARE(notices.count(), 1);
            QVERIFY(!scope.read(printFailureProvider));

            if (stop == QLatin1String("disable")) QCOMPARE(_cups.enableQueue(queue.name), QString());
            else QCOMPARE(_cups.acceptQueue(queue.name), QString());
            app.time.advance(60s);
        }
        QVERIFY(rig.finish([&] { return marks() == QList<std::optional<bool>>{true, true}; }));
        // The marks can turn true before the last work is done; settling first means a late extra
        // job or bar is still counted below.
        QVERIFY(rig.cups.settle(scope, app.time, kCupsMs));
        QCOMPARE(_cups.jobs(queue.name).size(), qsizetype(2));
        QCOMPARE(rig.cups.calls, 2);
        // By job id, in the order handed over: the order the reports arrived.
        const QList<Report> listed = scope.read(reportListProvider);
        const QList<CupsJob> jobs = _cups.jobs(queue.name);
        // Row i of the list and job i of the queue must hold the same PDF, so a swapped pair fails
        // even though both were printed. The size check above makes the two indexes valid.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(CupsFixture::keptDocument(jobs[i].id), rig.server.lastPdf(*listed[i].id));
        QCOMPARE(bars(SnackbarType::warning).size(), stopped ? 1 : 0);
        const QList<SnackbarInfo> ready = bars(SnackbarType::info);
        QCOMPARE(ready.size(), stopped ? 1 : 0);
        if (stopped)
            QCOMPARE(ready.first().message, translate(QStringLiteral("general.printer_ready_again"),
                                                      {queue.name, QStringLiteral("2")}));
        for (const Report& report : listed)
            QCOMPARE(print_delivery::waitingOf(scope, report), print_delivery::Waiting::no);
        // Ends the page's work while the scope it refers to is still alive; rig goes only when the
        // function returns.
        home.dispose();
    }

private:
    // One fixture for the whole suite. Its shared test printer is only read or chosen here; what a
    // test disables, rejects or switches off belongs to its own OwnQueue.
    CupsFixture _cups;
};

QTEST_MAIN(TestPrinterHealth)
#include "tst_printer_health.moc"
