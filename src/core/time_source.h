#pragma once
// Every wait of the agent takes its clock and timers from one TimeSource, so that tests can run
// minutes of polling in virtual time.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>

#include <QCoroTask>

// A one-shot or periodic timer; start() (re)arms it for a full interval from the current time.
class Timer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual void setSingleShot(bool singleShot) = 0;

Q_SIGNALS:
    void timeout();
};

class TimeSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QDateTime now() const = 0;  // local time
    virtual std::unique_ptr<Timer> createTimer() = 0;

    // Resumes after the interval; an interval of zero or less resumes at once.
    QCoro::Task<void> sleep(std::chrono::milliseconds interval);

    // Runs action once after the interval unless context is gone by then.
    void singleShot(std::chrono::milliseconds interval, QObject* context,
                    std::function<void()> action);
};

// The program's clock: the system time and QTimer.
class SystemTimeSource final : public TimeSource {
    Q_OBJECT
public:
    using TimeSource::TimeSource;
    QDateTime now() const override;
    std::unique_ptr<Timer> createTimer() override;
};
