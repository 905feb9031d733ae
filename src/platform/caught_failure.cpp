#include "platform/caught_failure.h"

#include "core/console.h"
#include "core/failure.h"
#include "platform/sentry_helper.h"

// Never inlined, so that leaving out one frame leaves out exactly this one: without a raise site
// the report shows the stack of the handler that caught the failure.
[[gnu::noinline]] void CaughtFailure::take(const std::exception& error) {
    _text = failureText(error);
    _stackTrace = StackTrace::of(error, 1);
    // sendError takes all it needs before it first waits, so the exception may end right after.
    _report.emplace(_sentryHelper->sendError(error, _stackTrace));
}

QCoro::Task<void> CaughtFailure::report(QString consoleText) {
    if (_report) co_await std::move(*_report);
    _report.reset();
    if (!consoleText.isEmpty()) consoleLine(consoleText);
}
