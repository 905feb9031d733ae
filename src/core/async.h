#pragma once
// Small pieces for the asynchronous flows: a time limit around a task, and starting a task
// that nobody awaits without losing its failure.

#include <QDebug>
#include <QObject>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include <QCoroSignal>
#include <QCoroTask>

#include "core/failure.h"
#include "core/time_source.h"

namespace async {

class Latch : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void fired();
};

namespace detail {
template <class T>
struct RaceState {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    Latch latch;
};

template <class T>
QCoro::Task<void> runInto(QCoro::Task<T> task, std::shared_ptr<RaceState<T>> state) {
    try {
        state->value = co_await std::move(task);
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    Q_EMIT state->latch.fired();
}

template <class T>
QCoro::Task<T> awaitLate(std::shared_ptr<RaceState<T>> state) {
    if (state->done) {
        // Ended already: still resumed from the event loop, never inside the caller's own step.
        QMetaObject::invokeMethod(&state->latch, &Latch::fired, Qt::QueuedConnection);
    }
    co_await qCoro(&state->latch, &Latch::fired);
    if (state->error) std::rethrow_exception(state->error);
    co_return std::move(*state->value);
}
}  // namespace detail

// A task that runs on by itself: begun ahead of need, or outliving its time limit.
template <class T>
class Running {
public:
    explicit Running(std::shared_ptr<detail::RaceState<T>> state) : _state(std::move(state)) {}
    // The task's own result once it ends, or its failure. It always resumes from the event loop,
    // so whoever hands a running task on finishes the step it is in first. Await it once.
    QCoro::Task<T> result() const { return detail::awaitLate<T>(_state); }
    // Its result once it has ended with one; nothing while it runs or after a failure. A look,
    // not the await: result() still gives it.
    const T* peek() const {
        return _state->done && !_state->error && _state->value ? &*_state->value : nullptr;
    }

private:
    std::shared_ptr<detail::RaceState<T>> _state;
};

template <class T>
struct TimeLimited {
    std::optional<T> value;             // the result within the limit
    std::optional<Running<T>> overrun;  // otherwise: the task, still running
};

// Starts `task` now, for its result to be awaited later. Its failure waits there too.
template <class T>
Running<T> startNow(QCoro::Task<T> task) {
    auto state = std::make_shared<detail::RaceState<T>>();
    detail::runInto<T>(std::move(task), state);
    return Running<T>(state);
}

// Like withTimeout, but a task that outlives `limit` is handed back to be followed further.
template <class T>
QCoro::Task<TimeLimited<T>> withTimeoutOrOverrun(TimeSource& time, QCoro::Task<T> task,
                                                 std::chrono::milliseconds limit) {
    auto state = std::make_shared<detail::RaceState<T>>();
    detail::runInto<T>(std::move(task), state);
    if (!state->done) {
        std::unique_ptr<Timer> timer = time.createTimer();
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &Timer::timeout, &state->latch, &Latch::fired);
        timer->start(limit);
        co_await qCoro(&state->latch, &Latch::fired);
    }
    TimeLimited<T> outcome;
    if (!state->done) {
        outcome.overrun.emplace(state);
        co_return outcome;
    }
    if (state->error) std::rethrow_exception(state->error);
    outcome.value = std::move(state->value);
    co_return outcome;
}

// The task's result, or nullopt when `limit` passes first on `time`. The task itself runs on
// to its end unobserved; its failure within the limit is rethrown.
template <class T>
QCoro::Task<std::optional<T>> withTimeout(TimeSource& time, QCoro::Task<T> task,
                                          std::chrono::milliseconds limit) {
    TimeLimited<T> outcome = co_await withTimeoutOrOverrun(time, std::move(task), limit);
    co_return std::move(outcome.value);
}

// Told once about each failure that escaped a task nobody awaited (`error` is null for an
// exception that is no std::exception), after its console line.
using EscapeHandler = void (*)(const std::exception* error, const char* what);
void setEscapeHandler(EscapeHandler handler);

namespace detail {
// Out of line: the logging macro's local type may not live in a coroutine frame of a header.
void escaped(const char* what, const std::exception* error);

inline QCoro::Task<void> guard(QCoro::Task<void> task, const char* what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        escaped(what, &e);
    } catch (...) {
        escaped(what, nullptr);
    }
}
}  // namespace detail

// Starts `task` without awaiting it; a failure is written to the console and handed to the
// escape handler, never lost silently.
inline void spawn(QCoro::Task<void> task, const char* what = "background task") {
    detail::guard(std::move(task), what);
}

// Runs `work(*owner)` and keeps `owner` alive until it ends: a cell may let go of its controller
// or service while that object's own coroutine is still running.
template <class T, class Work>
QCoro::Task<void> runHeld(std::shared_ptr<T> owner, Work work) {
    co_await work(*owner);
}

// Starts runHeld like spawn: nobody awaits it, and a failure goes to the console.
template <class T, class Work>
void spawnHeld(std::shared_ptr<T> owner, Work work, const char* what = "background task") {
    spawn(runHeld(std::move(owner), std::move(work)), what);
}

}  // namespace async
