#pragma once
// The restartable 60-second poll countdown; its observable value is whether it runs.

#include <QDateTime>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "core/time_source.h"
#include "state/scope.h"

class TimerController : public QObject {
    Q_OBJECT
public:
    explicit TimerController(TimeSource* time);
    ~TimerController() override;

    static constexpr std::chrono::seconds kInterval{60};

    bool state() const { return _state; }
    void start(std::function<void()> action);
    void restart();
    void stop();
    bool isRunning() const;
    std::optional<QDateTime> startTime() const { return _startTime; }
    TimeSource* timeSource() const { return _time; }

Q_SIGNALS:
    void changed();

private:
    void _tick();
    void _setState(bool state);
    TimeSource* _time;
    std::unique_ptr<Timer> _timer;
    std::optional<QDateTime> _startTime;
    std::function<void()> _callback;
    bool _state = false;
};

extern const state::NotifierProvider<TimerController> timerControllerProvider;
// The elapsed fraction of the current poll interval, every 16 ms while anybody watches.
extern const state::StreamProvider<double> checkServerTimerProgressProvider;
