#pragma once
// The one way the rest of the agent reports failures and leaves breadcrumbs: it hands them to
// the error-tracking client that the application scope gives it, and to nothing when it has none.

#include <QMap>
#include <QPointer>
#include <QString>
#include <exception>
#include <optional>

#include <QCoroTask>

#include "platform/sentry_client.h"
#include "platform/stack_trace.h"

class SentryHelper {
public:
    static SentryHelper& instance();

    // Not owned; reporting is off while none is set or after it is destroyed.
    void setClient(SentryClient* client);
    SentryClient* client() const;

    // The event id, or nothing when reporting is off or failed: a report never fails its caller.
    // The error and trace are read before the task first waits, so they may die right after the
    // call, as a caught exception does when its catch block ends.
    QCoro::Task<std::optional<QString>> sendError(const std::exception& error,
                                                  const StackTrace& stackTrace);
    // Done by the time it returns, so callers may leave it unawaited.
    QCoro::Task<void> addBreadrumb(QString message);
    // Takes "id" and "username" of the signed-in user for every later report.
    void loadUser(const QMap<QString, QString>& user);
    // A tag on every later report; an empty value removes it.
    void setTag(const QString& key, const QString& value);
    // A failure that escaped a task nobody awaited: reported as unhandled. Null `error`: an
    // exception that is no std::exception.
    void reportEscaped(const std::exception* error, const char* what);

private:
    SentryHelper();
    QPointer<SentryClient> _client;
};
