#include "core/console.h"

#include <cstdio>

namespace {
ConsoleCapture* currentCapture = nullptr;
}

void consoleLine(const QLoggingCategory& category, const QString& line) {
    if (!category.isInfoEnabled()) return;
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    // Flushed at once so the lines interleave with other output in the order they happened.
    std::fflush(stdout);
    for (ConsoleCapture* capture = currentCapture; capture; capture = capture->_outer)
        capture->_lines.append(line);
}

ConsoleCapture::ConsoleCapture() : _outer(currentCapture) {
    currentCapture = this;
}

ConsoleCapture::~ConsoleCapture() {
    if (currentCapture == this) currentCapture = _outer;
}
