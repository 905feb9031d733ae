// The policy in the registry, under a key of this run's own: each value of the table the Linux
// file reader is tested with, as a string, is decided alike by the pure decision and when
// written to the registry and read back; the numbers also as DWORDs; a value of another type
// is refused; the machine's keys weigh more than the user's, a lock more than a default; and
// the watcher hears a change, the key's own creation included.

#include <windows.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>

#include "../policy/policy_cases.h"
#include "check.h"
#include "policy_registry.h"

namespace {

namespace registry = win32::policy_registry;

const std::wstring kKey =
    L"Software\\Policies\\VARO\\VARO Printer test " + std::to_wstring(GetCurrentProcessId());

std::string lowered(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::wstring sectionOf(bool locked) {
    return kKey + (locked ? L"\\Locked" : L"\\Defaults");
}

bool write(HKEY root, bool locked, const std::wstring& name, DWORD type, const void* data,
           DWORD size) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, sectionOf(locked).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    const bool done = RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data),
                                     size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return done;
}

// A string value as the registry holds it: UTF-16 with its closing NUL.
registry::Value stringValue(const std::string& name, const std::string& text) {
    const std::wstring wide = win32::widened(text);
    registry::Value value{win32::widened(name), registry::kString, {}};
    value.data.resize((wide.size() + 1) * sizeof(wchar_t));
    std::memcpy(value.data.data(), wide.c_str(), value.data.size());
    return value;
}

bool writeText(HKEY root, bool locked, const std::string& name, const std::string& text) {
    const registry::Value value = stringValue(name, text);
    return write(root, locked, value.name, REG_SZ, value.data.data(), DWORD(value.data.size()));
}

bool writeNumber(HKEY root, bool locked, const std::string& name, DWORD number) {
    return write(root, locked, win32::widened(name), REG_DWORD, &number, sizeof number);
}

void removeAll() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kKey.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey.c_str());
}

std::string where(const char* root, bool locked) {
    return std::string(root) + "\\" + win32::narrowed(sectionOf(locked));
}

// One row's reading: its value in force, locked, from the user's Locked key; or refused and
// told with its key, text and place.
void checkRow(const PolicyCase& row, const policy_rules::Reading& reading, const char* how) {
    const std::string name = std::string(row.name) + " (" + how + ")";
    const auto entry = reading.entries.find(lowered(row.key));
    if (row.value) {
        check::that(entry != reading.entries.end() && entry->second.value == row.value &&
                        entry->second.locked && entry->second.where == where("HKCU", true) &&
                        reading.problems.empty(),
                    name + ": " + check::shown(row.value) + " in force");
    } else {
        check::that(reading.entries.empty() && reading.problems.size() == 1 &&
                        reading.problems.front().key == row.key &&
                        reading.problems.front().text == row.text &&
                        reading.problems.front().where == where("HKCU", true),
                    name + ": refused (" +
                        (reading.problems.empty() ? std::string("no problem told")
                                                  : reading.problems.front().reason) +
                        ")");
    }
}

// Each row of the shared table, as Group Policy would write it: a string in the user's Locked,
// decided by the pure function over the value, then written to the registry and read back.
void theSharedTable() {
    for (const PolicyCase& row : kPolicyCases) {
        policy_rules::Reading decided;
        registry::decideInto(
            {registry::Source{where("HKCU", true), true, true, {stringValue(row.key, row.text)}}},
            decided);
        checkRow(row, decided, "decided");

        removeAll();
        if (!check::that(writeText(HKEY_CURRENT_USER, true, row.key, row.text),
                         std::string(row.name) + ": written"))
            continue;
        checkRow(row, registry::read(kKey), "from the registry");
    }
    removeAll();
}

registry::Value number(const wchar_t* name, unsigned long type, unsigned long long value) {
    registry::Value result{name, type, {}};
    const size_t size = type == registry::kQword ? 8 : 4;
    result.data.resize(size);
    std::memcpy(result.data.data(), &value, size);
    return result;
}

// The registry's own types, decided without the registry.
void theValueTypes() {
    struct Row {
        const char* name;
        registry::Value value;
        const char* expected;  // null: refused
    };
    registry::Value multi{L"printer", REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0}};
    registry::Value binary{L"delay", REG_BINARY, {5}};
    registry::Value shortDword{L"delay", registry::kDword, {5, 0}};
    registry::Value expand = stringValue("printer", "Office");
    expand.type = registry::kExpandString;
    const Row rows[] = {
        {"a delay as a DWORD", number(L"delay", registry::kDword, 5), "5"},
        {"a delay over 30 as a DWORD", number(L"delay", registry::kDword, 31), nullptr},
        {"notifications off as a DWORD", number(L"desktop_notifications", registry::kDword, 0),
         "false"},
        {"a scale as a QWORD", number(L"scale", registry::kQword, 80), "80"},
        {"an expandable string", expand, "Office"},
        {"a list of strings", multi, nullptr},
        {"bytes", binary, nullptr},
        {"a DWORD cut short", shortDword, nullptr},
    };
    for (const Row& row : rows) {
        policy_rules::Reading reading;
        registry::decideInto({registry::Source{"HKLM\\test\\Defaults", false, true, {row.value}}},
                             reading);
        const std::string key = win32::narrowed(row.value.name);
        if (row.expected)
            check::that(reading.entries.count(key) &&
                            reading.entries.at(key).value == row.expected &&
                            !reading.entries.at(key).locked,
                        std::string(row.name) + ": " + check::shown(row.expected));
        else
            check::that(reading.entries.empty() && reading.problems.size() == 1,
                        std::string(row.name) + ": refused (" +
                            (reading.problems.empty() ? std::string("nothing told")
                                                      : reading.problems.front().reason) +
                            ")");
    }
}

void aDwordRoundTrip() {
    removeAll();
    check::that(writeNumber(HKEY_CURRENT_USER, false, "delay", 12), "a DWORD written");
    const policy_rules::Reading reading = registry::read(kKey);
    check::that(reading.entries.count("delay") && reading.entries.at("delay").value == "12" &&
                    !reading.entries.at("delay").locked,
                "the DWORD is the default delay of 12");
    check::equal(reading.searched,
                 std::vector<std::string>{where("HKLM", true), where("HKLM", false),
                                          where("HKCU", true), where("HKCU", false)},
                 "all four keys are searched");
    check::equal(reading.sources, std::vector<std::string>{where("HKCU", false)},
                 "only the key that is there is read");
    removeAll();
}

// HKLM over HKCU, a lock over a default: as Group Policy's machine and user settings.
void theMachineWeighsMore() {
    removeAll();
    if (!writeText(HKEY_LOCAL_MACHINE, false, "delay", "5")) {
        check::that(true, "skipped: HKLM cannot be written by this user");
        return;
    }
    writeText(HKEY_CURRENT_USER, true, "delay", "7");
    writeText(HKEY_LOCAL_MACHINE, false, "scale", "60");
    writeText(HKEY_CURRENT_USER, false, "scale", "70");
    policy_rules::Reading reading = registry::read(kKey);
    check::that(reading.entries.at("delay").value == "7" && reading.entries.at("delay").locked &&
                    reading.entries.at("delay").where == where("HKCU", true),
                "the user's lock beats the machine's default");
    check::that(reading.entries.at("scale").value == "60" &&
                    reading.entries.at("scale").where == where("HKLM", false),
                "of two defaults, the machine's");
    writeText(HKEY_LOCAL_MACHINE, true, "delay", "3");
    reading = registry::read(kKey);
    check::that(reading.entries.at("delay").value == "3" &&
                    reading.entries.at("delay").where == where("HKLM", true),
                "of two locks, the machine's");
    removeAll();
}

bool waitFor(const std::atomic<int>& count, int atLeast) {
    for (int i = 0; i < 100 && count.load() < atLeast; ++i) Sleep(50);
    return count.load() >= atLeast;
}

void theWatcherHearsChanges() {
    removeAll();
    std::atomic<int> changes{0};
    {
        registry::Watcher watcher([&changes] { ++changes; }, kKey);
        Sleep(100);  // the watch is placed on its own thread
        writeText(HKEY_CURRENT_USER, true, "delay", "4");
        check::that(waitFor(changes, 1), "the key's creation is heard");
        const int before = changes.load();
        Sleep(100);
        writeText(HKEY_CURRENT_USER, true, "delay", "6");
        check::that(waitFor(changes, before + 1), "a changed value is heard");
        const int beforeRemoval = changes.load();
        Sleep(100);
        removeAll();
        check::that(waitFor(changes, beforeRemoval + 1), "the key's removal is heard");
    }
    const int after = changes.load();
    writeText(HKEY_CURRENT_USER, true, "delay", "8");
    Sleep(300);
    check::equal(changes.load(), after, "nothing is heard once the watcher is gone");
    removeAll();
}

}  // namespace

int main() {
    theSharedTable();
    theValueTypes();
    aDwordRoundTrip();
    theMachineWeighsMore();
    theWatcherHearsChanges();
    return check::summary();
}
