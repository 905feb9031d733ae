// How StackTrace walks and names a stack on Linux: glibc's backtrace() and
// backtrace_symbols().

#include <execinfo.h>

#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/failure.h"
#include "platform/stack_trace.h"

namespace {

// glibc writes "module(symbol+0xoffset) [0xaddress]"; the symbol is missing for code that is not
// exported, which is most of an executable built without -rdynamic.
StackFrame parseSymbolLine(const char* line, void* address) {
    StackFrame frame;
    frame.address = reinterpret_cast<quintptr>(address);
    const QByteArray text(line);
    const qsizetype open = text.indexOf('(');
    const qsizetype close = open < 0 ? -1 : text.indexOf(')', open);
    QByteArray module = open < 0 ? text.left(text.indexOf(" [")) : text.left(open);
    // Only the file name: full paths would carry the user's home folder into reports.
    frame.module = QFileInfo(QString::fromLocal8Bit(module.trimmed())).fileName();
    if (close > open) {
        QByteArray symbol = text.mid(open + 1, close - open - 1);
        const qsizetype plus = symbol.lastIndexOf('+');
        if (plus >= 0) symbol.truncate(plus);
        frame.function = demangledName(symbol.constData());
    }
    return frame;
}
// The stack from `raiser` outwards. One capture per failure raised; backtrace() itself is cheap
// once its unwinder is loaded.
QList<quintptr> captureRaiseSite(const void* raiser) {
    std::array<void*, StackTrace::maxFrames + 16> addresses{};
    const int count = backtrace(addresses.data(), int(addresses.size()));
    int first = 0;
    while (first < count && addresses[size_t(first)] != raiser) ++first;
    if (first == count) first = 0;  // not found: keep all rather than nothing
    QList<quintptr> result;
    result.reserve(count - first);
    for (int i = first; i < count; ++i)
        result.append(reinterpret_cast<quintptr>(addresses[size_t(i)]));
    return result;
}

// Every Failure raised from now on keeps where it was raised.
[[maybe_unused]] const bool raiseSitesKept = (raise_site::install(&captureRaiseSite), true);
}  // namespace

// Never inlined, so that its own frame is always the one to leave out.
[[gnu::noinline]] StackTrace StackTrace::current(int skip) {
    StackTrace trace;
    skip = std::clamp(skip, 0, 1000);
    // One spare slot for a sanitizer's interceptor frame.
    std::vector<void*> addresses(static_cast<size_t>(maxFrames + 2 + skip));
    const int count = backtrace(addresses.data(), static_cast<int>(addresses.size()));
    char** symbols = backtrace_symbols(addresses.data(), count);
    // A sanitizer build puts its own backtrace interceptor in front of this function's frame.
    int own = 0;
    while (symbols != nullptr && own < count - 1 &&
           (std::strstr(symbols[own], "libasan") || std::strstr(symbols[own], "__interceptor")))
        ++own;
    const int first = 1 + own + skip;
    const int last = std::min(count - 1, first + maxFrames - 1);
    for (int i = last; i >= first; --i) {
        if (symbols != nullptr) {
            trace._frames.append(parseSymbolLine(symbols[i], addresses[static_cast<size_t>(i)]));
        } else {
            trace._frames.append({{}, {}, reinterpret_cast<quintptr>(addresses[size_t(i)])});
        }
    }
    std::free(symbols);
    return trace;
}

StackTrace StackTrace::fromAddresses(const QList<quintptr>& innermostFirst) {
    QList<StackFrame> frames;
    const qsizetype count = std::min<qsizetype>(innermostFirst.size(), maxFrames);
    std::vector<void*> addresses(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i)
        addresses[size_t(i)] = reinterpret_cast<void*>(innermostFirst[i]);
    char** symbols = count > 0 ? backtrace_symbols(addresses.data(), int(count)) : nullptr;
    for (qsizetype i = count - 1; i >= 0; --i) {
        if (symbols != nullptr)
            frames.append(parseSymbolLine(symbols[i], addresses[size_t(i)]));
        else
            frames.append({{}, {}, innermostFirst[i]});
    }
    std::free(symbols);
    return StackTrace(std::move(frames));
}

