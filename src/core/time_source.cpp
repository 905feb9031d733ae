/*
 * Builds every wait on createTimer(), so sleep() and singleShot() follow whichever clock a
 * subclass supplies; the system one wraps QTimer.
 */
#include "core/time_source.h"

#include <QTimer>

#include <QCoroSignal>

namespace {

class SystemTimer final : public Timer {
public:
    SystemTimer() {
        _timer.setTimerType(Qt::CoarseTimer);
        connect(&_timer, &QTimer::timeout, this, &Timer::timeout);
    }
    void start(std::chrono::milliseconds interval) override { _timer.start(interval); }
    void stop() override { _timer.stop(); }
    bool isActive() const override { return _timer.isActive(); }
    void setSingleShot(bool singleShot) override { _timer.setSingleShot(singleShot); }

private:
    QTimer _timer;
};

}  // namespace

QCoro::Task<void> TimeSource::sleep(std::chrono::milliseconds interval) {
    if (interval.count() <= 0) co_return;
    std::unique_ptr<Timer> timer = createTimer();
    timer->setSingleShot(true);
    timer->start(interval);
    // The coroutine's frame owns the timer, which therefore lives until the timeout resumes the
    // wait.
    co_await qCoro(timer.get(), &Timer::timeout);
}

void TimeSource::singleShot(std::chrono::milliseconds interval, QObject* context,
                            std::function<void()> action) {
    // Ownership passes from the unique_ptr to this object as parent. The handler frees the timer
    // once it fires, through deleteLater() because the timer is still emitting its signal then.
    Timer* timer = createTimer().release();
    timer->setParent(this);
    timer->setSingleShot(true);
    QPointer<QObject> guard(context);
    connect(timer, &Timer::timeout, this, [timer, guard, action = std::move(action)] {
        timer->deleteLater();
        if (guard) action();
    });
    timer->start(interval);
}

QDateTime SystemTimeSource::now() const { return QDateTime::currentDateTime(); }

std::unique_ptr<Timer> SystemTimeSource::createTimer() { return std::make_unique<SystemTimer>(); }
