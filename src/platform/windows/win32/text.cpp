/*
 * Converts text between UTF-8 and UTF-16 and puts system error codes into words, each conversion
 * measuring its output before filling it.
 */
#include "text.h"

#include <windows.h>

namespace win32 {

std::wstring widened(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The length is passed explicitly, so the view needs no terminator and the size counts none.
    // Zero length is an error to this call, hence the early return for empty text.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), size);
    return wide;
}

std::string narrowed(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), size, nullptr,
                        nullptr);
    return utf8;
}

std::string systemErrorText(std::uint32_t code) {
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    // When the system has no text for the code, the pointer stays null and the length is 0, so the
    // result falls back to a form like "error 123456".
    std::wstring text(message ? message : L"", length);
    if (message) LocalFree(message);
    // The system ends its messages with a full stop and a line break.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.' ||
                             text.back() == L' '))
        text.pop_back();
    const std::string number = std::to_string(code);
    return text.empty() ? "error " + number : narrowed(text) + " (" + number + ")";
}

}  // namespace win32
