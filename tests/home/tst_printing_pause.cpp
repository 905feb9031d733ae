// Automatic printing paused by the user: the cycles go on and list what finishes, nothing is
// printed, and at the pause's end everything it held prints once, in the order it arrived; a
// restart in the middle keeps the pause and what it holds; a row press still prints; a logout
// ends the pause. Printing is switched off, so a print is counted by its PDF request; each run of
// the agent starts on the same ledger file and the same stored settings.

#include <QDir>
#include <QMenu>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <ctime>

#include "features/authentication/application/auth_service.h"
#include "features/home/application/home_page_service.h"
#include "features/home/application/print_delivery.h"
#include "features/home/data/report_ledger.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/home_page_state.h"
#include "features/home/presentation/pause_menu.h"
#include "home_fixture.h"
#include "platform/settings_store.h"

using namespace std::chrono_literals;
using namespace home_test;

namespace {

const QDateTime kStart(QDate(2026, 12, 15), QTime(10, 0));

}  // namespace

class TestPrintingPause : public QObject {
    Q_OBJECT

    KeptAcrossRuns _kept;  // what survives a restart
    std::unique_ptr<TestApp> _app;
    std::unique_ptr<HomePageState> _home;

    state::Scope& scope() { return *_app->scope; }

    void start(const QMap<QString, QStringList>& kept = {}) {
        _app =
            std::make_unique<TestApp>(TestEnv().baseUrl(_kept.server->baseUrl()).doPrinting(false));
        _app->time.setNow(_now);
        _app->services.ledgerPath = _kept.ledgerPath();
        await(TokenHelper(_app->settings.get(), _app->secrets.get()).save(kToken));
        _app->settings->setStringList(SettingsKey::userInfoList,
                                      {QStringLiteral("c1"), QStringLiteral("u1")});
        if (kept.contains(SettingsKey::printingPausedUntil))
            _app->settings->setString(SettingsKey::printingPausedUntil,
                                      kept[SettingsKey::printingPausedUntil].first());
        if (kept.contains(SettingsKey::heldReportIds))
            _app->settings->setStringList(SettingsKey::heldReportIds,
                                          kept[SettingsKey::heldReportIds]);
        scope().set(selectedPrinterUrlProvider, QStringLiteral("Office_Laser"));
        scope().set(serviceStartedProvider, true);
        scope().read(delayControllerProvider)->setText(QStringLiteral("0"));
        _home = std::make_unique<HomePageState>(scope());
        _home->initState();
        _home->didChangeDependencies();
        pass(3s);  // the restore and the start check
    }

    // The program closing; what the settings store kept is handed to the next start.
    QMap<QString, QStringList> quit() {
        QMap<QString, QStringList> kept;
        if (const auto until = _app->settings->getString(SettingsKey::printingPausedUntil))
            kept[SettingsKey::printingPausedUntil] = QStringList{*until};
        if (const auto held = _app->settings->getStringList(SettingsKey::heldReportIds))
            kept[SettingsKey::heldReportIds] = *held;
        _now = _app->time.now();
        _home->dispose();
        _home.reset();
        _app->scope.reset();
        _app->time.advance(24h);
        _app.reset();
        return kept;
    }

    void pass(std::chrono::milliseconds span) {
        // Steps of two seconds: a cycle comes at most that late, and nothing here prints while
        // the clock moves this way.
        for (auto left = span; left > 0ms; left -= std::min(left, 2000ms)) {
            _app->time.advance(std::min(left, 2000ms));
            QTest::qWait(1);
        }
    }

    // Virtual time moves on until `done`, as the printing's one-second holds need it to.
    bool passUntil(const std::function<bool()>& done) {
        for (int step = 0; step < 600 && !done(); ++step) pass(500ms);
        return done();
    }

    void choose(const char* action) {
        QMenu menu;
        fillPauseMenu(&menu, scope());
        QAction* chosen = menu.findChild<QAction*>(QString::fromLatin1(action));
        QVERIFY2(chosen, action);
        chosen->trigger();
    }

    QStringList printed() const {
        QStringList ids;
        for (const RecordedRequest& request : _kept.server->requests())
            if (request.path.startsWith(QLatin1String("/reports/")))
                ids << request.path.mid(9).chopped(4);
        return ids;
    }

    QStringList waiting(print_delivery::Waiting why) {
        QStringList ids;
        for (const Report& report : scope().read(reportListProvider))
            if (print_delivery::waitingOf(scope(), report) == why) ids << *report.id;
        return ids;
    }

    QDateTime _now;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        QVERIFY(_kept.open());
        _now = kStart;
    }

    void cleanup() {
        if (_app) quit();
        _kept.close();
    }

    void pauseForAnHourHoldsAndThenPrintsInOrder_data() {
        QTest::addColumn<bool>("restart");
        QTest::newRow("running through") << false;
        QTest::newRow("restarted in the middle") << true;
    }

    void pauseForAnHourHoldsAndThenPrintsInOrder() {
        QFETCH(bool, restart);
        start();
        choose("pauseHour");
        QVERIFY(print_delivery::isPaused(scope()));
        const QDateTime end = scope().read(printingPausedProvider)->until;
        QCOMPARE(end, _app->time.now().addSecs(3600));

        // Reports finish through the hour; each is listed and waits, none is printed.
        QStringList arrived;
        for (int minute = 0; minute < 50; ++minute) {
            if (minute % 10 == 2) {
                arrived << QStringLiteral("r%1").arg(minute);
                addReportTo(*_kept.server, arrived.last(), _app->time.now());
            }
            if (restart && minute == 25) {
                const QMap<QString, QStringList> kept = quit();
                start(kept);
                QVERIFY(print_delivery::isPaused(scope()));
                QCOMPARE(scope().read(printingPausedProvider)->until, end);
            }
            pass(60s);
        }
        QTRY_COMPARE(idsOf(scope().read(reportListProvider)), arrived);
        QCOMPARE(waiting(print_delivery::Waiting::paused), arrived);
        QCOMPARE(printed(), QStringList());
        QVERIFY(scope().read(missedReportsProvider).isEmpty());
        for (const Report& report : scope().read(reportListProvider))
            QCOMPARE(report.isPrinted, std::optional<bool>());

        // The first cycle after its end prints them all, once, as they arrived.
        pass(std::chrono::milliseconds(_app->time.now().msecsTo(end)) + 61s);
        QVERIFY(passUntil(
            [&] { return printed() == arrived && !scope().read(isPrintingBoolProvider); }));
        QCOMPARE(printed(), arrived);
        QVERIFY(!print_delivery::isPaused(scope()));
        QCOMPARE(waiting(print_delivery::Waiting::paused), QStringList());
        for (const Report& report : scope().read(reportListProvider))
            QCOMPARE(report.isPrinted, std::optional<bool>(true));
        QVERIFY(!_app->settings->getString(SettingsKey::printingPausedUntil));
        pass(5min);
        QCOMPARE(printed(), arrived);

        // And a start after that has nothing to offer or print again.
        const QMap<QString, QStringList> kept = quit();
        QVERIFY(kept.isEmpty());
        start(kept);
        QVERIFY(scope().read(missedReportsProvider).isEmpty());
        pass(2min);
        QCOMPARE(printed(), arrived);
    }

    // Until resumed: nothing ends it but the user; a press on a row prints that one report. A
    // press whose download fails leaves the held report where it was: it still waits for the
    // pause's end, and prints then.
    void untilResumedRowPressStillPrints_data() {
        QTest::addColumn<bool>("downloadFails");
        QTest::addColumn<QStringList>("waitingAfter");
        QTest::addColumn<QStringList>("printedAtTheEnd");  // PDF requests, in their order
        QTest::newRow("printed") << false << QStringList{"a"} << QStringList{"b", "a"};
        QTest::newRow("its download fails")
            << true << QStringList{"a", "b"} << QStringList{"b", "a", "b"};
    }
    void untilResumedRowPressStillPrints() {
        QFETCH(bool, downloadFails);
        QFETCH(QStringList, waitingAfter);
        QFETCH(QStringList, printedAtTheEnd);
        start();
        choose("pauseUntilResumed");
        addReportTo(*_kept.server, QStringLiteral("a"), _app->time.now());
        addReportTo(*_kept.server, QStringLiteral("b"), _app->time.now());
        pass(61s);
        QTRY_COMPARE(waiting(print_delivery::Waiting::paused), (QStringList{"a", "b"}));
        pass(3h);
        QCOMPARE(printed(), QStringList());

        if (downloadFails) {
            ReportServer::Override broken;
            broken.status = 500;
            broken.times = 1;
            _kept.server->setOverride(QStringLiteral("/reports/b.pdf"), broken);
        }
        const Report b = scope().read(reportListProvider).at(1);
        const auto press = runTask(scope().read(homePageServiceProvider)->printReport(b));
        QVERIFY(passUntil([&] { return press->done; }));
        QCOMPARE(printed(), QStringList{"b"});
        QCOMPARE(waiting(print_delivery::Waiting::paused), waitingAfter);
        QCOMPARE(scope().read(reportListProvider).at(1).isPrinted,
                 downloadFails ? std::optional<bool>() : std::optional<bool>(true));

        choose("resumePrinting");
        QVERIFY(passUntil([&] {
            return printed().size() == printedAtTheEnd.size() &&
                   !scope().read(isPrintingBoolProvider);
        }));
        QCOMPARE(printed(), printedAtTheEnd);
        pass(2min);
        QCOMPARE(printed(), printedAtTheEnd);
        QVERIFY(!print_delivery::isPaused(scope()));
        for (const Report& report : scope().read(reportListProvider))
            QCOMPARE(report.isPrinted, std::optional<bool>(true));
    }

    void tomorrowMorningIsEightLocalTimeTheNextDay_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("end");
        const QTimeZone tokyo("Asia/Tokyo");
        QTest::newRow("afternoon") << QDateTime(QDate(2026, 12, 15), QTime(15, 0), tokyo)
                                   << QDateTime(QDate(2026, 12, 16), QTime(8, 0), tokyo);
        QTest::newRow("after midnight") << QDateTime(QDate(2026, 12, 16), QTime(0, 30), tokyo)
                                        << QDateTime(QDate(2026, 12, 17), QTime(8, 0), tokyo);
        QTest::newRow("end of the year") << QDateTime(QDate(2026, 12, 31), QTime(18, 0), tokyo)
                                         << QDateTime(QDate(2027, 1, 1), QTime(8, 0), tokyo);
    }
    void tomorrowMorningIsEightLocalTimeTheNextDay() {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, end);
        // The office's own zone, whatever the machine running the tests uses.
        const QByteArray before = qgetenv("TZ");
        qputenv("TZ", "Asia/Tokyo");
        tzset();
        const QDateTime got =
            print_delivery::pauseEnd(print_delivery::PauseLength::untilTomorrowMorning, now);
        qputenv("TZ", before);
        tzset();
        QCOMPARE(got, end);
        QVERIFY(
            !print_delivery::pauseEnd(print_delivery::PauseLength::untilResumed, now).isValid());
    }

    // Reports that waited for a printer, not for a pause, are offered after a restart like the
    // others that were not printed, and a later pause does not take them back.
    void heldWithoutAPauseAreOfferedAfterARestart() {
        start();
        choose("pauseUntilResumed");
        addReportTo(*_kept.server, QStringLiteral("w"), _app->time.now());
        pass(61s);
        QTRY_COMPARE(waiting(print_delivery::Waiting::paused), QStringList{"w"});
        QMap<QString, QStringList> kept = quit();
        kept.remove(SettingsKey::printingPausedUntil);
        start(kept);
        QCOMPARE(idsOf(scope().read(missedReportsProvider)), QStringList{"w"});
        QVERIFY(scope().read(heldReportsProvider).isEmpty());
        QVERIFY(!_app->settings->getStringList(SettingsKey::heldReportIds));
        QCOMPARE(printed(), QStringList());
    }

    // A logout ends the pause; the next sign-in prints as usual.
    void logoutEndsThePause() {
        start();
        choose("pauseTomorrow");
        addReportTo(*_kept.server, QStringLiteral("held"), _app->time.now());
        pass(61s);
        QTRY_COMPARE(waiting(print_delivery::Waiting::paused), QStringList{"held"});
        await(scope().read(authServiceProvider)->logOut());
        QVERIFY(!print_delivery::isPaused(scope()));
        QVERIFY(scope().read(heldReportsProvider).isEmpty());
        QVERIFY(!_app->settings->getString(SettingsKey::printingPausedUntil));
        QVERIFY(!_app->settings->getStringList(SettingsKey::heldReportIds));
        QCOMPARE(printed(), QStringList());
    }
};

QTEST_MAIN(TestPrintingPause)
#include "tst_printing_pause.moc"
