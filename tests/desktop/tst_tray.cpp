// The agent in a real tray (trayer on the suite's own X display): the icon is embedded, its
// tooltip and picture follow the agent's state, its menu shows the window, the newest reports
// with their marks and a way to quit, and closing the window leaves the agent printing in the
// tray, saying so once. With VARO_SCREENSHOTS_DIR set it also writes the menu's pictures.

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include "app/agent_tray.h"
#include "app/my_app.h"
#include "features/home/agent_status_providers.h"
#include "features/home/home_page_providers.h"
#include "features/home/printer_health_provider.h"
#include "features/logs/presentation/audit_export_dialog.h"
#include "routing/navigator.h"
#include "listed_report.h"
#include "platform/autostart_entry.h"
#include "platform/localization.h"
#include "tray_agent.h"

using namespace std::chrono_literals;

namespace {

// One value for each data row of theTooltipFollowsTheState. That test turns a value into a write
// to the scope, so no real printer or server has to misbehave; `checked` writes nothing, being the
// state startSignedIn leaves behind.
enum class Situation { checked, printing, serverAway, printerNotReady, printFailed, paused };

// Flattens the menu's own level, in display order, so that a whole menu compares as one list. A
// separator without text becomes "--", one with text keeps it, and a submenu counts only with the
// text of its own entry.
QStringList menuTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << (action->isSeparator() && action->text().isEmpty() ? QStringLiteral("--")
                                                                    : action->text());
    return texts;
}

// Searches this menu's own entries only: an entry of a submenu has to be asked of that submenu.
// Object names stay the same in both languages, unlike the texts. Null means that there is no such
// entry, which the test of the missed reports uses to show that one has gone.
QAction* actionNamed(QMenu* menu, const QString& name) {
    for (QAction* action : menu->actions())
        if (action->objectName() == name) return action;
    return nullptr;
}

QList<Report> reportsWithMarks() {
    // Printed, failed or no result yet, which the menu shows as ✓, ✗ and …. Report i takes marks[i
    // - 1]: r5 takes marks[4], nullopt, and shows "…", while r6 takes marks[5], false, and shows
    // "✗". The array needs an entry for each turn of the loop.
    const std::optional<bool> marks[] = {true, true, false, true, std::nullopt, false, true};
    QList<Report> reports;
    for (int i = 1; i <= 7; ++i) {
        Report report;
        report.id = QStringLiteral("r%1").arg(i);
        report.carNumber = QStringLiteral("品川 300 あ %1").arg(i);
        report.driverName = QStringLiteral("Driver %1").arg(i);
        report.isPrinted = marks[i - 1];
        reports << report;
    }
    return reports;
}

}  // namespace

// Each test drives one agent from outside: it writes to the agent's scope or triggers a menu
// entry, then reads the tooltip, status and menu back from the tray. The order is init, start,
// checks, cleanup.
class TestTray : public QObject {
    Q_OBJECT

    std::unique_ptr<TrayAgent> agent;

    // This and scope() go through the running agent, so they may be used only after
    // agent->start().
    AgentTray* tray() { return agent->agent().tray(); }
    state::Scope& scope() { return agent->agent().scope(); }
    // Signs in from saved settings, so the agent arrives at /home with no login. Waiting for the
    // first check as well gives the tests an idle agent to begin with and a lastCheckTimeProvider
    // that holds a value, which some of them dereference.
    void startSignedIn() {
        // start() returns its reason as text, so comparing with an empty string puts that reason
        // into the failure message.
        QCOMPARE(agent->start(true), QString());
        QVERIFY(agent->runUntil([&] {
            return agent->run->navigator()->routeNames() == QStringList{QStringLiteral("/home")};
        }));
        // The home screen's first check: a good exchange with the stand-in server.
        QVERIFY(agent->runUntil([&] { return scope().read(lastCheckTimeProvider).has_value(); }));
    }

private Q_SLOTS:
    void initTestCase() {
        // Keeps the standard paths in Qt's test locations, away from the user's own files.
        QStandardPaths::setTestModeEnabled(true);
        // The tray's host is a process of its own and may still be starting.
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 5000);
    }

    // Runs before each data row too, so nothing one row sets in the scope reaches the next. The
    // agent is only made here, because the tests differ in whether it starts signed in.
    void init() { agent = std::make_unique<TrayAgent>(); }

    void cleanup() {
        // An exchange still on the wire ends before its agent does.
        QTest::qWait(100);
        agent.reset();
        // The desktop and its notices outlast the agent. A notice left over would spoil the exact
        // counts in the test of closing the window.
        clearNoticesOn(desktopBusAddress());
    }

    // Without a saved account the agent stops at /login, so this test waits for that route and not
    // for a first check.
    void aSignedOutAgentSaysSoFromAnEmbeddedIcon() {
        QCOMPARE(agent->start(false), QString());
        QVERIFY(agent->runUntil([&] {
            return agent->run->navigator()->routeNames() == QStringList{QStringLiteral("/login")};
        }));
        QVERIFY(tray()->icon()->isVisible());
        // The host gave the icon its place: it is really embedded.
        QTRY_VERIFY(!tray()->icon()->geometry().isEmpty());
        QCOMPARE(tray()->icon()->toolTip(), QStringLiteral("VARO Printer\nSigned out"));
        QVERIFY(tray()->status().state == AgentState::signedOut);
    }

    void theTooltipFollowsTheState_data() {
        QTest::addColumn<Situation>("situation");
        QTest::addColumn<AgentState>("state");
        QTest::addColumn<QString>("text");
        // The %1 stays open here because the time of the check is known only once the agent has
        // run.
        QTest::newRow("waiting after a check") << Situation::checked << AgentState::idle
                                               << QStringLiteral("Waiting for reports · last check %1");
        QTest::newRow("printing") << Situation::printing << AgentState::printing
                                  << QStringLiteral("Printing…");
        QTest::newRow("server away") << Situation::serverAway << AgentState::problem
                                     << QStringLiteral("The report server cannot be reached");
        QTest::newRow("printer not ready") << Situation::printerNotReady << AgentState::problem
                                           << QStringLiteral("The printer is not ready: paper out");
        QTest::newRow("last print failed") << Situation::printFailed << AgentState::problem
                                           << QStringLiteral("The last report was not printed");
        QTest::newRow("paused") << Situation::paused << AgentState::paused
                                << QStringLiteral("Printing paused until resumed");
    }
    void theTooltipFollowsTheState() {
        QFETCH(Situation, situation);
        QFETCH(AgentState, state);
        QFETCH(QString, text);
        startSignedIn();
        // Taken before the switch, while the agent is idle, as the picture the later one is
        // compared with.
        const QIcon idleIcon = tray()->icon()->icon();
        switch (situation) {
        case Situation::checked:
            text = text.arg(QLocale().toString(scope().read(lastCheckTimeProvider)->time(),
                                               QLocale::ShortFormat));
            break;
        case Situation::printing:
            scope().set(isPrintingBoolProvider, true);
            break;
        case Situation::serverAway:
            // set() deduces its type from both the provider and the value, so the optional has to
            // be spelled out; a bare QDateTime would not compile. The time comes from the agent's
            // virtual clock.
            scope().set(hostUnreachableSinceProvider,
                        std::optional<QDateTime>(agent->run->time.now()));
            break;
        case Situation::printerNotReady:
            // The reason "media-empty-error" is what the tooltip words as "paper out"; the
            // printer's name does not appear there.
            scope().set(printerHealthProvider,
                        PrinterHealth::fromIpp(QStringLiteral("Office_Laser"), 3, true,
                                               {QStringLiteral("media-empty-error")}));
            break;
        case Situation::printFailed:
            scope().set(lastPrintFailedProvider, true);
            break;
        case Situation::paused:
            // A pause without an end reads "until resumed"; one with an end names the time, as
            // theMenuPausesAndResumesPrinting shows.
            scope().set(printingPausedProvider, std::optional<PrintingPause>(PrintingPause{}));
            break;
        }
        // Compared without waiting: the change must have reached the tray by the time set()
        // returns.
        QCOMPARE(tray()->icon()->toolTip(), QStringLiteral("VARO Printer\n") + text);
        QVERIFY(tray()->status().state == state);
        // The picture changes with the state, so a glance at the tray tells.
        QCOMPARE(tray()->icon()->icon().cacheKey() == idleIcon.cacheKey(),
                 state == AgentState::idle);
    }

    void theMenuShowsTheWindowTheNewestReportsAndQuit() {
        startSignedIn();
        scope().set(reportListProvider, reportsWithMarks());
        QMenu* menu = tray()->menu();
        // Of seven reports the menu lists the last five in reverse, r7 down to r3; r1 and r2 fall
        // out.
        QCOMPARE(menuTexts(menu),
                 (QStringList{QStringLiteral("Show window"), QStringLiteral("Pause printing"),
                              QStringLiteral("Export the print history (CSV)"),
                              QStringLiteral("Recent reports"),
                              QStringLiteral("✓  品川 300 あ 7  Driver 7"),
                              QStringLiteral("✗  品川 300 あ 6  Driver 6"),
                              QStringLiteral("…  品川 300 あ 5  Driver 5"),
                              QStringLiteral("✓  品川 300 あ 4  Driver 4"),
                              QStringLiteral("✗  品川 300 あ 3  Driver 3"), QStringLiteral("--"),
                              QStringLiteral("Quit")}));
        takePicture(menu, QStringLiteral("tray-menu-en"));

        agent->agent().services().localization->setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
        // Only the first text is waited for; once it has changed, the others are expected to have
        // changed with it.
        QTRY_COMPARE(menu->actions().first()->text(), QStringLiteral("ウィンドウを表示"));
        QCOMPARE(menu->actions().last()->text(), QStringLiteral("終了"));
        QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("印刷を一時停止"));
        QCOMPARE(menu->actions().at(3)->text(), QStringLiteral("最近のレポート"));
        takePicture(menu, QStringLiteral("tray-menu-ja"));

        // The tray only asks to quit. The spy catches the request, and the test goes on running.
        QSignalSpy quit(tray(), &AgentTray::quitRequested);
        actionNamed(menu, QStringLiteral("trayQuit"))->trigger();
        QCOMPARE(quit.count(), 1);
    }

    // Paused from the tray and resumed there: the tooltip says until when, the menu offers the
    // way back.
    void theMenuPausesAndResumesPrinting() {
        startSignedIn();
        QMenu* pause = tray()->menu()->findChild<QMenu*>(QStringLiteral("trayPauseMenu"));
        QVERIFY(pause);
        actionNamed(pause, QStringLiteral("pauseHour"))->trigger();
        // Equal to the pause's own end only because the virtual clock stands still between the
        // trigger and this line.
        const QDateTime end = agent->run->time.now().addSecs(3600);
        QCOMPARE(scope().read(printingPausedProvider)->until, end);
        // An end on another local day carries its date: paused at 10:00 the text ends in "11:00",
        // paused at 23:30 it ends in the next day's date and "00:30". Both days are taken in local
        // time, since UTC may put midnight elsewhere.
        const QString until = end.toLocalTime().toString(
            end.toLocalTime().date() == agent->run->time.now().toLocalTime().date()
                ? QStringLiteral("HH:mm")
                : QStringLiteral("MM/dd HH:mm"));
        QCOMPARE(tray()->icon()->toolTip(),
                 QStringLiteral("VARO Printer\nPrinting paused until ") + until);
        QVERIFY(tray()->status().state == AgentState::paused);
        // Looked up again after a change, so the test does not depend on the tray keeping the same
        // submenu object.
        pause = tray()->menu()->findChild<QMenu*>(QStringLiteral("trayPauseMenu"));
        QCOMPARE(pause->title(), QStringLiteral("Printing paused until ") + until);
        takePicture(tray()->menu(), QStringLiteral("tray-paused-en"));
        agent->agent().services().localization->setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
        QTRY_VERIFY(tray()->icon()->toolTip().contains(QStringLiteral("まで印刷を一時停止中")));
        takePicture(tray()->menu(), QStringLiteral("tray-paused-ja"));
        agent->agent().services().localization->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));

        pause = tray()->menu()->findChild<QMenu*>(QStringLiteral("trayPauseMenu"));
        QAction* resume = actionNamed(pause, QStringLiteral("resumePrinting"));
        QVERIFY(resume);
        resume->trigger();
        QTRY_VERIFY(!scope().read(printingPausedProvider));
        QVERIFY(tray()->status().state == AgentState::idle);
    }

    // The print history's export, from the tray: over the window, brought up for it.
    void theMenuOpensTheHistoryExport() {
        startSignedIn();
        actionNamed(tray()->menu(), QStringLiteral("trayExportHistory"))->trigger();
        Navigator* navigator = agent->run->navigator();
        QTRY_VERIFY(!navigator->dialogs().isEmpty());
        // The cast gives null for any other kind of dialog, so this checks the type too.
        QVERIFY(qobject_cast<AuditExportDialog*>(navigator->dialogs().last()));
    }

    // Reports missed while the agent was closed: the menu counts them and prints them, once;
    // the tooltip counts what waits.
    void theMenuPrintsTheMissedReports() {
        startSignedIn();
        const QList<Report> missed{
            listedReport(agent->server, hourLongService(QStringLiteral("品川 300 あ 1"),
                                                        QStringLiteral("Driver 1"))),
            listedReport(agent->server, hourLongService(QStringLiteral("品川 300 あ 2"),
                                                        QStringLiteral("Driver 2")))};
        scope().set(missedReportsProvider, missed);
        QMenu* menu = tray()->menu();
        QAction* count = actionNamed(menu, QStringLiteral("trayMissedCount"));
        QVERIFY(count);
        QCOMPARE(count->text(), QStringLiteral("Missed reports: 2"));
        // The total is the sum of the three causes, 0 + 0 + 2 = 2. Only the end is compared, since
        // the name and the state come before it.
        QVERIFY(tray()->icon()->toolTip().endsWith(
            QStringLiteral("\nWaiting: 2 (paused 0, printer not ready 0, missed 2)")));
        takePicture(menu, QStringLiteral("tray-missed-en"));
        agent->agent().services().localization->setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
        QTRY_COMPARE(actionNamed(tray()->menu(), QStringLiteral("trayMissedCount"))->text(),
                     QStringLiteral("未印刷のレポート：2 件"));
        takePicture(tray()->menu(), QStringLiteral("tray-missed-ja"));
        agent->agent().services().localization->setLocale(
            QLocale(QLocale::English, QLocale::UnitedStates));
        menu = tray()->menu();

        actionNamed(menu, QStringLiteral("trayPrintMissed"))->trigger();
        // Reads the server's record afresh at each call and keeps order and repeats, so a report
        // fetched twice would show up as an extra path.
        const auto pdfs = [&] {
            QStringList paths;
            for (const RecordedRequest& request : agent->server.requests())
                if (request.path.startsWith(QLatin1String("/reports/"))) paths << request.path;
            return paths;
        };
        // Both conditions are needed: the second PDF may have been requested while its printing is
        // still going on.
        QVERIFY(agent->runUntil([&] {
            return pdfs().size() == 2 && !scope().read(isPrintingBoolProvider);
        }));
        QCOMPARE(pdfs(), (QStringList{"/reports/" + *missed[0].id + ".pdf",
                                      "/reports/" + *missed[1].id + ".pdf"}));
        QVERIFY(!actionNamed(tray()->menu(), QStringLiteral("trayPrintMissed")));
        QVERIFY(!tray()->icon()->toolTip().contains(QStringLiteral("Waiting:")));
    }

    // The server's texts show in the menu as they are: an "&" is no mnemonic, a tag no markup.
    void reportsInTheMenuShowTheServersTextAsItIs() {
        startSignedIn();
        QList<Report> reports = reportsWithMarks().mid(0, 1);
        // Qt drops a single "&" from an action's text as a mnemonic mark and shows "&&" as one
        // "&". The sign survives below only if the menu has escaped it.
        reports[0].carNumber = QStringLiteral("品川 & 300");
        reports[0].driverName = QStringLiteral("<h1 style='color:red'>PRINTER BROKEN</h1>");
        scope().set(reportListProvider, reports);
        // All report rows share one object name, so this finds every row the menu itself owns.
        const QList<QAction*> rows = tray()->menu()->findChildren<QAction*>(
            QStringLiteral("trayReport"), Qt::FindDirectChildrenOnly);
        QCOMPARE(rows.size(), 1);
        // What the menu shows: its text with the mnemonic marks taken out.
        QCOMPARE(rows.first()->iconText(),
                 QStringLiteral("✓  品川 & 300  <h1 style='color:red'>PRINTER BROKEN</h1>"));
        QVERIFY(rows.first()->shortcut().isEmpty());
    }

    void closingLeavesTheAgentPrintingInTheTrayAndSaysSoOnce() {
        startSignedIn();
        MyApp* window = agent->agent().window();
        QVERIFY(window->isVisible());
        // Posted, so that the close happens inside exec() below, where closing the last window
        // could end the program.
        QTimer::singleShot(0, window, [window] { window->close(); });
        // The 7 only has to differ from 0: had the close ended the event loop, exec() would have
        // returned 0 before this timer fired.
        QTimer::singleShot(500, qApp, [] { QCoreApplication::exit(7); });
        // The event loop as the program runs it goes on after the close.
        QCOMPARE(QApplication::exec(), 7);
        QVERIFY(!window->isVisible());
        QVERIFY(agent->agent().scope().read(serviceStartedProvider));
        QList<ReceivedNotice> got;
        // The notice travels over D-Bus and may arrive late. The assignment keeps the list from
        // the latest try for the next line.
        QTRY_VERIFY((got = noticesOn(desktopBusAddress())).size() == 1);
        QCOMPARE(got.first().summary, QStringLiteral("VARO Printer is still running"));

        // Hidden, it still polls: the next cycle asks the server.
        const QDateTime checked = *scope().read(lastCheckTimeProvider);
        QVERIFY(agent->runUntil([&] { return scope().read(lastCheckTimeProvider) != checked; }));

        actionNamed(tray()->menu(), QStringLiteral("trayShowWindow"))->trigger();
        QVERIFY(window->isVisible());
        // False because the window turns the close down. This second close must not bring a second
        // notice.
        QVERIFY(!window->close());
        // Gives an unwanted second notice time to arrive before the count.
        QTest::qWait(300);
        QCOMPARE(noticesOn(desktopBusAddress()).size(), 1);
    }

    void aStartWithTheSessionWaitsInTheTray() {
        startSignedIn();
        // The same signed-in agent is asked twice, so the login argument alone makes the
        // difference. The list begins with the program's name, as a command line does.
        QVERIFY(agent->agent().startsInTray(
            {QStringLiteral("varo-printer"), AutostartEntry::startedAtLoginArgument()}));
        QVERIFY(!agent->agent().startsInTray({QStringLiteral("varo-printer")}));
    }

private:
    // Does nothing unless the variable names a folder, so an ordinary run never opens the menu.
    // The folder must exist, because save() does not create it.
    void takePicture(QMenu* menu, const QString& name) {
        const QString dir = qEnvironmentVariable("VARO_SCREENSHOTS_DIR");
        if (dir.isEmpty()) return;
        // popup() returns at once, where exec() would block here until the menu closed.
        menu->popup(QPoint(900, 40));
        // The menu must be on screen before it is grabbed.
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QTest::qWait(100);
        QVERIFY(menu->grab().save(QDir(dir).filePath(name + QStringLiteral(".png"))));
        menu->hide();
    }
};

// Written out in place of QTEST_MAIN because the X display and the bus must be there before
// QApplication connects to them. The suite is declared after the application and so is destroyed
// before it.
int main(int argc, char** argv) {
    return runInDesktop(argc, argv, DesktopParts{true}, [](int count, char** arguments) {
        QApplication app(count, arguments);
        TestTray suite;
        return QTest::qExec(&suite, count, arguments);
    });
}

#include "tst_tray.moc"
