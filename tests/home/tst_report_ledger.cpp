// What a start brings back from the report ledger, against the stand-in server and a real SQLite
// file that outlives each run of the agent: the table with its marks, the taken ids, the window,
// the reports that finished while the agent was closed, however many, and the accounts kept
// apart; and what a full disk does to all of that, told to the user and never a reprint. Printing
// is switched off, so a print is counted by its PDF request.

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "features/home/agent_status_providers.h"
#include "features/home/application/check_cycle.h"
#include "features/home/application/desktop_notices.h"
#include "features/home/application/home_page_service.h"
#include "features/home/application/timer_controller.h"
#include "features/home/data/report_ledger.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/home_page_state.h"
#include "features/logs/data/log_provider.h"
#include "full_disk.h"
#include "home_fixture.h"
#include "platform/ledger_reserve.h"
#include "platform/settings_store.h"
#include "recorded_notices.h"
#include "sql_probe.h"

using namespace std::chrono_literals;
using namespace home_test;

namespace {

// Ledger entries belong to the company and the user together. A user id may repeat in another
// company, as in the test that keeps accounts apart.
const LedgerAccount kAccount{QStringLiteral("c1"), QStringLiteral("u1")};

// Spells a moment the way the request does, milliseconds included, for comparison with
// askedWindows().
QString windowText(const QDateTime& moment) {
    return moment.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

using Row = std::pair<QString, std::optional<bool>>;

}  // namespace

class TestReportLedger : public QObject {
    Q_OBJECT

    KeptAcrossRuns _kept;  // what survives a restart
    std::unique_ptr<TestApp> _app;
    std::unique_ptr<ErrorReports> _errors;
    // Holds the time between runs. While an application exists its own clock leads, and close()
    // copies it back here.
    QDateTime _clock;
    // The result of the latest restore made by start(); a start without a restore leaves it as it
    // was.
    bool _ledgerReplaced = false;

    QString ledgerPath() const { return _kept.ledgerPath(); }
    state::Scope& scope() { return *_app->scope; }
    std::shared_ptr<HomePageService> service() { return scope().read(homePageServiceProvider); }

    // A start of the agent signed in as `account`, its clock where the last run left it, up to
    // the restore that the home screen makes when it appears.
    void start(const LedgerAccount& account = kAccount, bool restore = true) {
        _errors.reset();
        _app.reset();
        _app = std::make_unique<TestApp>(TestEnv().baseUrl(_kept.server->baseUrl()).doPrinting(false));
        _app->time.setNow(_clock);
        _app->services.ledgerPath = ledgerPath();
        await(TokenHelper(_app->settings.get(), _app->secrets.get()).save(kToken));
        _app->settings->setStringList(SettingsKey::userInfoList,
                                      {account.companyId, account.userId});
        scope().read(delayControllerProvider)->setText(QStringLiteral("0"));
        _errors = std::make_unique<ErrorReports>();
        if (restore) _ledgerReplaced = await(service()->restoreFromLedger());
    }

    // The agent closed: what it queued for the disk lands first.
    void close() {
        // Nothing to do when no run is open, which lets cleanup() call this whatever state a test
        // ended in.
        if (_app) {
            _clock = _app->time.now();
            // Writes to the ledger are queued. Without this wait the next run could read a file
            // that lacks the last outcomes.
            await(scope().read(ledgerProvider)->flush());
        }
        _errors.reset();
        _app.reset();
    }

    void closedFor(std::chrono::seconds span) {
        close();
        _clock = _clock.addSecs(span.count());
    }

    // A report's fields as a run before this one wrote them to the ledger.
    QJsonObject fieldsOf(const QString& id) const {
        return QJsonObject{{"id", id},
                           {"url", _kept.server->reportUrl(id).toString(QUrl::FullyEncoded)},
                           {"car_number", "品川 300 あ " + id},
                           {"duration", 10},
                           {"end", "2026-12-15 09:59:40"}};
    }

    QString finish(const QString& id, const QDateTime& end) {
        return addReportTo(*_kept.server, id, end);
    }

    // One cycle's work: fetch, then print what was taken, the clock moved past the printing's
    // one-second holds.
    QList<Report> cycle() {
        // The minute passes before the fetch, so the first cycle after a start at 10:00 asks at
        // 10:01.
        _app->time.advance(1min);
        const QList<Report> taken = await(service()->fetchReports());
        runAll(service()->printReports(taken));
        return taken;
    }

    // Drives a task that waits on both virtual time and real network replies. Neither advances by
    // itself here, so each round moves the clock and then lets the event loop run. It gives up
    // after 400 rounds, 100 virtual seconds.
    template <class T>
    void runAll(QCoro::Task<T> task) {
        const auto run = runTask(std::move(task));
        for (int step = 0; step < 400 && !run->done; ++step) {
            _app->time.advance(250ms);
            QTest::qWait(1);
        }
        QVERIFY(run->done);
        QVERIFY2(!run->failure, qPrintable(run->failure.value_or(QString())));
    }

    int pdfRequestsOf(const QString& id) const {
        int count = 0;
        for (const RecordedRequest& request : _kept.server->requests())
            if (request.path == "/reports/" + id + ".pdf") ++count;
        return count;
    }

    QStringList askedWindows() const {
        QStringList windows;
        for (const RecordedRequest& request : _kept.server->requests())
            if (request.path == QLatin1String("/auth/latest-services"))
                windows << request.url.query(QUrl::FullyEncoded).remove("datetime=");
        return windows;
    }

    // The mark has three states: true for printed, false for failed, and no value for a report
    // that nobody has printed yet.
    QList<std::pair<QString, std::optional<bool>>> table() {
        QList<std::pair<QString, std::optional<bool>>> rows;
        for (const Report& report : scope().read(reportListProvider))
            rows.append({report.id.value_or(QString()), report.isPrinted});
        return rows;
    }

    QStringList errorLogs() {
        QStringList texts;
        for (const LogEntry& entry : scope().read(logProvider)->entries())
            if (entry.level == LogLevel::error) texts << entry.message;
        return texts;
    }

    // A first run that prints `id` while the disk still has room.
    void firstRunPrints(const QString& id) {
        start();
        finish(id, _clock.addSecs(40));
        QCOMPARE(idsOf(cycle()), QStringList{id});
    }

    // The ledger's folder as a disk that has no room for the ledger any more, not even with the
    // room its reserve gives back.
    static void fullBeyondTheReserve(FullDisk& disk) {
        disk.setCapacity(disk.used() - 2 * LedgerReserve::kBytes);
    }
    // Report a printed on a disk with room, then e and f on one full beyond the reserve.
    void printedOnAFullDisk(FullDisk& disk) {
        firstRunPrints("a");
        fullBeyondTheReserve(disk);
        for (const QString id : {"e", "f"}) finish(id, _app->time.now());
        QCOMPARE(idsOf(cycle()), (QStringList{"e", "f"}));
    }
    // The same, with a reserve that holds no room for the journal either: what the run keeps
    // is lost with it.
    void fullBeyondTheReserveAndItsJournal(FullDisk& disk) {
        QVERIFY(QFile::resize(ledgerPath() + ".reserve", LedgerReserve::kMarkBlock));
        fullBeyondTheReserve(disk);
    }

    int pdfRequests() const {
        int count = 0;
        for (const RecordedRequest& request : _kept.server->requests())
            if (request.path.startsWith(QLatin1String("/reports/"))) ++count;
        return count;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        QVERIFY(_kept.open());
        QFile::remove(ledgerPath());
        _clock = QDateTime(QDate(2026, 12, 15), QTime(10, 0));
    }

    void cleanup() {
        close();
        _kept.close();
    }

    // The cycle at 10:01 stores 09:59:30, so the next run first asks from 10:00:30. The reports
    // ended at 10:00:40 and are therefore listed again; the ids read back from the ledger are what
    // keeps them from a second print.
    void restartShowsThePrintedAndTakesNothingAgain() {
        start();
        const QDateTime t0 = _clock;
        // Late in the first window, so the next run's first window holds them too.
        for (const QString id : {"a", "b", "c"}) finish(id, t0.addSecs(40));
        QCOMPARE(idsOf(cycle()), (QStringList{"a", "b", "c"}));
        closedFor(30s);

        start();
        QCOMPARE(table(), (QList<Row>{{"a", true}, {"b", true}, {"c", true}}));
        // Its windows overlap the last run's: the server lists all three again.
        QCOMPARE(cycle().size(), qsizetype(0));
        QCOMPARE(cycle().size(), qsizetype(0));
        for (const QString id : {"a", "b", "c"}) QCOMPARE(pdfRequestsOf(id), 1);
        QVERIFY(scope().read(missedReportsProvider).isEmpty());
        QCOMPARE(_errors->settled(), QStringList());
    }

    // Nothing tells whether a report taken without an outcome came out of the printer. It is shown
    // as failed and logged once, and it is not printed again on its own.
    void takenWithoutOutcomeShowsFailedAndIsNotPrintedAgain() {
        finish("x", _clock.addSecs(-20));
        {
            // A run that ended mid-print: taken, no outcome.
            LedgerStore store(ledgerPath());
            QJsonObject fields{{"id", "x"},
                               {"car_number", "品川 300 あ x"},
                               {"duration", 10},
                               {"end", "2026-12-15 09:59:40"}};
            QVERIFY(await(store.taken(
                kAccount, {LedgerRow{"x", fields, _clock.addSecs(-5), LedgerOutcome::pending}})));
            // With 09:58:30 stored, the new run asks from 09:59:30 and the server lists the report
            // of 09:59:40 again. Zero PDF requests then means it was recognised, not that it was
            // out of reach.
            store.setWindowStart(kAccount, _clock.addSecs(-90));
        }
        start();
        QCOMPARE(table(), (QList<Row>{{"x", false}}));
        QCOMPARE(errorLogs().size(), qsizetype(1));
        QVERIFY(errorLogs().first().contains("report x"));
        QCOMPARE(cycle().size(), qsizetype(0));
        QCOMPARE(pdfRequestsOf("x"), 0);

        // Written down as failed: the next start logs nothing new.
        closedFor(10s);
        start();
        QCOMPARE(table(), (QList<Row>{{"x", false}}));
        QCOMPARE(errorLogs(), QStringList());
    }

    // The agent ended in the middle of a batch of four: one printed, one in flight, two not yet
    // begun.
    void batchCutShortIsShownAsItStood() {
        for (const QString id : {"done", "inflight", "rest1", "rest2"})
            finish(id, _clock.addSecs(-20));
        {
            LedgerStore store(ledgerPath());
            store.listed(kAccount, {LedgerRow{"done", fieldsOf("done"), _clock, {}, false},
                                    LedgerRow{"inflight", fieldsOf("inflight"), _clock, {}, false},
                                    LedgerRow{"rest1", fieldsOf("rest1"), _clock, {}, false},
                                    LedgerRow{"rest2", fieldsOf("rest2"), _clock, {}, false}});
            QVERIFY(await(store.taken(kAccount, {LedgerRow{"done", fieldsOf("done"), _clock}})));
            store.setOutcome(kAccount, "done", LedgerOutcome::printed);
            QVERIFY(
                await(store.taken(kAccount, {LedgerRow{"inflight", fieldsOf("inflight"), _clock}})));
            store.setWindowStart(kAccount, _clock.addSecs(-90));
        }
        start();
        QCOMPARE(table(), (QList<Row>{{"done", true},
                                      {"inflight", false},
                                      {"rest1", std::nullopt},
                                      {"rest2", std::nullopt}}));
        QCOMPARE(idsOf(scope().read(missedReportsProvider)), (QStringList{"rest1", "rest2"}));
        // The server lists all four again; none is printed on its own.
        QCOMPARE(cycle().size(), qsizetype(0));
        for (const QString id : {"done", "inflight", "rest1", "rest2"})
            QCOMPARE(pdfRequestsOf(id), 0);
        runAll(service()->printMissedReports());
        QCOMPARE(pdfRequestsOf("rest1"), 1);
        QCOMPARE(pdfRequestsOf("rest2"), 1);
        QCOMPARE(pdfRequestsOf("inflight"), 0);
    }

    // The start divides the reports. What ended before it waits for the user, what ends after it
    // is printed at once, and a single fetch brings both kinds. The list it returns holds just
    // those to be printed now.
    void reportsFinishedWhileClosedWaitForTheUser() {
        start();
        finish("before", _clock.addSecs(-20));
        QCOMPARE(idsOf(cycle()), QStringList{"before"});
        // Read before closing, because the application and its clock are gone afterwards.
        const QDateTime closedAt = _app->time.now();
        closedFor(10min);
        for (int i = 1; i <= 3; ++i) finish(QString("m%1").arg(i), closedAt.addSecs(i * 120));

        start();
        _app->time.advance(30s);
        finish("fresh", _app->time.now());  // after the start: printed as always
        const QList<Report> taken = cycle();
        QCOMPARE(idsOf(taken), QStringList{"fresh"});
        QCOMPARE(idsOf(scope().read(missedReportsProvider)), (QStringList{"m1", "m2", "m3"}));
        QCOMPARE(table(), (QList<Row>{{"before", true},
                                      {"m1", std::nullopt},
                                      {"m2", std::nullopt},
                                      {"m3", std::nullopt},
                                      {"fresh", true}}));
        for (const QString id : {"m1", "m2", "m3"}) QCOMPARE(pdfRequestsOf(id), 0);

        runAll(service()->printMissedReports());
        runAll(service()->printMissedReports());  // a second press prints nothing
        for (const QString id : {"m1", "m2", "m3"}) QCOMPARE(pdfRequestsOf(id), 1);
        // Printing a waiting report marks its existing row instead of adding a second one.
        QCOMPARE(table().at(2), (Row{"m2", true}));
        QCOMPARE(cycle().size(), qsizetype(0));

        // Now they were taken: a restart shows them printed.
        closedFor(10s);
        start();
        QCOMPARE(table().size(), qsizetype(5));
        for (const Row& row : table()) QCOMPARE(row.second, std::optional<bool>(true));
    }

    void theCycleCountsThemAndOffersToPrint() {
        start();
        finish("before", _clock.addSecs(-20));
        cycle();
        const QDateTime closedAt = _app->time.now();
        closedFor(10min);
        for (int i = 1; i <= 3; ++i) finish(QString("m%1").arg(i), closedAt.addSecs(i * 120));
        start();
        // The cycle is run as it would be with the service switched on.
        scope().set(serviceStartedProvider, true);
        auto timer = scope().read(timerControllerProvider);
        // The last argument is a coroutine that ends at once, so the cycle can await it without
        // any effect on the test.
        auto check =
            std::make_shared<CheckCycle>(scope(), timer, []() -> QCoro::Task<void> { co_return; });
        QSignalSpy notices(check.get(), &CheckCycle::notice);
        runAll(check->run());
        QCOMPARE(notices.count(), 1);
        const auto info = notices.at(0).at(0).value<SnackbarInfo>();
        QCOMPARE(info.type, SnackbarType::info);
        QVERIFY2(info.message.contains("3"), qPrintable(info.message));
        QVERIFY(info.action);
        QCOMPARE(info.action->label, translate("general.print_them"));
        // The action returns before the printing is done and hands back nothing to wait on, so the
        // end is recognised from outside.
        info.action->run();
        // The batch runs to its end, its last hold included: nothing of it is left suspended.
        const auto underWay = [&] {
            // The missing request for the last report covers the moments before the printing flag
            // is raised; the two flags cover the time after that request.
            return pdfRequestsOf("m3") == 0 || scope().read(isPrintingBoolProvider) ||
                   scope().read(showAnimationProvider);
        };
        for (int step = 0; step < 400 && underWay(); ++step) {
            _app->time.advance(250ms);
            QTest::qWait(1);
        }
        QVERIFY(!underWay());
        for (const QString id : {"m1", "m2", "m3"}) QCOMPARE(pdfRequestsOf(id), 1);
        // Stopped while the application still exists, so the timer does not fire into the
        // teardown.
        timer->stop();
    }

    void firstWindowReachesBackADayAtMost_data() {
        QTest::addColumn<int>("closedMinutes");
        QTest::addColumn<bool>("fromStored");
        QTest::newRow("closed 10 minutes") << 10 << true;
        QTest::newRow("closed 23 hours") << 23 * 60 << true;
        QTest::newRow("closed 30 hours") << 30 * 60 << false;
    }

    void firstWindowReachesBackADayAtMost() {
        QFETCH(int, closedMinutes);
        QFETCH(bool, fromStored);
        start();
        cycle();
        const QDateTime stored = scope().read(lastSuccessTimeProvider).value();
        closedFor(std::chrono::minutes(closedMinutes));
        start();
        const QDateTime startedAt = _app->time.now();
        _kept.server->clearRequests();
        cycle();
        // Where the last run would have asked next; never more than a day before the asking.
        const QDateTime expected =
            fromStored ? stored.addSecs(60) : startedAt.addSecs(60).addDays(-1);
        QCOMPARE(askedWindows().value(0), windowText(expected));
    }

    void accountsStayApart() {
        start();
        finish("a", _clock.addSecs(-20));
        QCOMPARE(idsOf(cycle()), QStringList{"a"});
        closedFor(30s);

        // Another account on the same machine: none of the first one's rows, ids or window.
        start(LedgerAccount{"c2", "u1"});
        _kept.server->clearRequests();
        QVERIFY(table().isEmpty());
        QVERIFY(!receivedReportIds().contains(QStringLiteral("a")));
        const QDateTime startedAt = _app->time.now();
        _app->time.advance(1min);
        await(service()->fetchReports());
        QCOMPARE(askedWindows().value(0), windowText(startedAt.addSecs(60 - 90)));
        closedFor(30s);

        // And the first account finds its own as it left them.
        start();
        QCOMPARE(table(), (QList<Row>{{"a", true}}));
        QVERIFY(receivedReportIds().contains(QStringLiteral("a")));
    }

    void brokenLedgerIsReplacedAndPrintingGoesOn() {
        {
            QFile broken(ledgerPath());
            QVERIFY(broken.open(QIODevice::WriteOnly));
            // These bytes are no SQLite header, so the file exists but cannot be read as a
            // database.
            broken.write(QByteArray(8192, 'x'));
        }
        start();
        QVERIFY(_ledgerReplaced);
        finish("a", _clock.addSecs(-20));
        QCOMPARE(idsOf(cycle()), QStringList{"a"});
        QCOMPARE(pdfRequestsOf("a"), 1);
        QCOMPARE(table().value(0).second, std::optional<bool>(true));
        const QStringList reports = _errors->settled();
        QCOMPARE(reports.size(), qsizetype(1));
        QVERIFY2(reports.first().startsWith("Report ledger: "), qPrintable(reports.first()));
        QCOMPARE(errorLogs().size(), qsizetype(1));
        // The unreadable file is kept under another name, not deleted.
        QVERIFY(QFile::exists(scope().read(ledgerProvider)->movedAsidePath()));
    }

    // The home screen, as it appears, says what the restore found: a ledger started anew, and
    // reports waiting to be printed.
    void homeScreenTellsWhatTheRestoreFound() {
        {
            QFile broken(ledgerPath());
            QVERIFY(broken.open(QIODevice::WriteOnly));
            broken.write(QByteArray(8192, 'x'));
        }
        start(kAccount, false);
        HomePageState home(scope());
        QSignalSpy notices(&home, &HomePageState::notify);
        home.initState();
        QTRY_COMPARE(notices.count(), 1);
        auto info = notices.at(0).at(0).value<SnackbarInfo>();
        QCOMPARE(info.type, SnackbarType::warning);
        QCOMPARE(info.message, translate("error.ledger_replaced"));
        QVERIFY(!info.action);
        home.dispose();
        QCoreApplication::processEvents();

        // A new session on the same store: it was said once.
        finish("a", _clock.addSecs(-20));
        cycle();
        scope()
            .read(ledgerProvider)
            ->listed(
                kAccount,
                {LedgerRow{"w1", QJsonObject{{"id", "w1"}, {"duration", 1}}, _clock, {}, false},
                 LedgerRow{"w2", QJsonObject{{"id", "w2"}, {"duration", 1}}, _clock, {}, false}});
        scope().reset(ledgerRestoreProvider);
        scope().set(serviceStartedProvider, true);  // printing is set up: "Print them" can print
        HomePageState again(scope());
        QSignalSpy later(&again, &HomePageState::notify);
        again.initState();
        QTRY_COMPARE(later.count(), 1);
        info = later.at(0).at(0).value<SnackbarInfo>();
        QCOMPARE(info.type, SnackbarType::info);
        QCOMPARE(info.message, translate("general.missed_reports", {"2"}));
        QVERIFY(info.action);
        again.dispose();
        QCoreApplication::processEvents();
    }

    // More missed reports than the table shows: every one of them waits for the user, after
    // every restart, and "Print them" prints each once.
    void moreThan49MissedAreAllOffered() {
        start();
        finish("before", _clock.addSecs(40));
        cycle();
        const QDateTime closedAt = _app->time.now();
        closedFor(std::chrono::hours(2));
        QStringList missed;
        for (int i = 1; i <= 60; ++i)
            missed << finish(QString("m%1").arg(i), closedAt.addSecs(i * 60));

        start();
        QCOMPARE(cycle().size(), qsizetype(0));
        QCOMPARE(idsOf(scope().read(missedReportsProvider)), missed);
        for (int restart = 1; restart <= 2; ++restart) {
            closedFor(30s);
            start();
            QCOMPARE(idsOf(scope().read(missedReportsProvider)), missed);
            QCOMPARE(table().size(), qsizetype(49));
        }
        QCOMPARE(cycle().size(), qsizetype(0));
        runAll(service()->printMissedReports());
        for (const QString& id : missed) QCOMPARE(pdfRequestsOf(id), 1);
        QCOMPARE(pdfRequests(), 61);

        closedFor(30s);
        start();
        QVERIFY(scope().read(missedReportsProvider).isEmpty());
        for (const Row& row : table()) QCOMPARE(row.second, std::optional<bool>(true));
    }

    // A missed report pressed while its PDF cannot be had keeps no mark, as a failed press leaves
    // it: so it is offered still, then and after a restart, and prints once when it can.
    void aFailedPressLeavesAMissedReportOffered() {
        start();
        finish("before", _clock.addSecs(40));
        cycle();
        const QDateTime closedAt = _app->time.now();
        closedFor(std::chrono::hours(2));
        const QStringList missed{finish("m1", closedAt.addSecs(60)),
                                 finish("m2", closedAt.addSecs(120))};
        start();
        QCOMPARE(cycle().size(), qsizetype(0));
        QCOMPARE(idsOf(scope().read(missedReportsProvider)), missed);

        ReportServer::Override broken;
        broken.status = 500;
        broken.times = 1;
        _kept.server->setOverride(QStringLiteral("/reports/m1.pdf"), broken);
        runAll(service()->printReport(scope().read(missedReportsProvider).at(0)));
        QCOMPARE(pdfRequestsOf("m1"), 1);
        QCOMPARE(idsOf(scope().read(missedReportsProvider)), missed);
        QCOMPARE(table(),
                 (QList<Row>{{"before", true}, {"m1", std::nullopt}, {"m2", std::nullopt}}));

        closedFor(30s);
        start();
        QCOMPARE(idsOf(scope().read(missedReportsProvider)), missed);
        runAll(service()->printMissedReports());
        QCOMPARE(pdfRequestsOf("m1"), 2);
        QCOMPARE(pdfRequestsOf("m2"), 1);
        QCOMPARE(table(), (QList<Row>{{"before", true}, {"m1", true}, {"m2", true}}));
    }

    // A missed report printed from its row has an outcome though it was never taken: it is shown
    // with its mark and never offered again.
    void anOutcomeIsNeverOfferedAgain_data() {
        QTest::addColumn<int>("outcome");
        QTest::newRow("printed") << int(LedgerOutcome::printed);
        QTest::newRow("not printed") << int(LedgerOutcome::failed);
        QTest::newRow("printed late") << int(LedgerOutcome::printedLate);
    }
    void anOutcomeIsNeverOfferedAgain() {
        QFETCH(int, outcome);
        {
            LedgerStore store(ledgerPath());
            store.listed(kAccount, {LedgerRow{"pressed", fieldsOf("pressed"), _clock, {}, false},
                                    LedgerRow{"waits", fieldsOf("waits"), _clock, {}, false}});
            store.setOutcome(kAccount, "pressed", LedgerOutcome(outcome));
            store.setWindowStart(kAccount, _clock.addSecs(-90));
        }
        finish("pressed", _clock.addSecs(-20));
        finish("waits", _clock.addSecs(-20));
        start();
        QCOMPARE(idsOf(scope().read(missedReportsProvider)), QStringList{"waits"});
        QCOMPARE(table(), (QList<Row>{{"pressed", markOfOutcome(LedgerOutcome(outcome))},
                                      {"waits", std::nullopt}}));
        QCOMPARE(cycle().size(), qsizetype(0));
        runAll(service()->printMissedReports());
        QCOMPARE(pdfRequestsOf("pressed"), 0);
        QCOMPARE(pdfRequestsOf("waits"), 1);
    }

    // The disk fills up while the agent prints: the room kept beside the ledger takes what was
    // printed, so the agent ending with the disk still full (a kill, a shutdown) costs nothing:
    // the next start shows them printed and prints none of them again.
    void printedWhileTheDiskIsFullAreNotPrintedAgain() {
        if (!FullDisk::simulated()) QSKIP("a full disk is simulated on Linux only");
        FullDisk disk(_kept.disk.path());
        start();
        for (const QString id : {"a", "b"}) finish(id, _clock.addSecs(40));
        QCOMPARE(idsOf(cycle()), (QStringList{"a", "b"}));
        disk.fill();
        for (const QString id : {"c", "d"}) finish(id, _app->time.now());
        QCOMPARE(idsOf(cycle()), (QStringList{"c", "d"}));
        await(scope().read(ledgerProvider)->flush());
        QVERIFY(disk.refusals() > 0);
        // On disk already, as a kill would leave it.
        QCOMPARE(sqlOnDisk(ledgerPath(), "SELECT COUNT(*) FROM reports WHERE outcome = 1").toInt(),
                 4);
        QVERIFY(!scope().read(historyUnsavedSinceProvider));
        closedFor(30s);

        start();
        QCOMPARE(table(), (QList<Row>{{"a", true}, {"b", true}, {"c", true}, {"d", true}}));
        QVERIFY(scope().read(missedReportsProvider).isEmpty());
        QCOMPARE(cycle().size(), qsizetype(0));
        runAll(service()->printMissedReports());
        for (const QString id : {"a", "b", "c", "d"}) QCOMPARE(pdfRequestsOf(id), 1);
        QVERIFY(!scope().read(historyGapProvider));
    }

    // Full beyond the reserve, and the agent ends before the disk has room: the next start knows
    // what was printed from the reserve's journal, and prints and offers nothing again.
    void anEndOnAFullDiskLosesNothing() {
        if (!FullDisk::simulated()) QSKIP("a full disk is simulated on Linux only");
        FullDisk disk(_kept.disk.path());
        printedOnAFullDisk(disk);
        if (QTest::currentTestFailed()) return;
        closedFor(10min);
        start();
        QVERIFY(!scope().read(historyGapProvider));
        QVERIFY(scope().read(missedReportsProvider).isEmpty());
        QCOMPARE(table(), (QList<Row>{{"a", true}, {"e", true}, {"f", true}}));
        QCOMPARE(cycle().size(), qsizetype(0));
        runAll(service()->printMissedReports());
        for (const QString id : {"a", "e", "f"}) QCOMPARE(pdfRequestsOf(id), 1);
    }

    // Full beyond the reserve: printing goes on, what it took is kept, and once the disk has room
    // it is written, so that a start afterwards knows all of it.
    void keptWritesLandOnceTheDiskHasRoom() {
        if (!FullDisk::simulated()) QSKIP("a full disk is simulated on Linux only");
        FullDisk disk(_kept.disk.path());
        printedOnAFullDisk(disk);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(table(), (QList<Row>{{"a", true}, {"e", true}, {"f", true}}));
        await(scope().read(ledgerProvider)->flush());
        QCOMPARE(sqlOnDisk(ledgerPath(), "SELECT COUNT(*) FROM reports").toInt(), 1);
        QVERIFY(scope().read(historyUnsavedSinceProvider));

        disk.unlimited();
        _app->time.advance(LedgerStore::kRetryEvery);
        await(scope().read(ledgerProvider)->flush());
        QCOMPARE(sqlOnDisk(ledgerPath(), "SELECT COUNT(*) FROM reports WHERE outcome = 1").toInt(),
                 3);
        QTRY_VERIFY(!scope().read(historyUnsavedSinceProvider));
        closedFor(10s);

        start();
        QCOMPARE(table(), (QList<Row>{{"a", true}, {"e", true}, {"f", true}}));
        QCOMPARE(cycle().size(), qsizetype(0));
        QVERIFY(scope().read(missedReportsProvider).isEmpty());
        for (const QString id : {"e", "f"}) QCOMPARE(pdfRequestsOf(id), 1);
        QVERIFY(!scope().read(historyGapProvider));
    }

    // The agent ends while the disk is full beyond the reserve: what it printed meanwhile is not
    // in the ledger. The next start offers nothing of that span, and prints nothing of it on its
    // own: it asks from its own start on, and says which span it left to the user.
    void aSpanTheLedgerMissedIsNeitherPrintedNorOffered() {
        if (!FullDisk::simulated()) QSKIP("a full disk is simulated on Linux only");
        FullDisk disk(_kept.disk.path());
        firstRunPrints("a");
        const QDateTime firstClosed = _app->time.now();
        closedFor(10min);
        finish("w", firstClosed.addSecs(120));
        start();
        QCOMPARE(cycle().size(), qsizetype(0));
        QCOMPARE(idsOf(scope().read(missedReportsProvider)), QStringList{"w"});
        await(scope().read(ledgerProvider)->flush());
        const QDateTime storedWindow = QDateTime::fromMSecsSinceEpoch(
            sqlOnDisk(ledgerPath(), "SELECT start FROM windows").toLongLong());

        fullBeyondTheReserveAndItsJournal(disk);
        for (const QString id : {"e", "f"}) finish(id, _app->time.now());
        QCOMPARE(idsOf(cycle()), (QStringList{"e", "f"}));
        // "Print them" while the disk is full: its taking is not written either.
        runAll(service()->printMissedReports());
        QCOMPARE(pdfRequestsOf("w"), 1);
        const QDateTime closedAt = _app->time.now();
        closedFor(10min);
        finish("g", closedAt.addSecs(120));

        start();
        const QDateTime startedAt = _app->time.now();
        QCOMPARE(scope().read(historyGapProvider),
                 std::optional<HistoryGap>(HistoryGap{storedWindow.addSecs(60), startedAt}));
        QVERIFY(scope().read(missedReportsProvider).isEmpty());
        QCOMPARE(table(), (QList<Row>{{"a", true}, {"w", false}}));
        QVERIFY(errorLogs().filter("not printed or offered again").size() == 1);
        _kept.server->clearRequests();
        QCOMPARE(cycle().size(), qsizetype(0));
        QCOMPARE(askedWindows(), QStringList{windowText(startedAt)});
        runAll(service()->printMissedReports());
        QCOMPARE(pdfRequests(), 0);

        // Once the disk has room the start's own decisions are on disk, and the span is no
        // longer the next start's concern.
        disk.unlimited();
        _app->time.advance(LedgerStore::kRetryEvery);
        closedFor(30s);
        start();
        QVERIFY(!scope().read(historyGapProvider));
        QVERIFY(scope().read(missedReportsProvider).isEmpty());
        QCOMPARE(table(), (QList<Row>{{"a", true}, {"w", false}}));
    }

    // The user hears of it once when the history cannot be saved, on the home screen and on the
    // desktop, and again only when it happens anew after the writes had been made.
    void theUserHearsOnceThatTheHistoryCannotBeSaved() {
        if (!FullDisk::simulated()) QSKIP("a full disk is simulated on Linux only");
        FullDisk disk(_kept.disk.path());
        start();
        RecordedNotices desktop;
        _app->services.notifier = &desktop;
        _app->localization->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        const std::shared_ptr<DesktopNotices> notices = scope().read(desktopNoticesProvider);
        HomePageState home(scope());
        QSignalSpy bars(&home, &HomePageState::notify);
        home.initState();
        home.didChangeDependencies();
        const auto told = [&] {
            int count = 0;
            for (const QList<QVariant>& bar : bars) {
                const auto info = bar.at(0).value<SnackbarInfo>();
                if (info.message != translate("error.history_unsaved")) continue;
                if (info.type != SnackbarType::warning || info.action) return -1;
                ++count;
            }
            return count;
        };
        const QPair<QString, QString> notice{
            QStringLiteral("Print history cannot be saved"),
            QStringLiteral("The disk may be full. Printing continues, and the history is saved "
                           "as soon as it can be.")};

        finish("a", _clock.addSecs(40));
        cycle();
        QCOMPARE(told(), 0);
        fullBeyondTheReserve(disk);
        for (const QString id : {"b", "c"}) {
            finish(id, _app->time.now());
            cycle();
        }
        QTRY_COMPARE(told(), 1);
        QCOMPARE(desktop.notices, (QList<QPair<QString, QString>>{notice}));

        disk.unlimited();
        _app->time.advance(LedgerStore::kRetryEvery);
        QTRY_VERIFY(!scope().read(historyUnsavedSinceProvider));
        fullBeyondTheReserve(disk);
        finish("d", _app->time.now());
        cycle();
        QTRY_COMPARE(told(), 2);
        QCOMPARE(desktop.notices, (QList<QPair<QString, QString>>{notice, notice}));
        QCOMPARE(pdfRequests(), 4);
        home.dispose();
        QCoreApplication::processEvents();
    }

    // The ledger is a record, not a gate: a refused write is logged, and the reports are fetched,
    // printed and marked as usual.
    void refusedWritesNeverStopPrinting() {
        {
            LedgerStore store(ledgerPath());
            // Opening the ledger once creates its tables; the trigger needs the reports table to
            // exist.
            await(store.flush());
        }
        // From here on every insert into that table fails with this message, while reading still
        // works.
        sqlOnDisk(ledgerPath(),
                  "CREATE TRIGGER refuse BEFORE INSERT ON reports "
                  "BEGIN SELECT RAISE(ABORT, 'disk full'); END");

        start();
        for (const QString id : {"a", "b"}) finish(id, _clock.addSecs(-20));
        QCOMPARE(idsOf(cycle()), (QStringList{"a", "b"}));
        finish("c", _app->time.now());
        // The first two are not taken again although the ledger never recorded them, so the ids
        // held in memory are enough within one run.
        QCOMPARE(idsOf(cycle()), QStringList{"c"});
        for (const QString id : {"a", "b", "c"}) QCOMPARE(pdfRequestsOf(id), 1);
        QCOMPARE(table(), (QList<Row>{{"a", true}, {"b", true}, {"c", true}}));
        // Several writes are refused but one error is logged. The writes happen in the background,
        // hence the polling.
        QTRY_COMPARE(errorLogs().size(), qsizetype(1));
        QVERIFY(errorLogs().first().contains("disk full"));
    }
};

QTEST_MAIN(TestReportLedger)
#include "tst_report_ledger.moc"
