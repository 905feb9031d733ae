// The crash handler on Linux: sigaction for the fatal signals, backtrace() for the frames.

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <atomic>
#include <cstring>
#include <ctime>
#include <exception>

#include "core/failure.h"
#include "platform/crash_handler.h"
#include "platform/loaded_images.h"
#include "platform/private_files.h"

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;

// Everything the handler touches is prepared beforehand in static storage: no allocation, no
// lock and no Qt in the handler.
char folderPath[4096];
char imageLines[64 * 1024];
size_t imageLinesSize = 0;
char record[16 * 1024];
size_t recordSize = 0;
void* frames[kMaxFrames];
char altStack[64 * 1024];
struct sigaction previous[32];
std::terminate_handler previousTerminate = nullptr;
std::atomic<bool> installed{false};
std::atomic<int> entered{0};
std::atomic<bool> recordDone{false};

// Another thread that crashes meanwhile waits a moment for the record, instead of ending the
// process half-way through it.
void awaitRecord() {
    for (int i = 0; i < 100 && !recordDone.load(); ++i) {
        const timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

void put(const char* text) {
    for (; *text != '\0' && recordSize < sizeof record; ++text) record[recordSize++] = *text;
}

void putBytes(const char* text, size_t size) {
    for (size_t i = 0; i < size && recordSize < sizeof record; ++i) {
        // One line per field: a line break inside a value would end it.
        const char c = text[i];
        record[recordSize++] = (c == '\n' || c == '\r') ? ' ' : c;
    }
}

void putUnsigned(unsigned long long value, unsigned base) {
    char digits[24];
    int count = 0;
    do {
        const unsigned digit = unsigned(value % base);
        digits[count++] = char(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value != 0 && count < int(sizeof digits));
    while (count > 0 && recordSize < sizeof record) record[recordSize++] = digits[--count];
}

void putFrame(const void* address) {
    put("frame ");
    putUnsigned(reinterpret_cast<quintptr>(address), 16);
    put("\n");
}

void beginRecord(const char* mechanism) {
    recordSize = 0;
    put("varo-crash 1\nmechanism ");
    put(mechanism);
    put("\nthread ");
    putUnsigned(static_cast<unsigned long long>(syscall(SYS_gettid)), 10);
    put("\ntime ");
    putUnsigned(static_cast<unsigned long long>(time(nullptr)), 10);
    put("\n");
}

// Appends the images and writes the record next to the others.
void finishRecord() {
    for (size_t i = 0; i < imageLinesSize && recordSize < sizeof record; ++i)
        record[recordSize++] = imageLines[i];
    put("end\n");

    char path[sizeof folderPath + 64];
    size_t length = 0;
    for (const char* at = folderPath; *at != '\0'; ++at) path[length++] = *at;
    const char prefix[] = "/crash-";
    for (const char c : prefix)
        if (c != '\0') path[length++] = c;
    char digits[24];
    int count = 0;
    for (long pid = getpid(); pid > 0 && count < 20; pid /= 10)
        digits[count++] = char('0' + pid % 10);
    while (count > 0) path[length++] = digits[--count];
    for (const char c : ".txt") path[length++] = c;  // copies the final NUL too

    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t written = 0;
    while (written < recordSize) {
        const ssize_t n = write(fd, record + written, recordSize - written);
        if (n <= 0) break;
        written += size_t(n);
    }
    close(fd);
}

quintptr faultingAddress(void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    if (uc == nullptr) return 0;
#if defined(__x86_64__)
    return quintptr(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return quintptr(uc->uc_mcontext.pc);
#else
    return 0;
#endif
}

void onSignal(int number, siginfo_t*, void* context) {
    if (entered.fetch_add(1) == 0) {
        beginRecord("signalhandler");
        put("signal ");
        putUnsigned(unsigned(number), 10);
        put("\n");
        // The handler's own frames and the kernel's trampoline come first: start at the fault.
        const int count = backtrace(frames, kMaxFrames);
        const quintptr pc = faultingAddress(context);
        int first = 0;
        while (first < count && reinterpret_cast<quintptr>(frames[first]) != pc) ++first;
        if (first == count) {
            first = 0;
            if (pc != 0) putFrame(reinterpret_cast<void*>(pc));
        }
        for (int i = first; i < count; ++i) putFrame(frames[i]);
        finishRecord();
        recordDone.store(true);
    } else {
        awaitRecord();
    }
    // The handler that was there before (a sanitizer's, or the default) ends the process.
    if (number > 0 && number < 32) sigaction(number, &previous[number], nullptr);
    raise(number);
}

void onTerminate() {
    if (entered.fetch_add(1) == 0) {
        beginRecord("terminate");
        bool framed = false;
        if (std::type_info* type = abi::__cxa_current_exception_type()) {
            put("type ");
            put(type->name());
            put("\n");
            try {
                throw;
            } catch (const std::exception& e) {
                put("value ");
                const char* what = e.what();
                putBytes(what, std::min<size_t>(std::strlen(what), 1024));
                put("\n");
                // A Failure knows where it was raised, which says more than where it escaped.
                if (auto* failure = dynamic_cast<const Failure*>(&e)) {
                    for (const quintptr address : failure->raisedAt())
                        putFrame(reinterpret_cast<void*>(address));
                    framed = !failure->raisedAt().isEmpty();
                }
            } catch (...) {
            }
        }
        if (!framed) {
            const int count = backtrace(frames, kMaxFrames);
            for (int i = 0; i < count; ++i) putFrame(frames[i]);
        }
        finishRecord();
        recordDone.store(true);
    } else {
        awaitRecord();
    }
    // abort() raises SIGABRT, which must not write a second record.
    signal(SIGABRT, SIG_DFL);
    std::abort();
}

void snapshotImages() {
    imageLinesSize = 0;
    const auto add = [](const QByteArray& bytes) {
        if (imageLinesSize + size_t(bytes.size()) > sizeof imageLines) return;
        std::memcpy(imageLines + imageLinesSize, bytes.constData(), size_t(bytes.size()));
        imageLinesSize += size_t(bytes.size());
    };
    for (const LoadedImage& image : loadedImages()) {
        add("image " + QByteArray::number(qulonglong(image.address), 16) + ' ' +
            QByteArray::number(qulonglong(image.size), 16) + ' ' + (image.isProgram ? "1 " : "0 ") +
            (image.buildId.isEmpty() ? QByteArray("-") : image.buildId.toHex()) + ' ' +
            image.codeFile.toUtf8() + '\n');
    }
}

}  // namespace

bool crash_handler::install(const QString& folder) {
    const QByteArray path = QFile::encodeName(QDir(folder).absolutePath());
    if (path.size() + 1 > qsizetype(sizeof folderPath)) return false;
    private_files::makeFolder(folder);
    std::memcpy(folderPath, path.constData(), size_t(path.size()) + 1);
    snapshotImages();
    if (installed.exchange(true)) return true;

    // backtrace() loads its unwinder on first use, which must not happen inside the handler.
    void* warmUp[2];
    backtrace(warmUp, 2);

    stack_t stack{};
    stack.ss_sp = altStack;
    stack.ss_size = sizeof altStack;
    sigaltstack(&stack, nullptr);  // a stack overflow leaves no room for the handler otherwise

    struct sigaction action {};
    action.sa_sigaction = &onSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) sigaction(signal, &action, &previous[signal]);
    previousTerminate = std::set_terminate(&onTerminate);
    return true;
}

void crash_handler::uninstall() {
    if (!installed.exchange(false)) return;
    for (const int signal : kSignals) sigaction(signal, &previous[signal], nullptr);
    std::set_terminate(previousTerminate);
}
