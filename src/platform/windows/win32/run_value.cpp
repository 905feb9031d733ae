/*
 * Keeps a program's autostart entry in the current user's Run key: commandLine builds the text,
 * write stores it, read gives it back and remove deletes it. Each registry function opens the key
 * for itself with just the right it needs and closes it on return, so no state is shared and the
 * calls can come in any order.
 */
#include "run_value.h"

#include <windows.h>

#include <vector>

#include "text.h"

namespace win32::run_value {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct Key {
    HKEY key = nullptr;
    ~Key() {
        if (key) RegCloseKey(key);
    }
};

// Registry functions return their error code instead of leaving it for GetLastError, so the status
// has to be passed in.
void say(std::string* error, const char* what, LSTATUS status) {
    if (error) *error = std::string(what) + ": " + systemErrorText(DWORD(status));
}

}  // namespace

// C:\My App\a.exe with --quiet gives "C:\My App\a.exe" --quiet. The argument is added as it is, so
// one with spaces must come already quoted.
std::wstring commandLine(std::wstring_view program, std::wstring_view argument) {
    // A path holds no quotation mark, so quoting needs no escapes.
    std::wstring line = L"\"" + std::wstring(program) + L"\"";
    if (!argument.empty()) line += L" " + std::wstring(argument);
    return line;
}

std::optional<std::wstring> read(std::wstring_view name) {
    Key run;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &run.key) != ERROR_SUCCESS)
        return std::nullopt;
    // A string_view need not end with a NUL, which the registry call relies on; hence the copy.
    const std::wstring valueName(name);
    DWORD type = 0;
    DWORD bytes = 0;
    // The first call asks for type and size alone. A value that is not a string counts as absent.
    if (RegQueryValueExW(run.key, valueName.c_str(), nullptr, &type, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    // The size is in bytes, the vector counts characters. The extra one leaves room for an odd
    // byte or a little growth; a value that outgrew it in between makes the second call fail and
    // reads as nothing.
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = DWORD(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(run.key, valueName.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(text.data()), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    // The stored string may or may not end with its NUL.
    std::wstring value(text.data(), bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return value;
}

bool write(std::wstring_view name, std::wstring_view command, std::string* error) {
    Key run;
    // Opens the key, or creates it when the user has none yet.
    const LSTATUS opened = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                           nullptr, &run.key, nullptr);
    if (opened != ERROR_SUCCESS) {
        say(error, "the Run key cannot be opened", opened);
        return false;
    }
    const std::wstring valueName(name);
    const std::wstring text(command);
    const LSTATUS set =
        RegSetValueExW(run.key, valueName.c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(text.c_str()),
                       DWORD((text.size() + 1) * sizeof(wchar_t)));
    if (set != ERROR_SUCCESS) {
        say(error, "the Run value cannot be written", set);
        return false;
    }
    return true;
}

bool remove(std::wstring_view name, std::string* error) {
    Key run;
    const LSTATUS opened =
        RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &run.key);
    // A missing key means a missing value, which is what the caller wanted. The same goes for the
    // value itself below.
    if (opened == ERROR_FILE_NOT_FOUND) return true;
    if (opened != ERROR_SUCCESS) {
        say(error, "the Run key cannot be opened", opened);
        return false;
    }
    const std::wstring valueName(name);
    const LSTATUS deleted = RegDeleteValueW(run.key, valueName.c_str());
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
        say(error, "the Run value cannot be removed", deleted);
        return false;
    }
    return true;
}

}  // namespace win32::run_value
