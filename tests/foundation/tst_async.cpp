// A time limit around a task, in virtual time: what the caller gets within the limit, and how a
// task that outlived it can still be followed to its end.

#include <QStandardPaths>
#include <QTest>
#include <memory>

#include "core/async.h"
#include "core/failure.h"
#include "manual_time_source.h"
#include "task_run.h"

using namespace std::chrono_literals;

namespace {

// Ends when the test says so, with a value or a failure.
struct Gate {
    async::Latch opened;
    bool fail = false;
};

QCoro::Task<int> waitFor(std::shared_ptr<Gate> gate) {
    co_await qCoro(&gate->opened, &async::Latch::fired);
    if (gate->fail) throw Failure(QStringLiteral("the job was aborted"));
    co_return 7;
}

}  // namespace

class TestAsync : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void endsWithinOrAfterTheLimit_data();
    void endsWithinOrAfterTheLimit();
    void overrunEndedMeanwhileResumesFromTheEventLoop();
};

void TestAsync::endsWithinOrAfterTheLimit_data() {
    QTest::addColumn<int>("endsAfterSeconds");
    QTest::addColumn<bool>("fails");

    QTest::newRow("value within the limit") << 19 << false;
    QTest::newRow("failure within the limit") << 19 << true;
    QTest::newRow("value after the limit") << 25 << false;
    QTest::newRow("failure after the limit") << 25 << true;
}

void TestAsync::endsWithinOrAfterTheLimit() {
    QFETCH(int, endsAfterSeconds);
    QFETCH(bool, fails);
    const bool late = endsAfterSeconds > 20;

    ManualTimeSource time;
    auto gate = std::make_shared<Gate>();
    gate->fail = fails;
    time.singleShot(std::chrono::seconds(endsAfterSeconds), &gate->opened,
                    [gate] { Q_EMIT gate->opened.fired(); });
    const auto limited = runTask(async::withTimeoutOrOverrun(time, waitFor(gate), 20s));
    time.advance(std::chrono::seconds(std::min(endsAfterSeconds, 20)) - 1ms);
    QVERIFY(!limited->done);
    time.advance(1ms);
    if (!late) {
        // Ended at 19 s, so the caller had its answer then.
        QVERIFY(limited->done);
        QCOMPARE(bool(limited->failure), fails);
        if (!fails) {
            QCOMPARE(limited->value->value, std::optional<int>(7));
            QVERIFY(!limited->value->overrun);
        }
        return;
    }
    QVERIFY(limited->done);
    QVERIFY(!limited->failure);
    QVERIFY(!limited->value->value);
    QVERIFY(limited->value->overrun);

    const auto followed = runTask(limited->value->overrun->result());
    time.advance(4s);
    QVERIFY(!followed->done);
    time.advance(1s);
    QTRY_VERIFY(followed->done);
    QCOMPARE(bool(followed->failure), fails);
    if (!fails) QCOMPARE(*followed->value, 7);
}

void TestAsync::overrunEndedMeanwhileResumesFromTheEventLoop() {
    ManualTimeSource time;
    auto gate = std::make_shared<Gate>();
    const auto limited = runTask(async::withTimeoutOrOverrun(time, waitFor(gate), 20s));
    time.advance(20s);
    QVERIFY(limited->done && limited->value->overrun);
    Q_EMIT gate->opened.fired();  // the job ends before anybody follows it

    // The follower's answer comes after the step that started it, never inside it.
    const auto followed = runTask(limited->value->overrun->result());
    QVERIFY(!followed->done);
    QTRY_VERIFY(followed->done);
    QCOMPARE(*followed->value, 7);
}

QTEST_GUILESS_MAIN(TestAsync)
#include "tst_async.moc"
