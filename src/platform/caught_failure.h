#pragma once
// A failure that a repository catches and answers with an empty result: reported to error
// tracking with the stack where it was raised (or caught, when it kept none), then a console line. A coroutine cannot wait inside
// a catch handler, so the report is taken there, while the exception still lives, and awaited
// once the handler is over.

#include <QString>
#include <exception>
#include <optional>

#include <QCoroTask>

#include "platform/stack_trace.h"

class SentryHelper;

class CaughtFailure {
public:
    explicit CaughtFailure(SentryHelper* sentryHelper) : _sentryHelper(sentryHelper) {}

    // Inside the catch handler: keeps the text and the stack and starts the report.
    void take(const std::exception& error);
    // After the handler: waits for the report, then writes `consoleText` unless it is empty.
    QCoro::Task<void> report(QString consoleText = QString());

    const QString& text() const { return _text; }
    const StackTrace& stackTrace() const { return _stackTrace; }

private:
    SentryHelper* _sentryHelper;
    QString _text;
    StackTrace _stackTrace;
    std::optional<QCoro::Task<std::optional<QString>>> _report;
};
