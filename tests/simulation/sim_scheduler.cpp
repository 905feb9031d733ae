/*
 * Keeps everything due in one ordered map and runs it one action at a time, moving virtual time
 * only forward. A SimTimer turns start() into an entry under its clock's owner number and keeps
 * the key, so stop() or destruction can cancel it. When the entry fires, the timer re-arms if it
 * repeats and then emits timeout.
 */
#include "sim_scheduler.h"

#include <algorithm>

SimScheduler::Key SimScheduler::at(qint64 due, int owner, Action action) {
    // A due time already past becomes now: with the clock at 500, at(300) is queued for 500,
    // behind what was already waiting for 500, because its order number is higher.
    const Key key{std::max(due, _now), ++_order};
    _entries.emplace(key, Entry{owner, std::move(action)});
    return key;
}

void SimScheduler::dropOwner(int owner) {
    std::erase_if(_entries, [owner](const auto& entry) { return entry.second.owner == owner; });
}

std::optional<qint64> SimScheduler::nextDue() const {
    if (_entries.empty()) return std::nullopt;
    return _entries.begin()->first.due;
}

bool SimScheduler::fireNext(qint64 limit) {
    if (_entries.empty()) return false;
    const auto first = _entries.begin();
    if (first->first.due > limit) return false;
    _now = std::max(_now, first->first.due);
    // Taken out of the map before it runs, since the action may itself schedule, cancel or drop
    // entries.
    const Action action = std::move(first->second.action);
    _entries.erase(first);
    action();
    return true;
}

namespace {

class SimTimer final : public Timer {
public:
    explicit SimTimer(SimClock* clock) : _clock(clock) {}
    ~SimTimer() override { _disarm(); }

    void start(std::chrono::milliseconds interval) override {
        _disarm();
        _interval = interval.count();
        _active = true;
        _arm(_clock->scheduler().now() + _interval);
    }
    void stop() override {
        _disarm();
        _active = false;
    }
    bool isActive() const override { return _active; }
    void setSingleShot(bool singleShot) override { _singleShot = singleShot; }

private:
    void _arm(qint64 due) {
        // On a frozen clock start() still makes the timer active, but nothing is queued and it
        // never fires.
        if (_clock->frozen()) return;
        _key = _clock->scheduler().at(due, _clock->owner(), [this] { _fire(); });
    }
    void _disarm() {
        if (_key) _clock->scheduler().cancel(*_key);
        _key.reset();
    }
    void _fire() {
        // The next turn counts from the due time, not from now, so a repeating timer does not
        // drift. The minimum of 1 ms keeps a zero interval from firing endlessly at one instant.
        const qint64 due = _key ? _key->due : _clock->scheduler().now();
        _key.reset();
        if (_singleShot)
            _active = false;
        else
            _arm(due + std::max<qint64>(1, _interval));
        Q_EMIT timeout();
    }

    SimClock* _clock;
    qint64 _interval = 0;
    std::optional<SimScheduler::Key> _key;
    bool _active = false;
    bool _singleShot = false;
};

}  // namespace

SimClock::SimClock(SimScheduler& scheduler, int owner, std::function<qint64()> pcOffsetMs)
    : _scheduler(scheduler), _owner(owner), _pcOffsetMs(std::move(pcOffsetMs)) {}

std::unique_ptr<Timer> SimClock::createTimer() { return std::make_unique<SimTimer>(this); }
