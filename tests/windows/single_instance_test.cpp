// One agent per session: a second process of the session finds the first one's mutex taken and
// names the same pipe; once the first lets go, or dies without letting go, the next one takes it.
//   single_instance_test                        the checks
//   single_instance_test --second BASE          claims BASE: exit 0 when it got it, 10 when
//                                               another process holds it; prints its pipe name
//   single_instance_test --hold-and-die BASE    claims BASE and ends without releasing it

#include <windows.h>

#include <shellapi.h>

#include "check.h"
#include "session_instance.h"

namespace {

constexpr DWORD kTaken = 10;

struct Outcome {
    DWORD exitCode = 0;
    std::string output;
};

// Runs this program again with `arguments` and collects what it printed.
std::optional<Outcome> runAgain(const std::wstring& arguments) {
    wchar_t self[MAX_PATH * 4];
    GetModuleFileNameW(nullptr, self, DWORD(std::size(self)));
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) return std::nullopt;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + arguments;
    PROCESS_INFORMATION child{};
    const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &child);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return std::nullopt;
    }
    Outcome outcome;
    char buffer[512];
    DWORD n = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
        outcome.output.append(buffer, n);
    CloseHandle(readEnd);
    WaitForSingleObject(child.hProcess, 30000);
    GetExitCodeProcess(child.hProcess, &outcome.exitCode);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return outcome;
}

std::string pipeNameIn(const std::string& output) {
    const size_t at = output.find("pipe ");
    if (at == std::string::npos) return {};
    const size_t end = output.find_first_of("\r\n", at);
    return output.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

int second(const std::wstring& base) {
    std::printf("pipe %s\n", win32::narrowed(win32::sessionScopedName(base)).c_str());
    win32::SessionMutex mutex(base);
    return mutex.claim() ? 0 : int(kTaken);
}

int holdAndDie(const std::wstring& base) {
    win32::SessionMutex mutex(base);
    if (!mutex.claim()) return 1;
    std::fflush(stdout);
    // As a crash would: no destructor, no release.
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

void checks() {
    // A name of this run's own: the agent's own mutex, if one runs here, is not touched.
    const std::wstring base = L"varo-printer-test-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring scoped = win32::sessionScopedName(base);
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    check::that(scoped.rfind(base + L"-" + std::to_wstring(session) + L"-", 0) == 0 &&
                    scoped.size() == base.size() + 2 + std::to_wstring(session).size() + 16,
                "the pipe name carries the session and the user: " + check::shown(scoped));

    win32::SessionMutex first(base);
    check::that(first.claim(), "the first start claims the session");
    check::that(first.name().rfind(L"Local\\", 0) == 0,
                "its mutex lives in the session's namespace: " + check::shown(first.name()));

    const std::optional<Outcome> taken = runAgain(L"--second " + base);
    if (check::that(taken.has_value(), "a second start runs")) {
        check::equal(taken->exitCode, kTaken, "the second start finds the first");
        check::equal(pipeNameIn(taken->output), win32::narrowed(scoped),
                     "both name the same pipe");
    }

    first.release();
    const std::optional<Outcome> after = runAgain(L"--second " + base);
    if (after) check::equal(after->exitCode, DWORD(0), "once the first lets go, a start claims it");

    const std::optional<Outcome> died = runAgain(L"--hold-and-die " + base);
    check::that(died.has_value(), "a start that claims and dies runs");
    win32::SessionMutex next(base);
    check::that(next.claim(), "a start after one that died without letting go claims it");
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc == 3 && std::wstring(argv[1]) == L"--second") return second(argv[2]);
    if (argc == 3 && std::wstring(argv[1]) == L"--hold-and-die") return holdAndDie(argv[2]);
    checks();
    return check::summary();
}
