// The crash handler on Windows: the Win32 core's unhandled-exception filter and terminate
// handler, which write the record the Linux handler writes. A Failure that ends the process
// gives the frames where it was raised.

#include <QDir>
#include <algorithm>

#include "core/failure.h"
#include "platform/crash_handler.h"
#include "platform/windows/win32/crash_filter.h"

namespace {

std::size_t raisedAt(const std::exception& error, std::uintptr_t* frames, std::size_t max) {
    const auto* failure = dynamic_cast<const Failure*>(&error);
    if (!failure) return 0;
    const QList<quintptr>& raised = failure->raisedAt();
    const std::size_t count = std::min(max, std::size_t(raised.size()));
    std::copy_n(raised.cbegin(), count, frames);
    return count;
}

}  // namespace

bool crash_handler::install(const QString& folder) {
    QDir().mkpath(folder);
    win32::crash_filter::Options options;
    options.folder = QDir::toNativeSeparators(QDir(folder).absolutePath()).toStdWString();
    options.homeFolder = QDir::toNativeSeparators(QDir::homePath()).toStdWString();
    options.raiseSite = &raisedAt;
    return win32::crash_filter::install(options);
}

void crash_handler::uninstall() {
    win32::crash_filter::uninstall();
}
