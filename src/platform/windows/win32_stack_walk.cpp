// How StackTrace walks and names a stack on Windows: the unwind tables, through the Win32 core.
// A frame is named by its module only; Sentry names the functions from the debug file.

#include <QFileInfo>
#include <algorithm>
#include <array>
#include <vector>

#include "core/failure.h"
#include "platform/stack_trace.h"
#include "platform/windows/win32/stack_walk.h"

#if defined(_MSC_VER)
#define VARO_NOINLINE __declspec(noinline)
#else
#define VARO_NOINLINE [[gnu::noinline]]
#endif

namespace {

StackFrame frameAt(quintptr address) {
    // Only the file name: full paths would carry the user's profile folder into reports.
    const QString path = QString::fromStdWString(win32::moduleFileAt(address));
    return {{}, QFileInfo(path).fileName(), address};
}

// The stack from `raiser` outwards. One capture per failure raised.
QList<quintptr> captureRaiseSite(const void* raiser) {
    std::array<std::uintptr_t, StackTrace::maxFrames + 12> addresses{};
    const std::size_t count = win32::captureStack(addresses.data(), addresses.size());
    std::size_t first = 0;
    while (first < count && addresses[first] != reinterpret_cast<std::uintptr_t>(raiser)) ++first;
    if (first == count) first = 0;  // not found: keep all rather than nothing
    QList<quintptr> result;
    result.reserve(qsizetype(count - first));
    for (std::size_t i = first; i < count; ++i) result.append(quintptr(addresses[i]));
    return result;
}

// Every Failure raised from now on keeps where it was raised.
[[maybe_unused]] const bool raiseSitesKept = (raise_site::install(&captureRaiseSite), true);

}  // namespace

// Never inlined, so that its own frame is always the one to leave out.
VARO_NOINLINE StackTrace StackTrace::current(int skip) {
    skip = std::clamp(skip, 0, 1000);
    std::vector<std::uintptr_t> addresses(static_cast<std::size_t>(maxFrames));
    // Leaves out its own frame, this one and `skip` more.
    const std::size_t count =
        win32::captureStack(addresses.data(), addresses.size(), std::size_t(skip) + 1);
    QList<StackFrame> frames;
    for (std::size_t i = count; i > 0; --i) frames.append(frameAt(quintptr(addresses[i - 1])));
    return StackTrace(std::move(frames));
}

StackTrace StackTrace::fromAddresses(const QList<quintptr>& innermostFirst) {
    QList<StackFrame> frames;
    const qsizetype count = std::min<qsizetype>(innermostFirst.size(), maxFrames);
    for (qsizetype i = count - 1; i >= 0; --i) frames.append(frameAt(innermostFirst[i]));
    return StackTrace(std::move(frames));
}
