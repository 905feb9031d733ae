#pragma once
// Runs this test program again as a child with other arguments, as a second start of the agent
// or a process that is to crash would run: its exit code, its process id and what it printed.

#include <windows.h>

#include <optional>
#include <string>

namespace child {

struct Outcome {
    DWORD processId = 0;
    DWORD exitCode = 0;
    bool ended = false;  // within the time given
    std::string output;
};

// `keepOutput` false sends what the child and anything it starts (Wine's debugger, after a
// crash) write to NUL.
inline std::optional<Outcome> run(const std::wstring& arguments, bool keepOutput,
                                  DWORD limitMs = 60000) {
    wchar_t self[MAX_PATH * 4];
    GetModuleFileNameW(nullptr, self, DWORD(std::size(self)));
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (keepOutput) {
        if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) return std::nullopt;
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    } else {
        writeEnd = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                               0, nullptr);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);
    if (!started) {
        if (readEnd) CloseHandle(readEnd);
        return std::nullopt;
    }
    Outcome outcome;
    outcome.processId = process.dwProcessId;
    if (readEnd) {
        char buffer[512];
        DWORD n = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
            outcome.output.append(buffer, n);
        CloseHandle(readEnd);
    }
    outcome.ended = WaitForSingleObject(process.hProcess, limitMs) == WAIT_OBJECT_0;
    if (!outcome.ended) TerminateProcess(process.hProcess, 1);
    GetExitCodeProcess(process.hProcess, &outcome.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return outcome;
}

}  // namespace child
