/*
 * Turns the raw text of a policy into checked values and settles which source wins for each key. A
 * file's text passes through parseFile, which knows sections and lines but judges no value; its
 * raw entries then go to decideInto, which has decide check and normalise each one before it is
 * merged into the Reading. Refusals at either stage become Problem records and the rest of the
 * policy still counts. No state is kept between calls except what the caller's Reading and problem
 * list hold, and the order of the raw entries carries their importance.
 */
#include "platform/policy_rules.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace policy_rules {

namespace {

bool isSpace(char c) {
    // A fixed ASCII set, independent of the locale. The carriage return is in it so that lines of
    // a file with Windows line ends lose theirs. The ideographic space is not: only asciiDigits
    // turns that into a plain one.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string lowered(std::string_view text) {
    std::string lower(text);
    // The cast is needed because tolower is undefined for negative values, which the bytes of
    // UTF-8 text can be where char is signed.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The form reads a number as Qt's toDouble does: a sign, digits with a point, an exponent.
std::optional<double> finiteNumber(std::string_view text) {
    // Copied into a string of its own because trimmed returns a view into the temporary from
    // asciiDigits, which is gone after this statement. Conversion comes before trimming so that
    // full-width spaces at the ends are cut too.
    std::string plain(trimmed(asciiDigits(text)));
    std::string_view digits = plain;
    // from_chars takes a minus but no plus.
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+')
        digits.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end check refuses trailing text such as "5 mm", and isfinite refuses "inf" and "nan",
    // which from_chars accepts.
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The one rule for the scale and the delay: an optional sign and decimal digits.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    const std::string plain(trimmed(asciiDigits(text)));
    std::string_view digits = plain;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
        digits.remove_prefix(1);
    // After one sign is taken off only digits may remain, so "+-5", "7.5" and a lone "-" all end
    // here.
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too long for 64 bits gives an error here and is refused rather than wrapped round.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

std::string numberText(std::string_view text) {
    return std::string(trimmed(asciiDigits(text)));
}

Verdict accepted(std::string value) {
    return Verdict{true, std::move(value), {}};
}
Verdict refused(std::string reason) {
    return Verdict{false, {}, std::move(reason)};
}

Verdict margin(std::string_view text) {
    const std::optional<double> value = finiteNumber(text);
    if (!value || *value > 20.0) return refused("not a number of millimetres up to 20");
    // Keeps the number's own spelling instead of printing the double anew: " 7.50 " becomes
    // "7.50", with no rounding on the way.
    return accepted(numberText(text));
}

// Both bounds are allowed values. The result is written anew from the number, so "+075" for the
// scale becomes "75".
Verdict whole(std::string_view text, std::int64_t lowest, std::int64_t highest,
              const char* reason) {
    const std::optional<std::int64_t> value = wholeNumber(text);
    if (!value || *value < lowest || *value > highest) return refused(reason);
    return accepted(std::to_string(*value));
}

// One of `words`, in any letter case; `aliases` maps other spellings onto them.
Verdict oneOf(std::string_view text, const std::vector<std::pair<std::string, std::string>>& words,
              const char* reason) {
    // The whole word must match after trimming and lowering: "EN_US" finds "en_us" and yields
    // "en", while "english" is refused.
    const std::string word = lowered(trimmed(text));
    for (const auto& [spelling, meaning] : words)
        if (word == spelling) return accepted(meaning);
    return refused(reason);
}

Verdict flag(std::string_view text) {
    return oneOf(text,
                 {{"true", "true"},
                  {"1", "true"},
                  {"yes", "true"},
                  {"on", "true"},
                  {"false", "false"},
                  {"0", "false"},
                  {"no", "false"},
                  {"off", "false"}},
                 "neither true nor false");
}

// What a key may never be: the agent keeps the password nowhere and the token in the keyring.
bool isSecret(const std::string& key) {
    // Decides only the wording of a refusal: decide asks this after all the known keys, and a key
    // that reaches it is refused either way.
    return key == "password" || key == "token" || key == "personal_token" ||
           key.find("password") != std::string::npos || key.find("secret") != std::string::npos;
}

}  // namespace

const std::vector<std::string_view>& keys() {
    // Built once, on the first call, so callers may keep the reference; the views point at
    // constants that live as long as the program.
    static const std::vector<std::string_view> all{kPrinter,
                                                   kMarginTop,
                                                   kMarginBottom,
                                                   kMarginLeft,
                                                   kMarginRight,
                                                   kScale,
                                                   kDelay,
                                                   kReportType,
                                                   kLanguage,
                                                   kDesktopNotifications,
                                                   kStartWithSession,
                                                   kMissedReports};
    return all;
}

// Works on the UTF-8 bytes, where each character it replaces takes three. Everything else is
// copied byte by byte, so other text passes unchanged.
std::string asciiDigits(std::string_view utf8) {
    std::string plain;
    plain.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = [&](size_t at) {
            return static_cast<unsigned char>(utf8[at]);
        };
        // The length test keeps the look ahead inside the text; a sequence cut off at the end is
        // copied as it is. Example: EF BC 95 has the last byte 0x95, five above 0x90, and becomes
        // '5'. Skipping two bytes plus the loop's own step passes all three.
        if (i + 2 < utf8.size() && byte(i) == 0xEF && byte(i + 1) == 0xBC) {
            const unsigned char last = byte(i + 2);
            if (last >= 0x90 && last <= 0x99) {  // U+FF10..FF19
                plain += char('0' + (last - 0x90));
                i += 2;
                continue;
            }
            if (last == 0x8B || last == 0x8D || last == 0x8E) {  // U+FF0B + U+FF0D - U+FF0E .
                plain += last == 0x8B ? '+' : last == 0x8D ? '-' : '.';
                i += 2;
                continue;
            }
        }
        if (i + 2 < utf8.size() && byte(i) == 0xE2 && byte(i + 1) == 0x88 && byte(i + 2) == 0x92) {
            plain += '-';  // U+2212 minus sign
            i += 2;
            continue;
        }
        if (i + 2 < utf8.size() && byte(i) == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) {
            plain += ' ';  // U+3000 ideographic space
            i += 2;
            continue;
        }
        plain += utf8[i];
    }
    return plain;
}

Verdict decide(std::string_view keyText, std::string_view text) {
    // Keys match in any letter case, but a printer's name below keeps its own case and loses only
    // the spaces around it.
    const std::string key = lowered(trimmed(keyText));
    if (key == kPrinter) {
        const std::string_view name = trimmed(text);
        if (name.empty()) return refused("names no printer");
        return accepted(std::string(name));
    }
    if (key == kMarginTop || key == kMarginBottom || key == kMarginLeft || key == kMarginRight)
        return margin(text);
    if (key == kScale) return whole(text, 50, 100, "not a whole percent from 50 to 100");
    if (key == kDelay) return whole(text, 0, 30, "not a whole number of minutes from 0 to 30");
    if (key == kReportType)
        return oneOf(text, {{"horizontal", "horizontal"}, {"vertical", "vertical"}},
                     "neither horizontal nor vertical");
    if (key == kLanguage)
        return oneOf(text,
                     {{"ja", "ja"},
                      {"ja_jp", "ja"},
                      {"ja-jp", "ja"},
                      {"en", "en"},
                      {"en_us", "en"},
                      {"en-us", "en"}},
                     "neither ja nor en");
    if (key == kDesktopNotifications || key == kStartWithSession) return flag(text);
    if (key == kMissedReports)
        return oneOf(text, {{"offer", "offer"}, {"print", "print"}}, "neither offer nor print");
    if (isSecret(key)) return refused("a policy holds no password or token");
    return refused("no such key");
}

// Entries already in `reading` count as more important than those in `raw`, so sources may be
// added in several calls if the most important comes first.
void decideInto(const std::vector<RawEntry>& raw, Reading& reading) {
    for (const RawEntry& entry : raw) {
        const Verdict verdict = decide(entry.key, entry.text);
        if (!verdict.accepted) {
            reading.problems.push_back(Problem{entry.where, entry.key, entry.text, verdict.reason});
            // A refused value leaves no entry behind, so a less important source can still supply
            // the key.
            continue;
        }
        // Normalised just as decide does it, so that "Scale" and "scale" from two sources meet in
        // one entry.
        const std::string key = lowered(trimmed(entry.key));
        const auto found = reading.entries.find(key);
        // Sources come most important first: a later one only turns a default into a lock.
        if (found != reading.entries.end() && (found->second.locked || !entry.locked)) continue;
        // Reached for a new key or for a lock over a default. Example: default 80, then lock 90,
        // then lock 70 leaves 90: the second replaces the default, the third finds a lock and is
        // skipped.
        reading.entries[key] = Entry{verdict.value, entry.locked, entry.where};
    }
}

std::vector<RawEntry> parseFile(std::string_view text, std::string_view path,
                                std::vector<Problem>& problems) {
    std::vector<RawEntry> entries;
    // A byte order mark is not white space to trimmed: left in place, it would keep a heading on
    // the first line from being recognised.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    enum class Section { none, defaults, locked, unknown } section = Section::none;
    std::map<std::pair<std::string, bool>, int> seen;  // key and lock to its first line
    int number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = trimmed(text.substr(0, end));
        // The last line may lack its newline; then the whole rest is taken, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Counted before blank and comment lines are skipped, so the numbers in the log match
        // those an editor shows.
        ++number;
        const std::string where = std::string(path) + ":" + std::to_string(number);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            const std::string name = lowered(trimmed(line.substr(1, line.find(']') - 1)));
            if (line.back() == ']' && name == lowered(kDefaults)) {
                section = Section::defaults;
            } else if (line.back() == ']' && name == lowered(kLocked)) {
                section = Section::locked;
            } else {
                section = Section::unknown;
                problems.push_back(Problem{
                    where, {}, std::string(line), "no such section: only [Defaults] and [Locked]"});
            }
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            problems.push_back(Problem{where, {}, std::string(line), "no \"key = value\""});
            continue;
        }
        const std::string key(trimmed(line.substr(0, equals)));
        std::string_view value = trimmed(line.substr(equals + 1));
        // The size test keeps a lone quote from counting as both opening and closing. One pair is
        // removed; spaces inside it stay here, but decide trims them later.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (section == Section::unknown) continue;  // told once, at its heading
        if (section == Section::none) {
            problems.push_back(
                Problem{where, key, std::string(value), "stands before [Defaults] or [Locked]"});
            continue;
        }
        const bool locked = section == Section::locked;
        const auto [first, fresh] = seen.emplace(std::pair(lowered(key), locked), number);
        if (!fresh) {
            problems.push_back(Problem{where, key, std::string(value),
                                       "set before, on line " + std::to_string(first->second)});
            continue;
        }
        entries.push_back(RawEntry{key, std::string(value), locked, where});
    }
    return entries;
}

}  // namespace policy_rules
