#pragma once
// What an administrator's policy may say, and what a policy text means: the keys, the check of
// each value (the settings form's own rules), the policy file's lines, and which of several
// sources wins. Plain C++ without Qt, so that the Linux file reader and the Win32 core's registry
// reader decide every value alike.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace policy_rules {

// The keys, as the policy file and the registry's value names spell them.
inline constexpr std::string_view kPrinter = "printer";
inline constexpr std::string_view kMarginTop = "margin_top";
inline constexpr std::string_view kMarginBottom = "margin_bottom";
inline constexpr std::string_view kMarginLeft = "margin_left";
inline constexpr std::string_view kMarginRight = "margin_right";
inline constexpr std::string_view kScale = "scale";
inline constexpr std::string_view kDelay = "delay";
inline constexpr std::string_view kReportType = "report_type";
inline constexpr std::string_view kLanguage = "language";
inline constexpr std::string_view kDesktopNotifications = "desktop_notifications";
inline constexpr std::string_view kStartWithSession = "start_with_session";
inline constexpr std::string_view kMissedReports = "missed_reports";

// Every key, in the order the README and the templates list them.
const std::vector<std::string_view>& keys();

// The two sections of a policy file and the two subkeys of the policy's registry key.
inline constexpr std::string_view kDefaults = "Defaults";
inline constexpr std::string_view kLocked = "Locked";

// One value's fate: the form the agent uses (a number without its spaces, "true" for "1", "en"
// for "en_US"), or why it is refused.
struct Verdict {
    bool accepted = false;
    std::string value;
    std::string reason;
};
Verdict decide(std::string_view key, std::string_view text);

// A value as a source gave it, before it is decided. `where` names the source and place for the
// log: "/etc/xdg/VARO/VARO Printer.policy:4", "HKLM\...\Locked".
struct RawEntry {
    std::string key;
    std::string text;
    bool locked = false;
    std::string where;
};

// Something of a policy that is not used, and why.
struct Problem {
    std::string where;
    std::string key;  // empty when the problem is not one key's (an unreadable file)
    std::string text;
    std::string reason;
    bool operator==(const Problem&) const = default;
};

struct Entry {
    std::string value;
    bool locked = false;
    std::string where;
    bool operator==(const Entry&) const = default;
};

// The policy in force: one entry per key that some source set to a usable value.
struct Reading {
    std::map<std::string, Entry> entries;
    std::vector<Problem> problems;
    // The sources that were there and read, most important first.
    std::vector<std::string> sources;
    // Every place looked at, for a log that says where nothing was found.
    std::vector<std::string> searched;
};

// Decides `raw`, most important source first, into `reading`: a lock from any source beats a
// default from any, and between two of the same kind the more important one wins.
void decideInto(const std::vector<RawEntry>& raw, Reading& reading);

// The lines of a policy file: "[Defaults]" or "[Locked]" and then "key = value" lines; "#" and
// ";" begin comment lines, a value may be put in double quotes. Lines it cannot use are added
// to `problems`.
std::vector<RawEntry> parseFile(std::string_view text, std::string_view path,
                                std::vector<Problem>& problems);

// The text with the full-width digits, signs, point and space a Japanese input method types
// turned into ASCII, as the form reads them.
std::string asciiDigits(std::string_view utf8);

}  // namespace policy_rules
