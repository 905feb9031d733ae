// A small program that installs the crash handler and then dies the way its second argument
// names, so that a test can see what the next start makes of the record it leaves.

#include <sys/resource.h>
#include <QByteArray>
#include <QString>
#include <csignal>
#include <cstdlib>

#include "core/failure.h"
#include "platform/crash_handler.h"

namespace {

volatile int* volatile nowhere = nullptr;

[[gnu::noinline]] void throwEscaping() {
    throw Failure(QStringLiteral("escaped from a task"));
}

[[gnu::noinline]] void writeThroughNull() {
    *nowhere = 1;
}

// Out of line, so the trap has a function of its own to be found in, however main is laid out;
// not its first instruction, since a trace looks a frame up one byte before its address.
[[gnu::noinline]] void executeIllegalInstruction() {
    asm volatile("nop");
    __builtin_trap();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    // The record is what is tested; a core dump would only litter the build folder.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (!crash_handler::install(QString::fromLocal8Bit(argv[1]))) return 3;
    const QByteArray how(argv[2]);
    if (how == "segv") writeThroughNull();
    if (how == "abort") std::abort();
    if (how == "ill") executeIllegalInstruction();
    if (how == "fpe") std::raise(SIGFPE);
    if (how == "bus") std::raise(SIGBUS);
    if (how == "terminate") throwEscaping();
    return 0;
}
