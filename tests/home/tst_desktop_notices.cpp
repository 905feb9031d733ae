// What the desktop hears from an agent nobody looks at: a batch that did not print, a server
// gone for minutes and back, a session the server ended. A real notification daemon (dunst) on
// the suite's own bus and display receives them.

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "core/console.h"
#include "desktop_session.h"
#include "features/home/agent_status_providers.h"
#include "features/home/application/desktop_notices.h"
#include "features/home/home_page_providers.h"
#include "features/home/printer_health_provider.h"
#include "features/home/presentation/home_page_state.h"
#include "home_fixture.h"
#include "platform/linux/freedesktop_notifier.h"

using namespace std::chrono_literals;
using namespace home_test;

namespace {

const QString kPrintedLine = QStringLiteral("PRINT NEW REPORTS IF ANY!");

}  // namespace

class TestDesktopNotices : public QObject, private FreshSession {
    Q_OBJECT

    DesktopSession desktop;
    std::unique_ptr<FreedesktopNotifier> notifier;
    std::unique_ptr<HomePageState> home;
    std::shared_ptr<DesktopNotices> notices;

    // The home screen as the service left it: started, polling with no delay, and the desktop
    // notices following the cells as the program's do.
    void showHome() {
        app().services.notifier = notifier.get();
        app().localization->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        notices = scope().read(desktopNoticesProvider);
        scope().set(serviceStartedProvider, true);
        scope().read(delayControllerProvider)->setText(QStringLiteral("0"));
        home = std::make_unique<HomePageState>(scope());
        home->initState();
        home->didChangeDependencies();
    }

    // Moves the clock in small steps until the line appears, so the printing's own waits pass.
    bool advanceUntil(ConsoleCapture& console, const QString& line, int count) {
        for (int step = 0; step < 400; ++step) {
            if (console.lines().count(line) >= count) return true;
            app().time.advance(100ms);
            QTest::qWait(2);
        }
        return false;
    }

    // The notices the daemon holds once as many as expected have come, or after a moment.
    QList<ReceivedNotice> received(int expected) {
        QList<ReceivedNotice> got;
        for (int i = 0; i < 40; ++i) {
            got = desktop.notices();
            if (got.size() >= expected) break;
            QTest::qWait(50);
        }
        return got;
    }

private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        for (const QString& problem :
             {desktop.startDisplay(), desktop.startBus(), desktop.startNotificationDaemon()})
            if (!problem.isEmpty()) QFAIL(qPrintable(problem));
    }

    void init() {
        QVERIFY(begin());
        notifier = std::make_unique<FreedesktopNotifier>(desktop.bus());
        QCOMPARE(desktop.notices().size(), 0);
    }

    void cleanup() {
        home.reset();
        notices.reset();
        end();
        notifier.reset();
        // Each test reads only its own notices.
        desktop.clearNotices();
    }

    void aBatchThatFailsIsOneNotice_data() {
        QTest::addColumn<int>("reports");
        QTest::addColumn<QString>("body");
        QTest::newRow("one report") << 1 << QStringLiteral("Car 品川 300 あ r1: the report could not be downloaded");
        QTest::newRow("a batch of 20")
            << 20
            << QStringLiteral("20 reports were not printed. First: car 品川 300 あ r1: the "
                              "report could not be downloaded");
    }
    void aBatchThatFailsIsOneNotice() {
        QFETCH(int, reports);
        QFETCH(QString, body);
        for (int i = 1; i <= reports; ++i)
            env->addReport(QStringLiteral("r%1").arg(i), app().time.now());
        env->server.setOverride(QStringLiteral("/reports/"), ServerOverride{404, "missing"});
        ConsoleCapture console;
        showHome();
        QSignalSpy sent(notices.get(), &DesktopNotices::sent);
        app().time.advance(62s);
        QVERIFY(advanceUntil(console, kPrintedLine, 1));
        const QList<ReceivedNotice> got = received(1);
        QTest::qWait(200);  // a storm would still be arriving
        QCOMPARE(sent.count(), 1);
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().summary, QStringLiteral("Report not printed"));
        QCOMPARE(got.first().body, body);
        QCOMPARE(got.first().appName, QStringLiteral("VARO Printer"));
    }

    void aServerAwayFiveMinutesIsOneNoticeAndItsReturnAnother() {
        app().reachability.resolvable.clear();
        showHome();
        QSignalSpy sent(notices.get(), &DesktopNotices::sent);
        app().time.advance(62s);  // the first cycle meets the outage
        app().time.advance(DesktopNotices::kUnreachableNotice - 1s);
        QCOMPARE(sent.count(), 0);
        app().time.advance(1s);
        QTRY_COMPARE(sent.count(), 1);
        // Minutes more of the same outage say nothing new.
        app().time.advance(10min);
        QCOMPARE(sent.count(), 1);

        app().reachability.resolvable.insert(QStringLiteral("localhost"));
        app().time.advance(60s);
        QTRY_COMPARE(sent.count(), 2);
        const QList<ReceivedNotice> got = received(2);
        QCOMPARE(got.size(), 2);
        QCOMPARE(got.at(0).summary, QStringLiteral("Report server unreachable"));
        QCOMPARE(got.at(0).body, QStringLiteral("No answer for 5 minutes. Waiting reports print "
                                                "once it answers again."));
        QCOMPARE(got.at(1).summary, QStringLiteral("Report server reachable again"));
    }

    void aShortOutageSaysNothing() {
        app().reachability.resolvable.clear();
        showHome();
        QSignalSpy sent(notices.get(), &DesktopNotices::sent);
        app().time.advance(62s);
        app().time.advance(3min);
        app().reachability.resolvable.insert(QStringLiteral("localhost"));
        app().time.advance(60s);
        QTRY_COMPARE(env->askedWindows().size(), 1);
        // The server answers every cycle from here on; each cycle ends before the next.
        for (int minute = 0; minute < 5; ++minute) {
            const qsizetype asked = env->askedWindows().size();
            app().time.advance(60s);
            QTRY_VERIFY(env->askedWindows().size() > asked);
            QTest::qWait(20);
        }
        QCOMPARE(sent.count(), 0);
    }

    void aSessionTheServerEndedIsOneNotice() {
        BlankNavigator navigator(scope());
        env->server.setOverride(QStringLiteral("/auth/latest-services"),
                                ServerOverride{401, R"({"error":"unauthorized"})"});
        ConsoleCapture console;
        showHome();
        QSignalSpy sent(notices.get(), &DesktopNotices::sent);
        app().time.advance(62s);
        QVERIFY(advanceUntil(console, kPrintedLine, 1));
        QTRY_COMPARE(navigator.changes, 1);
        const QList<ReceivedNotice> got = received(1);
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().summary, QStringLiteral("Signed out by the server"));
        QCOMPARE(sent.count(), 1);
    }

    // The chosen printer as the health check reads it from the printing service.
    void aPrinterNotReadyIsOneNoticeUntilItIsReadyAgain() {
        showHome();
        QSignalSpy sent(notices.get(), &DesktopNotices::sent);
        const QString laser = QStringLiteral("Office_Laser");
        scope().set(printerHealthProvider, PrinterHealth::fromIpp(laser, 3, true, {}));
        scope().set(printerHealthProvider, PrinterHealth::fromIpp(laser, 5, true, {"paused"}));
        // Still not ready, for another reason, and then not known: the same time it was down.
        scope().set(printerHealthProvider,
                    PrinterHealth::fromIpp(laser, 3, true, {"media-empty-error"}));
        scope().set(printerHealthProvider, PrinterHealth::unknownFor(laser));
        QCOMPARE(sent.count(), 1);
        scope().set(printerHealthProvider, PrinterHealth::fromIpp(laser, 3, true, {}));
        scope().set(printerHealthProvider, PrinterHealth::fromIpp(laser, 3, false, {}));
        QCOMPARE(sent.count(), 2);
        const QList<ReceivedNotice> got = received(2);
        QCOMPARE(got.size(), 2);
        // Two notices a moment apart: the daemon's history need not keep their order.
        QStringList bodies;
        for (const ReceivedNotice& notice : got) {
            QCOMPARE(notice.summary, QStringLiteral("Printer not ready"));
            bodies << notice.body;
        }
        bodies.sort();
        QCOMPARE(bodies, (QStringList{QStringLiteral("The printer Office_Laser is not accepting jobs. "
                                                     "The reports wait in the agent and print once "
                                                     "it is ready again."),
                                      QStringLiteral("The printer Office_Laser is stopped. The "
                                                     "reports wait in the agent and print once it "
                                                     "is ready again.")}));
    }

    // A car number is the server's text: the daemon shows it as it is, never as markup.
    void theServersTextIsNeverMarkup() {
        showHome();
        QSignalSpy sent(notices.get(), &DesktopNotices::sent);
        scope().set(printFailureProvider,
                    std::optional<PrintFailureEvent>(PrintFailureEvent{
                        1, 1, QStringLiteral("<b>品川</b> 300 & 1"), PrintFailureReason::printer}));
        const QList<ReceivedNotice> got = received(1);
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().body,
                 QStringLiteral("Car <b>品川</b> 300 & 1: the printer did not finish the job"));
    }

    void switchedOffTheDesktopHearsNothing() {
        env->addReport(QStringLiteral("r1"), app().time.now());
        env->server.setOverride(QStringLiteral("/reports/"), ServerOverride{404, "missing"});
        ConsoleCapture console;
        showHome();
        notices->setEnabled(false);
        QCOMPARE(app().settings->getBool(SettingsKey::desktopNotifications), false);
        QSignalSpy sent(notices.get(), &DesktopNotices::sent);
        app().time.advance(62s);
        QVERIFY(advanceUntil(console, kPrintedLine, 1));
        QCOMPARE(scope().read(reportListProvider).first().isPrinted, std::optional<bool>(false));
        QTest::qWait(300);
        QCOMPARE(sent.count(), 0);
        QCOMPARE(desktop.notices().size(), 0);
    }
};

QTEST_MAIN(TestDesktopNotices)
#include "tst_desktop_notices.moc"
