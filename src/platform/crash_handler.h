#pragma once
// Leaves a short record when the process dies of a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) or through std::terminate: signal, thread, raw frame addresses and the loaded images.
// Written with async-signal-safe calls only; the next start reads and reports it.

#include <QString>

namespace crash_handler {

// Records go into `folder` as "crash-<pid>.txt". Installing again moves them to another folder.
// False where the platform has no such handler.
bool install(const QString& folder);
// Puts back the handlers that were there before.
void uninstall();

}  // namespace crash_handler
