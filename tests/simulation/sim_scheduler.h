#pragma once
// Virtual time for the whole simulated office: one queue of everything that is due, the agent's
// timers and the world's own doings (an answer arriving, a page coming out), fired one at a time
// in order of time and then of scheduling. Each agent process reads it through a clock of its
// own, on a PC clock that may be set apart from true time; a killed process's clock is frozen,
// so nothing it left waiting ever runs again.

#include <QDateTime>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/time_source.h"

class SimScheduler {
public:
    using Action = std::function<void()>;
    struct Key {
        qint64 due = 0;
        quint64 order = 0;
        auto operator<=>(const Key&) const = default;
    };
    // Work of the world itself (the server, the printers); processes have their own numbers.
    static constexpr int kWorld = 0;

    explicit SimScheduler(QDateTime start) : _start(std::move(start)) { _measuring = this; }
    ~SimScheduler() {
        if (_measuring == this) _measuring = nullptr;
    }
    SimScheduler(const SimScheduler&) = delete;
    SimScheduler& operator=(const SimScheduler&) = delete;
    // The scheduler whose true time the executable's elapsed timers read (sim_elapsed_timer.cpp).
    static const SimScheduler* measuring() { return _measuring; }

    // True time: milliseconds since the simulation began, and as a date.
    qint64 now() const { return _now; }
    QDateTime trueTime() const { return _start.addMSecs(_now); }
    QDateTime trueTimeAt(qint64 ms) const { return _start.addMSecs(ms); }
    const QDateTime& start() const { return _start; }

    Key at(qint64 due, int owner, Action action);
    Key after(qint64 delayMs, int owner, Action action) {
        return at(_now + std::max<qint64>(0, delayMs), owner, std::move(action));
    }
    void cancel(const Key& key) { _entries.erase(key); }
    // A process that was killed: whatever it left waiting never happens.
    void dropOwner(int owner);

    std::optional<qint64> nextDue() const;
    // Runs the earliest action due at or before `limit`, the clock moved to its time; false when
    // none is due by then.
    bool fireNext(qint64 limit);
    // Moves the clock to `ms` (never back) without running anything.
    void moveTo(qint64 ms) { _now = std::max(_now, ms); }
    qsizetype pending() const { return qsizetype(_entries.size()); }

private:
    struct Entry {
        int owner = kWorld;
        Action action;
    };
    static inline const SimScheduler* _measuring = nullptr;
    QDateTime _start;
    qint64 _now = 0;
    quint64 _order = 0;
    std::map<Key, Entry> _entries;
};

// One process's clock: the PC's time (true time plus the PC clock's offset) and timers on the
// shared queue.
class SimClock final : public TimeSource {
    Q_OBJECT
public:
    SimClock(SimScheduler& scheduler, int owner, std::function<qint64()> pcOffsetMs);

    QDateTime now() const override { return _scheduler.trueTime().addMSecs(_pcOffsetMs()); }
    std::unique_ptr<Timer> createTimer() override;

    int owner() const { return _owner; }
    // After a kill: no timer of this process is armed again.
    void freeze() { _frozen = true; }
    bool frozen() const { return _frozen; }
    SimScheduler& scheduler() const { return _scheduler; }

private:
    SimScheduler& _scheduler;
    int _owner;
    std::function<qint64()> _pcOffsetMs;
    bool _frozen = false;
};
