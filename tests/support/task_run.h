#pragma once
// A task run to its end on the test's own event loop, keeping its value or its failure. Tests
// wait for tasks only through these: QCoro::waitFor never returns from a task that throws before
// its first suspension.

#include <QEventLoop>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include <QCoroTask>

#include "core/failure.h"

template <class T>
struct TaskRun {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    bool done = false;
    std::optional<Value> value;
    std::exception_ptr error;
    std::optional<QString> failure;  // the failure's text, when it threw
    std::function<void()> onDone;

    // Whether it ended with an exception of that kind.
    template <class Kind>
    bool failedAs() const {
        if (!error) return false;
        try {
            std::rethrow_exception(error);
        } catch (const Kind&) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

namespace task_run_detail {
template <class T, class... Keep>
QCoro::Task<void> runInto(QCoro::Task<T> task, std::shared_ptr<TaskRun<T>> run,
                          [[maybe_unused]] Keep... keep) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            run->value.emplace();
        } else {
            run->value = co_await std::move(task);
        }
    } catch (const std::exception& e) {
        run->error = std::current_exception();
        run->failure = failureText(e);
    } catch (...) {
        run->error = std::current_exception();
        run->failure = QStringLiteral("not a std::exception");
    }
    run->done = true;
    if (run->onDone) run->onDone();
}
}  // namespace task_run_detail

// Starts the task (it runs up to its first suspension at once) and lets the test's loop carry it
// on; `keep` stays alive until it ends, as the controller behind a button press does.
template <class T, class... Keep>
std::shared_ptr<TaskRun<T>> runTask(QCoro::Task<T> task, Keep... keep) {
    auto run = std::make_shared<TaskRun<T>>();
    task_run_detail::runInto<T>(std::move(task), run, std::move(keep)...);
    return run;
}

// Runs the task to its end in a nested event loop and gives what it left.
template <class T>
std::shared_ptr<TaskRun<T>> runToEnd(QCoro::Task<T> task) {
    const std::shared_ptr<TaskRun<T>> run = runTask(std::move(task));
    if (!run->done) {
        QEventLoop loop;
        run->onDone = [&loop] {
            loop.quit();
        };
        loop.exec();
        run->onDone = nullptr;
    }
    return run;
}

// The task's value, its failure rethrown.
template <class T>
T await(QCoro::Task<T> task) {
    const std::shared_ptr<TaskRun<T>> run = runToEnd(std::move(task));
    if (run->error) std::rethrow_exception(run->error);
    if constexpr (!std::is_void_v<T>) return std::move(*run->value);
}

// The text the task failed with; empty when it did not fail.
template <class T>
QString failureOf(QCoro::Task<T> task) {
    return runToEnd(std::move(task))->failure.value_or(QString());
}

template <class Kind, class T>
bool failsAs(QCoro::Task<T> task) {
    return runToEnd(std::move(task))->template failedAs<Kind>();
}
