#pragma once
// A clock that only moves when told to: tests advance it through minutes in microseconds.

#include "core/time_source.h"

#include <QList>

class ManualTimeSource final : public TimeSource {
    Q_OBJECT
public:
    explicit ManualTimeSource(QDateTime start = QDateTime(QDate(2026, 12, 15), QTime(10, 0)),
                              QObject* parent = nullptr);
    ~ManualTimeSource() override;

    QDateTime now() const override { return _now; }
    std::unique_ptr<Timer> createTimer() override;

    // Moves the clock forward, firing every timer that falls due on the way, in order, and
    // delivering the events those timers post.
    void advance(std::chrono::milliseconds interval);
    void setNow(const QDateTime& now) { _now = now; }
    int activeTimerCount() const;

private:
    friend class ManualTimer;
    QDateTime _now;
    QList<class ManualTimer*> _timers;
    quint64 _sequence = 0;
};
