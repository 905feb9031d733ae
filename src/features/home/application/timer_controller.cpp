/*
 * Runs a one-shot countdown that calls an action at its end, and turns the elapsed part into a
 * stream of fractions for views. Nothing here starts a second round by itself: the action or
 * another caller must call start or restart. The progress source shares ownership of the
 * controller and asks it for the start time and running state on each tick, so it follows a
 * restart without being told.
 */
#include "features/home/application/timer_controller.h"

#include <algorithm>

#include "platform/app_services.h"

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kProgressTick = 16ms;

// Ticks only while a view listens: a hidden window costs no timer at all.
class ProgressSource final : public state::StreamSource<double> {
public:
    explicit ProgressSource(std::shared_ptr<TimerController> timer)
        : _timerController(std::move(timer)) {}

    void setListening(bool listening) override {
        if (!listening) {
            _ticker.reset();
            return;
        }
        if (_ticker) return;
        _ticker = _timerController->timeSource()->createTimer();
        _ticker->setSingleShot(false);
        connect(_ticker.get(), &Timer::timeout, this, [this] { _emit(); });
        _ticker->start(kProgressTick);
    }

private:
    double _progress() const {
        const std::optional<QDateTime> start = _timerController->startTime();
        if (!_timerController->isRunning() || !start) return 0.0;
        const qint64 elapsed = start->msecsTo(_timerController->timeSource()->now());
        const double interval =
            double(std::chrono::milliseconds(TimerController::kInterval).count());
        // Thirty seconds in, 30000 / 60000 gives 0.5. The clamp keeps the value in range when the
        // clock is set back or the timeout comes late.
        return std::clamp(double(elapsed) / interval, 0.0, 1.0);
    }

    // An unchanged value is not sent again, so a stopped countdown repaints nothing.
    void _emit() {
        const double progress = _progress();
        if (_last && *_last == progress) return;
        _last = progress;
        emitValue(state::AsyncValue<double>::data(progress));
    }

    std::shared_ptr<TimerController> _timerController;
    std::unique_ptr<Timer> _ticker;
    std::optional<double> _last;
};

}  // namespace

const state::NotifierProvider<TimerController> timerControllerProvider{
    "timerControllerProvider", [](state::Ref& ref) {
        return std::make_shared<TimerController>(ref.services().time);
    }};

const state::StreamProvider<double> checkServerTimerProgressProvider{
    "checkServerTimerProgressProvider", [](state::Ref& ref) {
        return std::make_unique<ProgressSource>(ref.read(timerControllerProvider));
    }};

TimerController::TimerController(TimeSource* time) : _time(time) {}

TimerController::~TimerController() {
    if (_timer) _timer->stop();
}

void TimerController::start(std::function<void()> action) {
    _startTime = _time->now();
    _callback = std::move(action);
    if (_timer) {
        // Start may run from the old countdown's own tick, so it goes once that is over.
        _timer->stop();
        _timer.release()->deleteLater();
    }
    _timer = _time->createTimer();
    _timer->setSingleShot(true);
    connect(_timer.get(), &Timer::timeout, this, &TimerController::_tick);
    _timer->start(kInterval);
    _setState(true);
}

void TimerController::restart() {
    // Before the first start there is neither timer nor action, so nothing happens. Later, this
    // also revives a stopped or expired countdown, with the same action.
    if (!_timer) return;
    _timer->start(kInterval);
    _startTime = _time->now();
    _setState(true);
}

void TimerController::stop() {
    if (_timer) _timer->stop();
    _setState(false);
}

bool TimerController::isRunning() const {
    return _timer && _timer->isActive();
}

void TimerController::_tick() {
    // Cleared before the action runs: an action that starts the countdown again sets the state to
    // true, and clearing it afterwards would hide a running timer.
    _setState(false);
    // A copy: the action may start the countdown anew and with it replace the callback.
    if (std::function<void()> callback = _callback) callback();
}

void TimerController::_setState(bool state) {
    // Restarting a running countdown moves its start time but emits nothing, because the state was
    // already true.
    if (_state == state) return;
    _state = state;
    Q_EMIT changed();
}
