/*
 * Runs timers on a clock that stands still until advance moves it. Each timer registers itself
 * with the clock, and start stamps it with a due time and a sequence number. advance repeatedly
 * picks the earliest due timer up to its target, sets the clock to that moment, fires it and
 * delivers posted events, so a timer started by a slot can still fire in the same call.
 */
#include "manual_time_source.h"

#include <QCoreApplication>
#include <algorithm>

class ManualTimer final : public Timer {
public:
    explicit ManualTimer(ManualTimeSource* clock) : _clock(clock) { _clock->_timers.append(this); }
    ~ManualTimer() override {
        if (_clock) _clock->_timers.removeOne(this);
    }

    void start(std::chrono::milliseconds interval) override {
        if (!_clock) return;
        _interval = interval;
        _due = _clock->_now.addMSecs(interval.count());
        _order = ++_clock->_sequence;
        _active = true;
    }
    void stop() override { _active = false; }
    bool isActive() const override { return _active; }
    void setSingleShot(bool singleShot) override { _singleShot = singleShot; }

    void fire() {
        if (_singleShot) {
            _active = false;
        } else {
            // At least 1 ms is added, since a repeating timer with interval 0 would stay due and
            // keep advance looping forever.
            _due = _due.addMSecs(std::max<qint64>(1, _interval.count()));
            _order = ++_clock->_sequence;
        }
        Q_EMIT timeout();
    }

    ManualTimeSource* _clock;
    std::chrono::milliseconds _interval{0};
    QDateTime _due;
    quint64 _order = 0;
    bool _active = false;
    bool _singleShot = false;
};

ManualTimeSource::ManualTimeSource(QDateTime start, QObject* parent)
    : TimeSource(parent), _now(std::move(start)) {}

ManualTimeSource::~ManualTimeSource() {
    // Callers own the timers and may keep them longer than the clock; with a null clock, start
    // does nothing and the destructor skips deregistration.
    for (ManualTimer* timer : std::as_const(_timers)) timer->_clock = nullptr;
}

std::unique_ptr<Timer> ManualTimeSource::createTimer() {
    return std::make_unique<ManualTimer>(this);
}

int ManualTimeSource::activeTimerCount() const {
    return int(std::count_if(_timers.begin(), _timers.end(),
                             [](const ManualTimer* t) { return t->_active; }));
}

void ManualTimeSource::advance(std::chrono::milliseconds interval) {
    const QDateTime target = _now.addMSecs(interval.count());
    QCoreApplication::processEvents();
    for (;;) {
        ManualTimer* next = nullptr;
        for (ManualTimer* timer : std::as_const(_timers)) {
            if (!timer->_active || timer->_due > target) continue;
            // Equal due times fire in the order they were started or last re-armed. A repeating
            // 400 ms timer advanced by 1 s fires at 400 and 800, then the clock stops at 1000.
            if (!next || timer->_due < next->_due ||
                (timer->_due == next->_due && timer->_order < next->_order))
                next = timer;
        }
        if (!next) break;
        _now = std::max(_now, next->_due);
        next->fire();
        QCoreApplication::processEvents();
    }
    _now = target;
    QCoreApplication::processEvents();
}
