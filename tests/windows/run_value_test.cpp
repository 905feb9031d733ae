// The per-user Run value round-trips: written, read back, overwritten, removed, and removing
// one that is not there is no failure. A value name of its own keeps the user's entries alone.
//   run_value_test                     the round trip
//   run_value_test --keep NAME         writes NAME's value and leaves it, for Wine's reg to read
//   run_value_test --remove NAME       removes it again

#include <windows.h>

#include <shellapi.h>

#include "check.h"
#include "run_value.h"

namespace {

const std::wstring kProgram = L"C:\\Program Files\\VARO Printer\\varo-printer.exe";

std::wstring commandFor(const std::wstring& program) {
    return win32::run_value::commandLine(program, L"--started-at-login");
}

void roundTrip() {
    const std::wstring name = L"VARO Printer test " + std::to_wstring(GetCurrentProcessId());
    check::equal(win32::run_value::read(name), std::optional<std::wstring>(),
                 "no value before the first write");
    std::string error;
    check::that(win32::run_value::write(name, commandFor(kProgram), &error),
                "the value is written" + (error.empty() ? "" : ": " + error));
    check::equal(win32::run_value::read(name), std::optional(commandFor(kProgram)),
                 "it reads back as written");
    const std::wstring moved = L"D:\\Tools\\VARO Printer\\varo-printer.exe";
    check::that(win32::run_value::write(name, commandFor(moved), &error), "it is written again");
    check::equal(win32::run_value::read(name), std::optional(commandFor(moved)),
                 "the second write replaces the first");
    check::that(win32::run_value::remove(name, &error),
                "it is removed" + (error.empty() ? "" : ": " + error));
    check::equal(win32::run_value::read(name), std::optional<std::wstring>(),
                 "nothing reads back once removed");
    check::that(win32::run_value::remove(name, &error), "removing it again is no failure");
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc == 3 && std::wstring(argv[1]) == L"--keep") {
        check::that(win32::run_value::write(argv[2], commandFor(kProgram)),
                    "written: " + check::shown(commandFor(kProgram)));
    } else if (argc == 3 && std::wstring(argv[1]) == L"--remove") {
        check::that(win32::run_value::remove(argv[2]), "removed");
    } else {
        roundTrip();
    }
    return check::summary();
}
