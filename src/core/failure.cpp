#include "core/failure.h"

#include <atomic>

namespace {
std::atomic<raise_site::Capture> installedCapture{nullptr};

// The caller's return address, where the compiler can name it.
#if defined(__GNUC__)
#define VARO_RETURN_ADDRESS() __builtin_return_address(0)
#else
#define VARO_RETURN_ADDRESS() nullptr
#endif
}  // namespace

void raise_site::install(Capture capture) {
    installedCapture.store(capture);
}

QList<quintptr> raise_site::capture(const void* raiser) {
    const Capture capture = installedCapture.load();
    return capture ? capture(raiser) : QList<quintptr>{};
}

// Out of line and never inlined, so that the return address is the raising code's.
[[gnu::noinline]] Failure::Failure(QString text)
    : _text(std::move(text)),
      _utf8(_text.toStdString()),
      _raisedAt(raise_site::capture(VARO_RETURN_ADDRESS())) {}

[[gnu::noinline]] Failure::Failure(QString text, FailedExchange exchange)
    : _text(std::move(text)),
      _utf8(_text.toStdString()),
      _exchange(std::move(exchange)),
      _raisedAt(raise_site::capture(VARO_RETURN_ADDRESS())) {}
