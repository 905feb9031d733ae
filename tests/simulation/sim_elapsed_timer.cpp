// The agent measures how long an exchange took with QElapsedTimer, which reads the system's
// monotonic clock; since the agent learns the server's clock from each answer's Date header less
// that time, inside the simulation it must be virtual time, or a seed would replay only as
// closely as the machine's speed allows. So this executable has a QElapsedTimer of its own:
// every call from code linked into it (the agent's libraries and the simulation) reads the
// simulated monotonic clock while a world runs, and the system's otherwise. Qt's own libraries
// keep theirs, since they bind their calls to it inside themselves. A clock in the product's
// HttpClient taken from the TimeSource would make this unnecessary.

#include <QElapsedTimer>

#include <chrono>

#include "sim_scheduler.h"

namespace {

constexpr qint64 kInvalid = Q_INT64_C(0x8000000000000000);

qint64 nowMs() {
    if (const SimScheduler* scheduler = SimScheduler::measuring()) return scheduler->now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

QElapsedTimer::ClockType QElapsedTimer::clockType() noexcept { return MonotonicClock; }
bool QElapsedTimer::isMonotonic() noexcept { return true; }

void QElapsedTimer::start() noexcept {
    t1 = nowMs();
    t2 = 0;
}

qint64 QElapsedTimer::restart() noexcept {
    const qint64 before = t1;
    t1 = nowMs();
    t2 = 0;
    return t1 - before;
}

void QElapsedTimer::invalidate() noexcept { t1 = t2 = kInvalid; }
bool QElapsedTimer::isValid() const noexcept { return t1 != kInvalid || t2 != kInvalid; }
qint64 QElapsedTimer::elapsed() const noexcept { return nowMs() - t1; }
qint64 QElapsedTimer::nsecsElapsed() const noexcept { return elapsed() * 1000000; }

bool QElapsedTimer::hasExpired(qint64 timeout) const noexcept {
    return quint64(elapsed()) > quint64(timeout);
}

qint64 QElapsedTimer::msecsSinceReference() const noexcept { return t1; }
qint64 QElapsedTimer::msecsTo(const QElapsedTimer& other) const noexcept { return other.t1 - t1; }
qint64 QElapsedTimer::secsTo(const QElapsedTimer& other) const noexcept {
    return msecsTo(other) / 1000;
}

bool operator<(const QElapsedTimer& lhs, const QElapsedTimer& rhs) noexcept {
    return lhs.t1 < rhs.t1;
}
