#include "platform/sentry_helper.h"

#include <QtDebug>
#include <typeinfo>

#include "core/log_categories.h"
#include "platform/sentry_client.h"
#include "platform/stack_trace.h"
#include "core/failure.h"

SentryHelper& SentryHelper::instance() {
    static SentryHelper helper;
    return helper;
}

void SentryHelper::setClient(SentryClient* client) {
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
            eventId = _client->captureException(readableTypeName(typeid(error)), failureText(error),
                                                stackTrace);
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
            _client->setUser(user.value(QStringLiteral("id")),
                             user.value(QStringLiteral("username")));
        }
    } catch (...) {
        qCWarning(lcSentry) << "Setting the error-tracking user failed";
    }
}
