// The 60-second poll countdown and the progress the report table shows, in virtual time.

#include <QStandardPaths>
#include <QTest>

#include "features/home/application/timer_controller.h"
#include "test_app.h"

using namespace std::chrono_literals;

// Runs the countdown and its progress cell on the app's own clock, which the tests advance by
// hand, so a minute costs no waiting. init() gives each test a fresh app. The progress is
// recomputed on 16 ms ticks that run only while something listens to the cell, so tests that read
// it call show() first. The countdown itself needs no listener: it runs its action 60 s after the
// last start() or restart(), unless stop() comes first.
class TestPollTimer : public QObject {
    Q_OBJECT

    std::unique_ptr<TestApp> app;
    std::unique_ptr<QObject> view;  // stands for the table header while it is shown

    std::shared_ptr<TimerController> timer() { return app->scope->read(timerControllerProvider); }
    state::AsyncValue<double> progress() {
        return app->scope->read(checkServerTimerProgressProvider);
    }
    // Gives -1.0 while the cell has no value, which no real progress equals, so a loading cell
    // cannot pass for one at 0.
    double progressValue() {
        const state::AsyncValue<double> value = progress();
        return value.hasValue() ? value.value() : -1.0;
    }
    // The view's lifetime is the listener's: destroying it ends the listening, and the tick with
    // it. The callback is empty because listening alone keeps the progress moving.
    void show() {
        view = std::make_unique<QObject>();
        app->scope->listen(checkServerTimerProgressProvider, view.get(), [] {});
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { app = std::make_unique<TestApp>(); }
    void cleanup() {
        view.reset();
        app.reset();
    }

    void progressFollowsTheCountdown_data() {
        QTest::addColumn<int>("elapsedMs");
        QTest::addColumn<double>("expected");
        // The elapsed times are whole numbers of ticks (1, 1875 and 3749), so the last tick falls
        // exactly on them and the fractions can be compared as equal.
        QTest::newRow("one tick") << 16 << 16 / 60000.0;
        QTest::newRow("half") << 30000 << 0.5;
        QTest::newRow("nearly over") << 59984 << 59984 / 60000.0;
    }
    void progressFollowsTheCountdown() {
        QFETCH(int, elapsedMs);
        QFETCH(double, expected);
        show();
        timer()->start([] {});
        // The first value comes with the first tick.
        QVERIFY(progress().isLoading());
        app->time.advance(std::chrono::milliseconds(elapsedMs));
        QCOMPARE(progressValue(), expected);
    }

    void eachRunOutStartsTheCycleWhichRestarts() {
        show();
        int cycles = 0;
        bool stateAtRunOut = true;
        // A plain pointer, because the controller keeps the action for later run-outs: a shared
        // pointer captured in it would make the controller own itself.
        TimerController* countdown = timer().get();
        countdown->start([&cycles, &stateAtRunOut, countdown] {
            ++cycles;
            stateAtRunOut = countdown->state();  // false from the run-out until the restart
            countdown->restart();
        });
        app->time.advance(59999ms);
        QCOMPARE(cycles, 0);
        QVERIFY(progressValue() > 0.999);
        app->time.advance(1ms);
        QCOMPARE(cycles, 1);
        QVERIFY(!stateAtRunOut);
        QVERIFY(countdown->state());
        app->time.advance(16ms);
        QVERIFY(progressValue() < 0.001);
        // 360016 ms have now passed, with run-outs at 60 s, 120 s and so on to 360 s: six with the
        // first.
        app->time.advance(5min);
        QCOMPARE(cycles, 6);
    }

    void stopZeroesTheProgressAndRestartRevives() {
        show();
        int cycles = 0;
        timer()->start([&cycles] { ++cycles; });
        app->time.advance(20s);
        timer()->stop();
        QVERIFY(!timer()->state());
        QVERIFY(!timer()->isRunning());
        app->time.advance(16ms);
        QCOMPARE(progressValue(), 0.0);
        app->time.advance(2min);
        QCOMPARE(cycles, 0);

        // The action given to start() survives the stop, so restart() needs no new one.
        timer()->restart();
        QVERIFY(timer()->state());
        app->time.advance(15s);
        // 15 s is 937.5 ticks, so the last reading is from 14992 ms and lags by less than one
        // tick.
        QVERIFY(qAbs(progressValue() - 0.25) < 16 / 60000.0);
        app->time.advance(45s);
        QCOMPARE(cycles, 1);
    }

    void restartBeforeStartDoesNothing() {
        show();
        timer()->restart();
        QVERIFY(!timer()->state());
        QVERIFY(!timer()->isRunning());
        QVERIFY(!timer()->startTime());
        app->time.advance(2min);
        QCOMPARE(progressValue(), 0.0);
    }

    void startAgainReplacesTheCountdown() {
        int first = 0;
        int second = 0;
        timer()->start([&first] { ++first; });
        app->time.advance(40s);
        timer()->start([&second] { ++second; });
        // The first countdown would have ended at 60 s. It is now 80 s, and the second is due at
        // 40 + 60 = 100 s.
        app->time.advance(40s);
        QCOMPARE(first + second, 0);
        app->time.advance(20s);
        QCOMPARE(first, 0);
        QCOMPARE(second, 1);
    }

    void stateChangesAreAnnounced() {
        QObject watcher;
        int changes = 0;
        app->scope->listen(timerControllerProvider, &watcher, [&changes] { ++changes; });
        timer()->start([] {});
        QCOMPARE(changes, 1);
        timer()->restart();  // already true
        QCOMPARE(changes, 1);
        app->time.advance(60s);  // runs out, the action does not restart
        QCOMPARE(changes, 2);
        QVERIFY(!timer()->state());
    }

    void nothingTicksWhileNobodyLooks() {
        timer()->start([] {});
        const int countdownOnly = app->time.activeTimerCount();
        progress();  // the cell exists, but no view shows it
        QCOMPARE(app->time.activeTimerCount(), countdownOnly);
        app->time.advance(10s);
        QVERIFY(progress().isLoading());

        show();
        QCOMPARE(app->time.activeTimerCount(), countdownOnly + 1);
        app->time.advance(16ms);
        QCOMPARE(progressValue(), 10016 / 60000.0);

        view.reset();  // the window is hidden
        QCOMPARE(app->time.activeTimerCount(), countdownOnly);
        app->time.advance(20s);
        QCOMPARE(progressValue(), 10016 / 60000.0);

        show();
        app->time.advance(16ms);
        // 10016 + 20000 + 16 ms: progress is measured from the start time, so the first tick after
        // showing catches up the hidden 20 s.
        QCOMPARE(progressValue(), 30032 / 60000.0);
    }
};

QTEST_GUILESS_MAIN(TestPollTimer)
#include "tst_poll_timer.moc"
