/*
 * Passes caught and escaped failures, breadcrumbs, the user and tags to a replaceable client
 * through one process-wide object. The reporting methods test the client first and swallow what is
 * thrown while they work, leaving a log warning, so a report adds no second failure. Both failure
 * paths fill the same exception record; the one for escaped failures also marks it unhandled.
 */
#include "platform/sentry_helper.h"

#include <QtDebug>
#include <typeinfo>

#include "core/async.h"
#include "core/failure.h"
#include "core/log_categories.h"
#include "platform/sentry_client.h"
#include "platform/stack_trace.h"

SentryHelper& SentryHelper::instance() {
    static SentryHelper helper;
    return helper;
}

SentryHelper::SentryHelper() {
    // Installed by the first instance() call, so an escape before that does not come here.
    async::setEscapeHandler([](const std::exception* error, const char* what) {
        SentryHelper::instance().reportEscaped(error, what);
    });
}

void SentryHelper::setClient(SentryClient* client) {
    // The QPointer turns null when the client is destroyed, so later calls find no client rather
    // than a dangling pointer.
    _client = client;
}

SentryClient* SentryHelper::client() const {
    return _client;
}

// Arguments are used before the first suspension point only (there is none), so taking them by
// reference is safe even for callers that do not await.
QCoro::Task<std::optional<QString>> SentryHelper::sendError(const std::exception& error,
                                                            const StackTrace& stackTrace) {
    std::optional<QString> eventId;
    try {
        if (_client) {
            SentryException exception;
            // typeid on a polymorphic reference gives the dynamic type: a Failure passed as
            // std::exception is still named Failure.
            exception.type = readableTypeName(typeid(error));
            exception.value = failureText(error);
            exception.trace = stackTrace;
            if (auto* failure = dynamic_cast<const Failure*>(&error))
                exception.exchange = failure->exchange();
            eventId = _client->capture(exception);
        }
    } catch (const std::exception& e) {
        qCWarning(lcSentry).noquote() << "Error report failed:" << failureText(e);
        eventId.reset();
    } catch (...) {
        qCWarning(lcSentry) << "Error report failed";
        eventId.reset();
    }
    co_return eventId;
}

QCoro::Task<void> SentryHelper::addBreadrumb(QString message) {
    try {
        if (_client) _client->addBreadcrumb(message);
    } catch (...) {
        qCWarning(lcSentry) << "Breadcrumb failed";
    }
    co_return;
}

void SentryHelper::loadUser(const QMap<QString, QString>& user) {
    try {
        if (_client) {
            // A missing key gives an empty string, so an empty map sends two empty strings.
            _client->setUser(user.value(QStringLiteral("id")),
                             user.value(QStringLiteral("username")));
        }
    } catch (...) {
        qCWarning(lcSentry) << "Setting the error-tracking user failed";
    }
}

void SentryHelper::setTag(const QString& key, const QString& value) {
    try {
        if (_client) _client->setTag(key, value);
    } catch (...) {
        qCWarning(lcSentry) << "Setting an error-tracking tag failed";
    }
}

void SentryHelper::reportEscaped(const std::exception* error, const char* what) {
    try {
        if (!_client) return;
        SentryException exception;
        exception.type = error ? readableTypeName(typeid(*error)) : QStringLiteral("unknown");
        // A null error with `what` "sync" gives "sync failed: unknown error".
        exception.value = QString::fromUtf8(what) + QStringLiteral(" failed: ") +
                          (error ? failureText(*error) : QStringLiteral("unknown error"));
        // The 1 leaves out this function's own frame; it changes nothing for a Failure that
        // recorded where it was raised.
        exception.trace = error ? StackTrace::of(*error, 1) : StackTrace::current(1);
        exception.mechanism = QStringLiteral("async_task");
        exception.handled = false;
        // Casting a null `error` gives null, so this needs no check of its own.
        if (auto* failure = dynamic_cast<const Failure*>(error))
            exception.exchange = failure->exchange();
        _client->capture(exception);
    } catch (...) {
        qCWarning(lcSentry) << "Reporting an escaped failure failed";
    }
}
