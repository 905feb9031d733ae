// A child of this program crashes on purpose (an access violation, a division by zero, a
// failure nobody catches) with the crash filter installed; the record it leaves must name the
// signal or the exception, hold frames that lie in the functions that crashed, and list the
// program with its own CodeView identity, as the agent's next start reads records.
//   crash_test <folder>                      the checks; the records stay in <folder>
//   crash_test --child <case> <folder>       one crash

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "check.h"
#include "child_process.h"
#include "crash_filter.h"
#include "modules.h"
#include "stack_walk.h"

namespace {

// Crashing code the optimizer cannot see through.
volatile int* volatile nowhere = nullptr;
// Volatile, so the zero is read at run time and the compiler can neither work out the division in
// advance nor drop it.
volatile int divisor = 0;
// Writing to a volatile is an effect the compiler must keep. The crashBy functions write here
// after their call, which keeps that call from becoming a tail call that would take the caller's
// frame off the stack.
volatile int sink = 0;

VARO_NOINLINE void writeThrough() {
    *nowhere = 42;
}

// The outer of the two frames the case expects. Both functions are kept from being inlined, so
// that each has a frame of its own for the record to name.
VARO_NOINLINE void crashByWriting() {
    writeThrough();
    sink = sink + 1;
}

VARO_NOINLINE void divideBy() {
    // Integer division by zero, which traps on x86; a floating-point one would quietly give
    // infinity.
    sink = 1000 / divisor;
}

VARO_NOINLINE void crashByDividing() {
    divideBy();
    sink = sink + 1;
}

// Keeps where it was raised, as the agent's Failure does.
class RaisedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // Return addresses, of which the first count are valid. They are plain members, so they travel
    // with the object when throw copies it.
    std::uintptr_t frames[64] = {};
    std::size_t count = 0;
};

// Handed to the crash filter in runChild, to turn an exception into the place it was raised. It
// writes at most max addresses and returns how many: with 10 kept and room for 4, the first 4. Any
// other exception type gives 0, as the pointer form of dynamic_cast yields null instead of
// throwing.
std::size_t raiseSiteOf(const std::exception& error, std::uintptr_t* frames, std::size_t max) {
    const auto* raised = dynamic_cast<const RaisedError*>(&error);
    if (!raised) return 0;
    const std::size_t count = std::min(max, raised->count);
    std::copy(raised->frames, raised->frames + count, frames);
    return count;
}

// Takes the stack before throwing, while raise() and its caller are still on it. The line break in
// the message is deliberate: checkRecord expects it to arrive as a space, since a record holds one
// entry per line.
VARO_NOINLINE void raise() {
    RaisedError error("raised on purpose: line one\nline two");
    error.count = win32::captureStack(error.frames, 64);
    throw error;
}

// Neither this function nor runChild or wmain catches the error, so it ends in std::terminate.
VARO_NOINLINE void crashByThrowing() {
    raise();
    sink = sink + 1;
}

std::wstring programPath() {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    return std::wstring(path, length);
}

// Cuts at the last separator of either kind. A path without one comes back whole.
std::wstring folderOf(const std::wstring& path) {
    return path.substr(0, path.find_last_of(L"\\/"));
}

// Runs in the child. The filter has to be installed before the crash, and the case names must
// match those in wmain's table.
int runChild(const std::string& which, const std::wstring& folder) {
    // No error box and no debugger: the record is what tells.
    SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
    // The program's own folder as the "home": its path is then written from "~".
    win32::crash_filter::install({folder, folderOf(programPath()), &raiseSiteOf});
    // Each of these calls ends the process, so the lines after them are reached only by an unknown
    // name or a crash that did not happen. runCase discards the child's output, so the message is
    // seen only when the child is started by hand.
    if (which == "access-violation") crashByWriting();
    if (which == "divide-by-zero") crashByDividing();
    if (which == "terminate") crashByThrowing();
    std::printf("the child did not crash (%s)\n", which.c_str());
    return 3;
}

struct Image {
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    bool program = false;
    std::string buildId;
    std::string path;
};

// What parse found in one record. An entry the record lacks keeps its default, and the checks rely
// on that: thread 0, no signal and ended false all mean that the line was not there.
struct Record {
    std::string firstLine;
    std::string mechanism;
    // Optional, because a record of an uncaught exception must have no signal line at all.
    std::optional<int> signal;
    unsigned long long thread = 0;
    long long time = 0;
    std::string type;
    std::string value;
    std::vector<std::uint64_t> frames;
    std::vector<Image> images;
    bool ended = false;
};

// Reads the first line whole, then one "key rest" entry per line. Frames and images add up in the
// order written, the innermost frame first; for the other keys the last line wins, and unknown
// keys are skipped. Numbers must be well formed, since the std::sto functions throw otherwise.
Record parse(const std::string& text) {
    Record record;
    std::istringstream lines(text);
    std::getline(lines, record.firstLine);
    for (std::string line; std::getline(lines, line);) {
        if (line == "end") {
            record.ended = true;
            continue;
        }
        // Splits at the first space only, so a value with spaces in it stays whole. A line without
        // a space is all key, with an empty rest.
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "mechanism") record.mechanism = rest;
        if (key == "signal") record.signal = std::stoi(rest);
        if (key == "thread") record.thread = std::stoull(rest);
        if (key == "time") record.time = std::stoll(rest);
        if (key == "type") record.type = rest;
        if (key == "value") record.value = rest;
        if (key == "frame") record.frames.push_back(std::stoull(rest, nullptr, 16));
        if (key == "image") {
            std::istringstream fields(rest);
            Image image;
            std::string address, size, program;
            fields >> address >> size >> program >> image.buildId;
            // The path comes last and takes the remainder of the line, because it may contain
            // spaces; std::ws drops the blank before it.
            std::getline(fields >> std::ws, image.path);
            image.address = std::stoull(address, nullptr, 16);
            image.size = std::stoull(size, nullptr, 16);
            image.program = program == "1";
            record.images.push_back(image);
        }
    }
    return record;
}

// Opened as binary so that line ends reach parse unchanged: a line "end" followed by a carriage
// return would not count as the end line. A file that cannot be opened gives nothing, an empty one
// an empty string.
std::optional<std::string> readFile(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string bytesFromHex(const std::string& hex) {
    std::string bytes;
    // Two digits make a byte, so "0aff" gives 0x0a and 0xff, and an odd last digit is ignored.
    // Writing i + 1 < size, not i < size - 1, keeps an empty string from wrapping around.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Where `function` lies in this program, relative to the program's start.
std::optional<win32::CodeRange> offsetsOf(void (*function)()) {
    const auto base = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
    std::optional<win32::CodeRange> range =
        win32::functionAt(reinterpret_cast<std::uintptr_t>(function));
    // Made relative because the crash happened in another process, where the program may have been
    // loaded at a different address. Offsets within the image are the same in both.
    if (range) *range = {range->begin - base, range->end - base};
    return range;
}

void expectFrame(const Record& record, const Image& program, size_t index, const char* name,
                 void (*function)(), const std::string& what) {
    const std::optional<win32::CodeRange> range = offsetsOf(function);
    // For a child loaded at 0x140000000, frame 0x140001234 becomes offset 0x1234, which must lie
    // in the function's range in this process. The index is checked before the frame is read, and
    // the frame against the image start before subtracting, as the unsigned difference would wrap.
    const bool inside = range && index < record.frames.size() &&
                        record.frames[index] >= program.address &&
                        range->contains(std::uintptr_t(record.frames[index] - program.address));
    check::that(inside, what + ": frame " + std::to_string(index) + " lies in " + name + "()");
}

// One crash to provoke: the name is both the child's argument and the label of its checks, and no
// signal means that an uncaught exception is expected.
struct Case {
    const char* name;
    std::optional<int> signal;
    // The innermost frames expected, in order.
    std::vector<std::pair<const char*, void (*)()>> frames;
};

void checkRecord(const Case& which, const Record& record, long long started) {
    const std::string what = which.name;
    check::equal(record.firstLine, std::string("varo-crash 1"), what + ": first line");
    check::that(record.ended, what + ": the record ends with its end line");
    check::equal(record.mechanism, std::string(which.signal ? "signalhandler" : "terminate"),
                 what + ": mechanism");
    check::equal(record.signal, which.signal, what + ": signal");
    check::that(record.thread != 0, what + ": names its thread (" + std::to_string(record.thread) +
                                        ")");
    const long long now = (long long)time(nullptr);
    // Allows five seconds either way: started at 1000 and checked at 1002, a time from 995 to 1007
    // passes.
    check::that(record.time >= started - 5 && record.time <= now + 5,
                what + ": its time is the crash's");
    if (!which.signal) {
        // Searches for the class name instead of comparing it, since compilers spell the full name
        // of a class in an unnamed namespace differently.
        check::that(record.type.find("RaisedError") != std::string::npos,
                    what + ": type names the exception: " + check::shown(record.type));
        check::equal(record.value, std::string("raised on purpose: line one line two"),
                     what + ": value, on one line");
    }

    const auto program = std::find_if(record.images.begin(), record.images.end(),
                                      [](const Image& image) { return image.program; });
    // Stops here when there is no program image, because the checks below read through this
    // iterator.
    if (!check::that(program != record.images.end(), what + ": lists the program")) return;
    check::equal(program->path, std::string("~\\crash_test.exe"),
                 what + ": the program's path, from the home folder");
    // Parent and child run the same executable, so this process can read the expected size and
    // identity from its own image.
    win32::ImageFacts own;
    win32::readImage(GetModuleHandleW(nullptr), own);
    check::equal(program->size, (unsigned long long)own.sizeOfImage, what + ": the program's size");
    const std::optional<win32::RecordedIdentity> identity =
        win32::parseRecordBuildId(bytesFromHex(program->buildId));
    check::that(identity && identity->guid == own.guid && identity->age == own.age &&
                    identity->timeDateStamp == own.timeDateStamp,
                what + ": the program's build id is its CodeView GUID and age and its time "
                       "stamp: " + program->buildId);
    // Every Windows process loads ntdll.dll, so its presence shows that the list goes beyond the
    // program. The ten characters compared include the backslash, so the whole file name must
    // match, in any case; the length test keeps size() - 10 from wrapping.
    check::that(std::any_of(record.images.begin(), record.images.end(),
                            [](const Image& image) {
                                std::string lower = image.path;
                                for (char& c : lower) c = char(std::tolower(c));
                                return !image.program && lower.size() > 10 &&
                                       lower.compare(lower.size() - 10, 10, "\\ntdll.dll") == 0;
                            }),
                what + ": lists ntdll.dll");
    for (size_t i = 0; i < which.frames.size(); ++i)
        expectFrame(record, *program, i, which.frames[i].first, which.frames[i].second, what);
}

// Starts the child, finds its record and has it checked. It returns early where nothing is left to
// check, and the failure is already counted by then. The exit code is not looked at.
void runCase(const Case& which, const std::wstring& folder) {
    const long long started = (long long)time(nullptr);
    const std::optional<child::Outcome> crashed =
        child::run(L"--child " + win32::widened(which.name) + L" \"" + folder + L"\"", false);
    if (!check::that(crashed.has_value(), std::string(which.name) + ": the child starts")) return;
    check::that(crashed->ended, std::string(which.name) + ": the child ends");

    // The record is found by the child's process id: for process 1234 it is crash-1234.txt.
    const std::wstring path = folder + L"\\crash-" + std::to_wstring(crashed->processId) + L".txt";
    const std::optional<std::string> text = readFile(path);
    if (!check::that(text.has_value(), std::string(which.name) + ": left its record " +
                                           check::shown(path)))
        return;
    // For the checks from outside (addr2line, objdump).
    std::printf("record %s %s\n", which.name, win32::narrowed(path).c_str());
    checkRecord(which, parse(*text), started);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && std::wstring(argv[1]) == L"--child")
        return runChild(win32::narrowed(argv[2]), argv[3]);
    if (argc != 2) {
        std::printf("usage: crash_test <folder for the records>\n");
        return 2;
    }
    const std::wstring folder = argv[1];
    CreateDirectoryW(folder.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    // Clears the records of earlier runs. Process ids are reused, and an old file under the same
    // name could pass for the new child's record.
    const HANDLE search = FindFirstFileW((folder + L"\\crash-*.txt").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        // A do loop, because FindFirstFileW has already delivered the first match.
        do DeleteFileW((folder + L"\\" + found.cFileName).c_str());
        while (FindNextFileW(search, &found));
        FindClose(search);
    }
    const Case cases[] = {
        {"access-violation", 11, {{"writeThrough", &writeThrough}, {"crashByWriting", &crashByWriting}}},
        {"divide-by-zero", 8, {{"divideBy", &divideBy}, {"crashByDividing", &crashByDividing}}},
        {"terminate", std::nullopt, {{"raise", &raise}, {"crashByThrowing", &crashByThrowing}}},
    };
    // A failed case does not stop the next one; the exit status is 0 only when no check failed in
    // any of them.
    for (const Case& which : cases) runCase(which, folder);
    return check::summary();
}
