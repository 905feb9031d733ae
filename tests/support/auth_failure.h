#pragma once
// Runs a task that should fail and gives its failure's text, empty when it did not fail. await()
// cannot serve here: QCoro's waitFor keeps a failure inside its own helper and never returns.

#include <QString>
#include <exception>

#include <QCoroTask>

#include "test_app.h"
#include "core/failure.h"

namespace detail {
template <class T>
QCoro::Task<QString> catchFailure(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        co_return failureText(e);
    }
    co_return QString();
}

template <class Kind, class T>
QCoro::Task<bool> catchKind(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (const Kind&) {
        co_return true;
    } catch (...) {
    }
    co_return false;
}
}  // namespace detail

template <class T>
QString failureOf(QCoro::Task<T> task) {
    return await(detail::catchFailure(std::move(task)));
}

// Whether the task failed with an exception of that kind.
template <class Kind, class T>
bool failsAs(QCoro::Task<T> task) {
    return await(detail::catchKind<Kind>(std::move(task)));
}
