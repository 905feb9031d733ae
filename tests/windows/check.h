#pragma once
// The checks of the Win32 core's test programs, which run under Wine where no test framework
// is: each check prints what it looked at, and the program ends non-zero when one failed.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text.h"

// A function whose frame a test looks for must keep it.
#if defined(_MSC_VER)
#define VARO_NOINLINE __declspec(noinline)
#else
#define VARO_NOINLINE __attribute__((noinline))
#endif

namespace check {

inline int& failures() {
    static int count = 0;
    return count;
}
inline int& successes() {
    static int count = 0;
    return count;
}

inline bool that(bool ok, const std::string& what) {
    std::printf("%s - %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    ++(ok ? successes() : failures());
    return ok;
}

inline std::string shown(const std::string& text) { return '"' + text + '"'; }
inline std::string shown(const char* text) { return shown(std::string(text)); }
inline std::string shown(std::wstring_view text) { return shown(win32::narrowed(text)); }
inline std::string shown(const std::wstring& text) { return shown(std::wstring_view(text)); }
inline std::string shown(bool value) { return value ? "true" : "false"; }
inline std::string shown(int value) { return std::to_string(value); }
inline std::string shown(unsigned value) { return std::to_string(value); }
inline std::string shown(unsigned long value) { return std::to_string(value); }
inline std::string shown(unsigned long long value) { return std::to_string(value); }
inline std::string shown(long long value) { return std::to_string(value); }
inline std::string shown(const std::vector<std::string>& values) {
    std::string text = "{";
    for (const std::string& value : values) text += (text.size() > 1 ? ", " : "") + shown(value);
    return text + "}";
}
template <class T>
std::string shown(const std::optional<T>& value) {
    return value ? shown(*value) : std::string("nothing");
}

template <class Actual, class Expected>
bool equal(const Actual& actual, const Expected& expected, const std::string& what) {
    const bool ok = actual == expected;
    return that(ok, ok ? what + ": " + shown(actual)
                       : what + ": got " + shown(actual) + ", expected " + shown(expected));
}

// The closing line; the program's exit status.
inline int summary() {
    std::printf("%d passed, %d failed\n", successes(), failures());
    return failures() == 0 ? 0 : 1;
}

}  // namespace check
