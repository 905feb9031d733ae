/*
 * Writes a text record of a dying process, from an unhandled-exception filter and a terminate
 * handler that install() sets. Whichever handler enters first claims the record through `entered`,
 * builds it in a static buffer (header, cause, frames, modules, end line) and writes it to one
 * file. Later entrants wait for `recordDone`. The filter then hands over to the filter that was
 * there before, while the terminate handler aborts. The paths must be stored before the handlers
 * are set, as both rely on them.
 */
#include "crash_filter.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <typeinfo>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

#include "modules.h"
#include "stack_walk.h"

namespace win32::crash_filter {

namespace {

constexpr std::size_t kMaxFrames = 64;
constexpr std::size_t kMaxModules = 512;
// A C++ exception on its way to std::terminate passes the filter first: MinGW's runtime
// (STATUS_GCC_THROW and its kin, "GCC" in the low bytes) and MSVC's ("msc" with 0xE0).
constexpr DWORD kGccExceptionMask = 0x20ffffff;
// The mask drops the bits in which the kin differ: 0x21474343 & 0x20ffffff gives 0x20474343 again.
constexpr DWORD kGccException = 0x20474343;
constexpr DWORD kMsvcException = 0xe06d7363;

wchar_t folderPath[4096];
wchar_t homePath[1024];
// Text that no longer fits is dropped, so a record that fills the buffer lacks its end line.
char record[64 * 1024];
std::size_t recordSize = 0;
std::uintptr_t frames[kMaxFrames];
void* moduleList[kMaxModules];
wchar_t modulePath[4096];
// A UTF-16 unit takes at most three bytes in UTF-8, so four per unit always suffice.
char modulePathUtf8[4 * 4096];
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
std::terminate_handler previousTerminate = nullptr;
RaiseSite raiseSite = nullptr;
std::atomic<bool> installed{false};
// Counts entries into both handlers and is never reset, so a process writes one record at most,
// even after uninstall() and a new install().
std::atomic<int> entered{0};
std::atomic<bool> recordDone{false};

// Another thread that crashes meanwhile waits a moment for the record, instead of ending the
// process half-way through it.
void awaitRecord() {
    // Gives up after 100 rounds of 10 ms, about a second, so a record that never gets finished
    // cannot hang the process.
    for (int i = 0; i < 100 && !recordDone.load(); ++i) Sleep(10);
}

void put(const char* text) {
    for (; *text != '\0' && recordSize < sizeof record; ++text) record[recordSize++] = *text;
}

void putBytes(const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size && recordSize < sizeof record; ++i) {
        // One line per field: a line break inside a value would end it.
        const char c = text[i];
        record[recordSize++] = (c == '\n' || c == '\r') ? ' ' : c;
    }
}

// Digits come out lowest first and are copied back in reverse. With base 16 and minDigits 2, the
// value 10 gives "a", then "0", and is written "0a". The loop runs at least once, so zero is
// written as "0"; 24 places hold the 20 decimal digits of the largest 64-bit value.
void putUnsigned(unsigned long long value, unsigned base, int minDigits = 1) {
    char digits[24];
    int count = 0;
    do {
        const unsigned digit = unsigned(value % base);
        digits[count++] = char(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while ((value != 0 || count < minDigits) && count < int(sizeof digits));
    while (count > 0 && recordSize < sizeof record) record[recordSize++] = digits[--count];
}

void putFrames(const std::uintptr_t* addresses, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        put("frame ");
        putUnsigned(addresses[i], 16);
        put("\n");
    }
}

unsigned long long secondsSinceEpoch() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The halves are joined by shifting because a FILETIME is not guaranteed the alignment of a
    // 64-bit integer.
    const unsigned long long ticks =
        (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // File times count 100 ns from 1601.
    return (ticks - 116444736000000000ULL) / 10000000ULL;
}

void beginRecord(const char* mechanism) {
    recordSize = 0;
    put("varo-crash 1\nmechanism ");
    put(mechanism);
    put("\nthread ");
    putUnsigned(GetCurrentThreadId(), 10);
    put("\ntime ");
    putUnsigned(secondsSinceEpoch(), 10);
    put("\n");
}

void putModulePath(HMODULE module) {
    const DWORD length = GetModuleFileNameW(module, modulePath, DWORD(std::size(modulePath)));
    // A length equal to the buffer's size means the path was cut off. The "?" keeps the field from
    // being empty.
    if (length == 0 || length >= std::size(modulePath)) {
        put("?");
        return;
    }
    const std::wstring_view path(modulePath, length);
    std::size_t from = homePrefixLength(path, homePath);
    if (from > 0) put("~");
    // The length is passed explicitly, so the result has no terminator and must be written by its
    // byte count. A failed conversion returns 0 and leaves the path empty.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, modulePath + from, int(length - from),
                                          modulePathUtf8, int(sizeof modulePathUtf8), nullptr,
                                          nullptr);
    putBytes(modulePathUtf8, std::size_t(bytes > 0 ? bytes : 0));
}

void putModules() {
    const std::size_t count = std::min(moduleBases(moduleList, kMaxModules), kMaxModules);
    const void* program = GetModuleHandleW(nullptr);
    for (std::size_t i = 0; i < count; ++i) {
        ImageFacts facts;
        // A module whose headers cannot be read is left out; the others still follow.
        if (!readImage(moduleList[i], facts)) continue;
        // The fields are base, size, program flag, build id and path. The path comes last because
        // it may hold spaces.
        put("image ");
        putUnsigned(reinterpret_cast<std::uintptr_t>(moduleList[i]), 16);
        put(" ");
        putUnsigned(facts.sizeOfImage, 16);
        put(moduleList[i] == program ? " 1 " : " 0 ");
        if (facts.hasCodeView) {
            // Two digits for each byte, so that the id can be split into bytes again.
            for (const std::uint8_t byte : recordBuildId(facts.guid, facts.age, facts.timeDateStamp))
                putUnsigned(byte, 16, 2);
        } else {
            put("-");
        }
        put(" ");
        putModulePath(static_cast<HMODULE>(moduleList[i]));
        put("\n");
    }
}

// Appends the modules and writes the record next to the others.
void finishRecord() {
    putModules();
    put("end\n");

    // The 64 extra places cover "\crash-" (7), a process id of up to 10 digits, ".txt" (4) and the
    // terminator. The path is put together on the stack, as a crash may have damaged the heap.
    wchar_t path[std::size(folderPath) + 64];
    std::size_t length = 0;
    for (const wchar_t* at = folderPath; *at != L'\0'; ++at) path[length++] = *at;
    for (const wchar_t* at = L"\\crash-"; *at != L'\0'; ++at) path[length++] = *at;
    wchar_t digits[24];
    int count = 0;
    for (DWORD pid = GetCurrentProcessId(); pid > 0 && count < 20; pid /= 10)
        digits[count++] = wchar_t(L'0' + pid % 10);
    while (count > 0) path[length++] = digits[--count];
    for (const wchar_t* at = L".txt"; *at != L'\0'; ++at) path[length++] = *at;
    path[length] = L'\0';

    // Replaces a record left by an earlier process that had the same id. Sharing is off, so nobody
    // opens the file half written.
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    std::size_t written = 0;
    while (written < recordSize) {
        DWORD n = 0;
        // WriteFile may take less than it was given, hence the loop; a write of nothing ends it,
        // or it would never stop.
        if (!WriteFile(file, record + written, DWORD(recordSize - written), &n, nullptr) || n == 0)
            break;
        written += n;
    }
    CloseHandle(file);
}

LONG passOn(EXCEPTION_POINTERS* info) {
    return previousFilter ? previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI onException(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD& exception = *info->ExceptionRecord;
    const DWORD code = exception.ExceptionCode;
    if ((code & kGccExceptionMask) == kGccException) {
        // The runtime's own filter lets it go on to std::terminate, which records it; without
        // one, do what it does.
        if (previousFilter) return previousFilter(info);
        return (exception.ExceptionFlags & EXCEPTION_NONCONTINUABLE) ? EXCEPTION_CONTINUE_SEARCH
                                                                     : EXCEPTION_CONTINUE_EXECUTION;
    }
    // Passed on without touching `entered`, so that onTerminate can still claim the record. With
    // no previous filter the exception is recorded here, as signal 6 by the default of signalFor.
    if (code == kMsvcException && previousFilter) return previousFilter(info);

    if (entered.fetch_add(1) == 0) {
        beginRecord("signalhandler");
        put("signal ");
        putUnsigned(unsigned(signalFor(code)), 10);
        put("\n");
        // Unwinds from the context of the fault, not from this filter's own stack. The call fills
        // `frames` before putFrames starts to read them.
        putFrames(frames, unwindFrom(*info->ContextRecord, frames, kMaxFrames));
        finishRecord();
        recordDone.store(true);
    } else {
        awaitRecord();
    }
    // What was there before (the runtime's, or the system's error reporting) ends the process.
    return passOn(info);
}

// Must be called inside a catch block: the GCC branch asks the runtime for the exception being
// handled, and so can name types not derived from std::exception. The other branch needs `error`
// and writes no type line when it is null.
void putExceptionType([[maybe_unused]] const std::exception* error) {
#if defined(__GNUC__)
    // The mangled name, as the Linux handler writes it; the reader makes it readable.
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        put("type ");
        put(type->name());
        put("\n");
    }
#else
    if (error) {
        put("type ");
        put(typeid(*error).name());
        put("\n");
    }
#endif
}

void onTerminate() {
    if (entered.fetch_add(1) == 0) {
        beginRecord("terminate");
        bool framed = false;
        // Empty when std::terminate was reached without an exception, for instance by destroying a
        // thread that is still joinable. The record then has neither type nor value.
        if (const std::exception_ptr current = std::current_exception()) {
            try {
                // Throwing it again is the way to reach the object behind the pointer by its type.
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                putExceptionType(&e);
                put("value ");
                const char* what = e.what();
                // The limit keeps a very long message from using up the room of the frames and
                // modules.
                putBytes(what, std::min<std::size_t>(std::strlen(what), 1024));
                put("\n");
                // Where the failure was raised says more than where it escaped.
                if (raiseSite) {
                    const std::size_t count = raiseSite(e, frames, kMaxFrames);
                    putFrames(frames, count);
                    framed = count > 0;
                }
            } catch (...) {
                putExceptionType(nullptr);
            }
        }
        // Used when there is no exception, when it is of a foreign type, or when it kept no
        // addresses.
        if (!framed) putFrames(frames, captureStack(frames, kMaxFrames));
        finishRecord();
        recordDone.store(true);
    } else {
        awaitRecord();
    }
    // A terminate handler must not return.
    std::abort();
}

// Each folder on the way, as CreateDirectoryW makes only the last.
void makeFolders(std::wstring path) {
    // The search starts at 3 to step over the root: "C:\a\b" makes "C:\a" in the loop and "C:\a\b"
    // after it. Results are not looked at, as a folder that exists already also counts as a
    // failure.
    for (std::size_t at = path.find_first_of(L"\\/", 3); at != std::wstring::npos;
         at = path.find_first_of(L"\\/", at + 1)) {
        const wchar_t kept = path[at];
        path[at] = L'\0';
        CreateDirectoryW(path.c_str(), nullptr);
        path[at] = kept;
    }
    CreateDirectoryW(path.c_str(), nullptr);
}

bool copyInto(wchar_t* target, std::size_t room, const std::wstring& text) {
    // The extra one is the terminator. A text that is too long is refused whole, not cut.
    if (text.size() + 1 > room) return false;
    std::memcpy(target, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return true;
}

}  // namespace

int signalFor(std::uint32_t exceptionCode) {
    switch (exceptionCode) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_STACK_OVERFLOW:
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        case EXCEPTION_GUARD_PAGE:
            return 11;
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_DATATYPE_MISALIGNMENT:
            return 7;
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_PRIV_INSTRUCTION:
            return 4;
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        case EXCEPTION_FLT_OVERFLOW:
        case EXCEPTION_FLT_UNDERFLOW:
        case EXCEPTION_FLT_INEXACT_RESULT:
        case EXCEPTION_FLT_INVALID_OPERATION:
        case EXCEPTION_FLT_STACK_CHECK:
        case EXCEPTION_FLT_DENORMAL_OPERAND:
            return 8;
        case EXCEPTION_BREAKPOINT:
        case EXCEPTION_SINGLE_STEP:
            return 5;
        default:
            return 6;
    }
}

bool install(const Options& options) {
    // Trailing separators go because finishRecord puts its own before the file name. A path of
    // nothing else ends up empty and is refused.
    std::wstring folder = options.folder;
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    if (folder.empty() || !copyInto(folderPath, std::size(folderPath), folder)) return false;
    if (!copyInto(homePath, std::size(homePath), options.homeFolder)) homePath[0] = L'\0';
    makeFolders(folder);
    raiseSite = options.raiseSite;
    // A second call has by now replaced the paths and the raise site, and stops here. Setting the
    // filter again would store onException as its own predecessor, and passOn would call itself
    // without end.
    if (installed.exchange(true)) return true;

    // A stack overflow leaves the filter a few bytes otherwise; this thread keeps enough.
    ULONG guarantee = 64 * 1024;
    SetThreadStackGuarantee(&guarantee);
    // The unwinder and the module list are used once now, so that nothing they load on first
    // use is loaded inside the filter.
    std::uintptr_t warmUp[2];
    captureStack(warmUp, 2);
    moduleBases(moduleList, kMaxModules);

    previousFilter = SetUnhandledExceptionFilter(&onException);
    previousTerminate = std::set_terminate(&onTerminate);
    return true;
}

void uninstall() {
    // Without a matching install there is nothing to put back, and the call does nothing.
    if (!installed.exchange(false)) return;
    SetUnhandledExceptionFilter(previousFilter);
    std::set_terminate(previousTerminate);
}

}  // namespace win32::crash_filter
