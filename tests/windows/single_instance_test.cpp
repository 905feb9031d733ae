// One agent per session: a second process of the session finds the first one's mutex taken and
// names the same pipe; once the first lets go, or dies without letting go, the next one takes it.
//   single_instance_test                        the checks
//   single_instance_test --second BASE          claims BASE: exit 0 when it got it, 10 when
//                                               another process holds it; prints its pipe name
//   single_instance_test --hold-and-die BASE    claims BASE and ends without releasing it

#include <windows.h>

#include <shellapi.h>

#include "check.h"
#include "child_process.h"
#include "session_instance.h"

namespace {

constexpr DWORD kTaken = 10;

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

    const std::optional<child::Outcome> taken = child::run(L"--second " + base, true);
    if (check::that(taken.has_value(), "a second start runs")) {
        check::equal(taken->exitCode, kTaken, "the second start finds the first");
        check::equal(pipeNameIn(taken->output), win32::narrowed(scoped),
                     "both name the same pipe");
    }

    first.release();
    const std::optional<child::Outcome> after = child::run(L"--second " + base, true);
    if (after) check::equal(after->exitCode, DWORD(0), "once the first lets go, a start claims it");

    const std::optional<child::Outcome> died = child::run(L"--hold-and-die " + base, true);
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
