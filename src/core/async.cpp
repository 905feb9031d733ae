/*
 * Reports failures that nobody awaited: first a console line, then the handler, if one is set.
 */
#include "core/async.h"

#include <atomic>

#include "core/log_categories.h"

namespace {
std::atomic<async::EscapeHandler> escapeHandler{nullptr};
}

void async::setEscapeHandler(EscapeHandler handler) {
    escapeHandler.store(handler);
}

namespace async::detail {

void escaped(const char* what, const std::exception* error) {
    qCWarning(lcAgent).noquote() << what << "failed:"
                                 << (error ? failureText(*error) : QStringLiteral("unknown error"));
    // Loaded once, so a handler cleared on another thread cannot turn null between test and call.
    if (const EscapeHandler handler = escapeHandler.load()) handler(error, what);
}

}  // namespace async::detail
