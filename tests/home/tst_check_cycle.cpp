// The home screen's heartbeat: the start check two seconds after the screen appears, the cycle
// each minute against the stand-in server, and what happens when the service cannot be reached.

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "core/console.h"
#include "features/home/application/timer_controller.h"
#include "features/home/domain/received_report_ids.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/home_page_state.h"
#include "home_fixture.h"
#include "report_generator.h"

using namespace std::chrono_literals;
using namespace home_test;

namespace {

// Runs the home screen's timer against a server on loopback under a manual clock, so a minute
// passes only when a case moves it. Two seconds after the screen appears the start check starts
// the timer, and every 60 seconds from then on a cycle fetches and goes on to printing. Answers
// from the network still arrive through the real event loop, so the cases mix steps of the clock
// with short waits. These lines on the console mark how far a cycle has come and are compared as
// whole lines.
const QString kInitLine = QStringLiteral("initializing RESTARTABLE timer!");
const QString kFetchedLine = QStringLiteral("FETCH NEW REPORTS FROM THE SERVER!");
const QString kPrintedLine = QStringLiteral("PRINT NEW REPORTS IF ANY!");

}  // namespace

// QObject has to stay the first base, as moc requires. The private base lends each case its
// application, scope and server by short names.
class TestCheckCycle : public QObject, private FreshSession {
    Q_OBJECT

    // The home screen as the service left it: started, polling with no delay.
    std::unique_ptr<HomePageState> showHome(bool serviceStarted = true) {
        // Both cells are set before the screen exists, so its start check already finds them.
        scope().set(serviceStartedProvider, serviceStarted);
        scope().read(delayControllerProvider)->setText(QStringLiteral("0"));
        auto home = std::make_unique<HomePageState>(scope());
        home->initState();
        home->didChangeDependencies();
        return home;
    }

    // Moves the clock in small steps until the line appears, so the printing's own waits pass.
    bool advanceUntil(ConsoleCapture& console, const QString& line, int count) {
        // At most 200 steps of 100 ms, which is 20 seconds on the manual clock: too short for a
        // second cycle to begin while the first is awaited.
        for (int step = 0; step < 200; ++step) {
            // Looks before moving the clock, so a line already there costs no time. The count
            // covers the whole capture, so a second cycle is awaited with 2.
            if (console.lines().count(line) >= count) return true;
            app().time.advance(100ms);
            // Real time for the sockets; the manual clock alone delivers no answer.
            QTest::qWait(5);
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Qt Test calls this before each row of data too, so rows share neither server nor settings.
    void init() { QVERIFY(begin()); }

    void cleanup() { end(); }

    void startCheckRunsTheTimerTwoSecondsLater_data() {
        QTest::addColumn<bool>("serviceStarted");
        QTest::addColumn<bool>("closedEarly");
        QTest::addColumn<bool>("timerRuns");
        QTest::newRow("service started") << true << false << true;
        QTest::newRow("service not started") << false << false << false;
        QTest::newRow("screen closed within the two seconds") << true << true << false;
    }
    void startCheckRunsTheTimerTwoSecondsLater() {
        QFETCH(bool, serviceStarted);
        QFETCH(bool, closedEarly);
        QFETCH(bool, timerRuns);
        ConsoleCapture console;
        auto home = showHome(serviceStarted);
        // Held here so that the timer can still be asked after the screen is closed.
        const std::shared_ptr<TimerController> timer = scope().read(timerControllerProvider);
        // 1999 ms and then 1 ms pin the start check to exactly two seconds; closing early falls
        // between the two steps.
        app().time.advance(1999ms);
        QVERIFY(!timer->isRunning());
        if (closedEarly) home->dispose();
        app().time.advance(1ms);
        QCOMPARE(timer->isRunning(), timerRuns);
        QCOMPARE(console.lines().count(kInitLine), timerRuns ? 1 : 0);
        // A setting never written reads as false, so rows without a timer pass at once and the
        // others wait for the write.
        QTRY_COMPARE(app().settings->getBool(SettingsKey::startService).value_or(false), timerRuns);
        // Closing the screen stops its timer but does not switch the service off.
        QCOMPARE(scope().read(serviceStartedProvider), serviceStarted);
    }

    void closingStopsTheCountdownRightAfter() {
        auto home = showHome();
        app().time.advance(2s);
        // A plain pointer that does not own the timer, so it is not used after home is reset
        // below.
        TimerController* timer = home->timerController();
        QVERIFY(timer->isRunning());
        home->dispose();
        QVERIFY(timer->isRunning());  // a task of its own, after the current one
        QCoreApplication::processEvents();
        QVERIFY(!timer->isRunning());
        home.reset();
        // Five minutes would hold several cycles; not one request shows that the timer is really
        // gone.
        app().time.advance(5min);
        QCOMPARE(env->askedWindows(), QStringList());
    }

    void unreachableServiceNotifiesOnceAMinute() {
        // With no host left to resolve, the service counts as unreachable although the server
        // itself is listening.
        app().reachability.resolvable.clear();
        auto home = showHome();
        QSignalSpy notices(home.get(), &HomePageState::notify);
        app().time.advance(2s);
        for (int minute = 1; minute <= 3; ++minute) {
            // The first cycle comes a full minute after the start check. In round 3 there are
            // still 2 notices after 59999 ms, and the last millisecond brings the third.
            app().time.advance(59999ms);
            QCOMPARE(notices.count(), minute - 1);
            app().time.advance(1ms);
            QTRY_COMPARE(notices.count(), minute);
        }
        // The first emission, then its first argument, which the spy keeps as a QVariant.
        const auto info = notices.first().first().value<SnackbarInfo>();
        QCOMPARE(info.message, translate(QStringLiteral("error.no_internet")));
        QVERIFY(info.type == SnackbarType::danger);
        QVERIFY(!info.details);
        // Reachability is checked before anything is sent, so the server saw no request in three
        // cycles.
        QCOMPARE(env->server.requests().size(), 0);

        // Back online: the next cycle fetches and no notice follows.
        app().reachability.resolvable.insert(QStringLiteral("localhost"));
        app().time.advance(60s);
        QTRY_COMPARE(env->askedWindows().size(), 1);
        QCOMPARE(notices.count(), 3);
    }

    // The last cause told is remembered: three cycles with 0.5 give one notice, an empty field
    // gives the second, and 0.5 after a good cycle gives the third.
    void anUnusableDelayIsToldOncePerCauseUntilCorrected() {
        auto home = showHome();
        QSignalSpy notices(home.get(), &HomePageState::notify);
        app().time.advance(2s);
        // Types a delay and lets exactly one cycle pass, then handles what that cycle posted.
        const auto cycleWith = [&](const char* delay) {
            scope().read(delayControllerProvider)->setText(QString::fromUtf8(delay));
            app().time.advance(60s);
            QCoreApplication::processEvents();
        };
        const auto lastNotice = [&] {
            return notices.last().first().value<SnackbarInfo>();
        };
        const QString field = translate(QStringLiteral("general.delay_short"));

        cycleWith("0.5");
        QTRY_COMPARE(notices.count(), 1);
        QVERIFY(lastNotice().type == SnackbarType::warning);
        QVERIFY(lastNotice().message.contains(field));
        QVERIFY(lastNotice().message.contains(QStringLiteral("0.5")));
        cycleWith("0.5");
        cycleWith("0.5");
        // Read after three cycles with the same mistake, two of which stayed silent.
        QCOMPARE(notices.count(), 1);

        cycleWith("");
        QTRY_COMPARE(notices.count(), 2);
        QCOMPARE(lastNotice().message, translate(QStringLiteral("error.delay_empty"), {field}));
        QVERIFY(lastNotice().type == SnackbarType::warning);
        // No cycle with an unusable delay reached the server.
        QCOMPARE(env->askedWindows(), QStringList());

        // Corrected: polling goes on without a word, and the same mistake later is told again.
        cycleWith("0");
        QTRY_COMPARE(env->askedWindows().size(), 1);
        QCOMPARE(notices.count(), 2);
        cycleWith("0.5");
        QTRY_COMPARE(notices.count(), 3);
        QVERIFY(lastNotice().message.contains(QStringLiteral("0.5")));
    }

    void cycleFetchesWhatTheServerGenerated() {
        // A fixed seed, meant to give the same reports in every run.
        ReportGenerator generator(7);
        // Takes the manual clock's present moment for the report and returns the id the server
        // gave it.
        const auto generate = [&] {
            return env->server.addReport(generator.next(app().time.now()));
        };
        ConsoleCapture console;
        auto home = showHome();
        app().time.advance(30s);
        const QString first = generate();  // 10:00:30
        app().time.advance(30s);
        const QString second = generate();  // 10:01:00
        app().time.advance(2s);             // 10:01:02: the first cycle
        QVERIFY(advanceUntil(console, kPrintedLine, 1));
        QCOMPARE(idsOf(scope().read(reportListProvider)), (QStringList{first, second}));
        const int fetched = int(console.lines().indexOf(kFetchedLine));
        // indexOf gives -1 for a line that is absent, which would pass as "earlier", so presence
        // is checked first.
        QVERIFY(fetched >= 0 && fetched < console.lines().indexOf(kPrintedLine));

        const RecordedRequest ask = env->server.requests().first();
        QCOMPARE(ask.path, QStringLiteral("/auth/latest-services"));
        // The window reaches back 90 seconds from the cycle: 10:01:02 less 90 seconds is 09:59:32,
        // which takes in both reports.
        QCOMPARE(ask.url.query(QUrl::FullyEncoded),
                 QStringLiteral("datetime=2026-12-15T09:59:32.000"));
        QCOMPARE(ask.header("Authorization"), "Bearer " + kToken.toUtf8());
        QCOMPARE(ask.header("Content-Language"), QByteArray("ja"));
        QCOMPARE(ask.header("Accept"), QByteArray("application/json"));
        // Each new report went on to printing.
        QStringList pdfs;
        for (const RecordedRequest& request : env->server.requests())
            if (request.path.startsWith(QLatin1String("/reports/"))) pdfs << request.path;
        QCOMPARE(pdfs, (QStringList{"/reports/" + first + ".pdf", "/reports/" + second + ".pdf"}));

        // The next cycle, a minute after the first began, overlaps the window and takes only
        // what is new.
        app().time.advance(20s);
        const QString third = generate();
        // Marks where the second cycle's requests begin, so they can be counted apart from the
        // first cycle's.
        const qsizetype requestsBefore = env->server.requests().size();
        const QDateTime secondCycle(QDate(2026, 12, 15), QTime(10, 2, 2));
        // Waiting for the printed line moved the clock by an unknown number of steps, so the rest
        // is worked out from the present time instead of a fixed minute.
        app().time.advance(std::chrono::milliseconds(app().time.now().msecsTo(secondCycle)));
        QVERIFY(advanceUntil(console, kPrintedLine, 2));
        // 10:02:02 less 90 seconds. The windows overlap by 30 seconds, so the report of 10:01:00
        // falls into both and must be recognised by its id, or it would be listed and printed
        // twice.
        QCOMPARE(env->askedWindows().constLast(), QStringLiteral("2026-12-15T10:00:32.000"));
        QCOMPARE(idsOf(scope().read(reportListProvider)), (QStringList{first, second, third}));
        const QList<RecordedRequest> later = env->server.requests().mid(requestsBefore);
        QCOMPARE(later.size(), 2);  // the list and one PDF
        QCOMPARE(later.last().path, "/reports/" + third + ".pdf");
        QCOMPARE(errors->settled(), QStringList());
    }

    void refusedTokenEndsTheSessionOnceWithoutPrinting() {
        BlankNavigator navigator(scope());
        // With a report waiting on the server, the absence of a PDF request comes from the refusal
        // and not from an empty list.
        env->addReport(QStringLiteral("r1"), app().time.now());
        env->server.setOverride(QStringLiteral("/auth/latest-services"),
                                ServerOverride{401, R"({"error":"unauthorized"})"});
        ConsoleCapture console;
        auto home = showHome();
        app().time.advance(62s);
        // The cycle still reaches its printing step after the refusal, but finds nothing to print.
        QVERIFY(advanceUntil(console, kPrintedLine, 1));
        QCOMPARE(navigator.changes, 1);
        // The login screen is the only route left, so there is no way back to the home screen.
        QCOMPARE(navigator.navigator()->routeNames(), QStringList{QStringLiteral("/login")});
        QCOMPARE(env->server.requests().size(), 1);  // no PDF asked for
        QCOMPARE(scope().read(serviceStartedProvider), false);
        // A refused token is an expected end of a session and sends no error report.
        QCOMPARE(errors->settled(), QStringList());
    }

    // A refusal is the server's status, never a text the user typed that merely says "401".
    void typedTextSaying401KeepsTheSession_data() {
        QTest::addColumn<QString>("delay");
        QTest::addColumn<QString>("scale");
        QTest::newRow("delay 1.401") << "1.401" << "100";
        QTest::newRow("delay 401 minutes") << "401 minutes" << "100";
        QTest::newRow("delay -401.0") << "-401.0" << "100";
        // The last two rows keep a usable delay and put the misleading text in the scale, so it is
        // met at another step than in the rows above.
        QTest::newRow("scale 1.401") << "0" << "1.401";
        QTest::newRow("scale 401%") << "0" << "401%";
    }
    void typedTextSaying401KeepsTheSession() {
        QFETCH(QString, delay);
        QFETCH(QString, scale);
        BlankNavigator navigator(scope());
        env->addReport(QStringLiteral("r1"), app().time.now());
        ConsoleCapture console;
        auto home = showHome();
        // Typed only after showHome, which sets the delay to 0 and would overwrite it.
        scope().read(delayControllerProvider)->setText(delay);
        scope().read(scaleControllerProvider)->setText(scale);
        app().time.advance(62s);
        // The fetch line is the mark awaited in every row. The twenty steps after it add two
        // seconds on the manual clock, so that a later step of the cycle could still end the
        // session if it mistook the text.
        QVERIFY(advanceUntil(console, kFetchedLine, 1));
        for (int step = 0; step < 20; ++step) {
            app().time.advance(100ms);
            QTest::qWait(5);
        }
        QCOMPARE(navigator.changes, 0);
        QCOMPARE(scope().read(serviceStartedProvider), true);
        // The stored flag from signing in is still there, so the session holds in the settings as
        // well as on the screen.
        QCOMPARE(app().settings->getBool(SettingsKey::isAuthenticated), std::optional<bool>(true));
    }
};

QTEST_MAIN(TestCheckCycle)
#include "tst_check_cycle.moc"
