#pragma once
// Text at the edge of the Win32 API: the API speaks UTF-16, the agent and its records UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace win32 {

std::wstring widened(std::string_view utf8);
std::string narrowed(std::wstring_view wide);

// "Access is denied (5)": the system's own words for an error code, then the code.
std::string systemErrorText(std::uint32_t code);

}  // namespace win32
