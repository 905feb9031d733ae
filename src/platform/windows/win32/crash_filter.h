#pragma once
// Leaves a short record when the process dies of an unhandled exception (an access violation,
// an illegal instruction, a division by zero, ...) or through std::terminate: the faulting thread,
// its frames unwound from the exception's context, and the loaded modules with their CodeView
// identity. The record has the Linux handler's format, so the next start reads and reports it
// the same way. Everything the filter touches is prepared beforehand in static storage.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace win32::crash_filter {

// Where a thrown exception was raised, when it kept that: return addresses, innermost first.
// The agent's own failure type keeps them; the filter knows no such type itself.
using RaiseSite = std::size_t (*)(const std::exception& error, std::uintptr_t* frames,
                                  std::size_t max);

struct Options {
    std::wstring folder;      // records go here as crash-<pid>.txt; made if missing
    std::wstring homeFolder;  // written as "~" in module paths
    RaiseSite raiseSite = nullptr;
};

// Installing again moves the records to another folder. False when the folder is too long.
bool install(const Options& options);
// Puts back the filter and terminate handler that were there before.
void uninstall();

// The POSIX signal a record names for a Windows exception code, as the Linux handler would
// have seen the same fault: an access violation is SIGSEGV (11), an illegal instruction SIGILL
// (4), a division by zero SIGFPE (8), a page that cannot be read in SIGBUS (7); whatever else
// ends the process counts as SIGABRT (6).
int signalFor(std::uint32_t exceptionCode);

}  // namespace win32::crash_filter
