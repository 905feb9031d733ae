#pragma once
// The per-user Run value that starts a program when its user signs in:
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, one value per program, holding
// the command line.

#include <optional>
#include <string>
#include <string_view>

namespace win32::run_value {

// The command line for `program` with `argument`, the program's path quoted as the shell reads
// it, so that a path with spaces starts the program and not its first word.
std::wstring commandLine(std::wstring_view program, std::wstring_view argument);

// Nothing when there is no such value.
std::optional<std::wstring> read(std::wstring_view name);
// Both leave `error` (when given) saying why they failed.
bool write(std::wstring_view name, std::wstring_view command, std::string* error = nullptr);
// True as well when there was no such value.
bool remove(std::wstring_view name, std::string* error = nullptr);

}  // namespace win32::run_value
