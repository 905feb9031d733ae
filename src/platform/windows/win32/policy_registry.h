#pragma once
// The policy on Windows: values under HKEY_LOCAL_MACHINE\Software\Policies\VARO\VARO Printer,
// in its subkeys Locked and Defaults, where Group Policy writes them, and the same under
// HKEY_CURRENT_USER, which weighs less: a lock from either beats a default from either, and
// between two of a kind the machine's wins. Value names are the policy's keys; a value is a
// string or a number (REG_SZ, REG_DWORD). The values are decided by the same rules as the Linux
// policy file (platform/policy_rules.h).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/policy_rules.h"

namespace win32::policy_registry {

inline constexpr wchar_t kKey[] = L"Software\\Policies\\VARO\\VARO Printer";

// Registry value types, as winnt.h numbers them; here so that the decision needs no Windows
// header.
inline constexpr unsigned long kString = 1;        // REG_SZ
inline constexpr unsigned long kExpandString = 2;  // REG_EXPAND_SZ
inline constexpr unsigned long kDword = 4;         // REG_DWORD
inline constexpr unsigned long kQword = 11;        // REG_QWORD

// One value of a policy key, as the registry holds it.
struct Value {
    std::wstring name;
    unsigned long type = kString;
    std::vector<unsigned char> data;
};

// One of the four keys: "HKLM\Software\Policies\VARO\VARO Printer\Locked" and its values.
struct Source {
    std::string where;
    bool locked = false;
    bool present = true;  // false: the key is not there
    std::vector<Value> values;
};

// The text a value stands for: a string as written (UTF-16 to UTF-8, without its closing NULs),
// a DWORD or QWORD as its decimal number. Any other type gives nothing and says why.
std::optional<std::string> valueText(const Value& value, std::string* reason = nullptr);

// The policy from the four sources, most important first; pure, for the tests' tables.
void decideInto(const std::vector<Source>& sources, policy_rules::Reading& reading);

// The four sources as the registry holds them now, under `key` in HKLM and HKCU.
std::vector<Source> readSources(std::wstring_view key = kKey);
// The policy in force.
policy_rules::Reading read(std::wstring_view key = kKey);

// Calls `onChange`, on a thread of its own, whenever something under `key` may have changed in
// HKLM or HKCU, the key's own creation included, until it is destroyed.
class Watcher {
public:
    explicit Watcher(std::function<void()> onChange, std::wstring key = kKey);
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

private:
    void _run();

    std::function<void()> _onChange;
    std::wstring _key;
    void* _stop = nullptr;  // the event that ends the thread
    std::thread _thread;
};

}  // namespace win32::policy_registry
