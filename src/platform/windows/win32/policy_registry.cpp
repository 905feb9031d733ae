/*
 * Collects policy values from the registry and hands them to the shared policy rules. Control runs
 * from read to readSources, which opens two subkeys under each of two roots, and on to decideInto,
 * which turns raw values into text with valueText before the rules decide. A value that cannot be
 * turned into text is reported as a problem and does not stop the others. Watcher runs beside this
 * on its own thread and passes on no values: its callback has to read again to learn what changed.
 */
#include "policy_registry.h"

#include <windows.h>

#include <cstring>

#include "text.h"

namespace win32::policy_registry {

namespace {

// Closes the key when it goes out of scope. It has no guard against being copied, and a copy would
// close the same handle twice, so keep it a local.
struct Key {
    HKEY key = nullptr;
    ~Key() {
        if (key) RegCloseKey(key);
    }
};

struct Root {
    HKEY key;
    const char* name;
};
// The order counts: sources are read and passed on in it, the machine's before the user's.
// Watcher::_run also indexes this table with arrays of two, so another root needs changes there.
const Root kRoots[] = {{HKEY_LOCAL_MACHINE, "HKLM"}, {HKEY_CURRENT_USER, "HKCU"}};

// Gives an empty list when the key cannot be queried.
std::vector<Value> valuesOf(HKEY key) {
    std::vector<Value> values;
    DWORD count = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                         &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS)
        return values;
    for (DWORD i = 0; i < count; ++i) {
        // The longest name is reported without its NUL, but RegEnumValueW needs room for it. Both
        // buffers are made anew for each value, because the call overwrites the sizes and the
        // vectors are moved away.
        std::wstring name(longestName + 1, L'\0');
        std::vector<unsigned char> data(longestData + 2, 0);
        DWORD nameLength = DWORD(name.size());
        DWORD dataSize = DWORD(data.size());
        DWORD type = 0;
        // A value that vanished or outgrew the buffers since the query is left out; the rest are
        // still read.
        if (RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, data.data(),
                          &dataSize) != ERROR_SUCCESS)
            continue;
        name.resize(nameLength);
        data.resize(dataSize);
        values.push_back(Value{std::move(name), type, std::move(data)});
    }
    return values;
}

}  // namespace

std::optional<std::string> valueText(const Value& value, std::string* reason) {
    const std::vector<unsigned char>& data = value.data;
    switch (value.type) {
        case kString:
        case kExpandString: {
            // The size is in bytes and need not be even; the division drops an odd last byte.
            // Copying with memcpy avoids reading the bytes through a wchar_t pointer. Variables in
            // a REG_EXPAND_SZ stay as written.
            std::wstring text(data.size() / sizeof(wchar_t), L'\0');
            if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
            while (!text.empty() && text.back() == L'\0') text.pop_back();
            return narrowed(text);
        }
        case kDword:
        case kQword: {
            const size_t size =
                value.type == kDword ? sizeof(std::uint32_t) : sizeof(std::uint64_t);
            // The type alone does not guarantee the size, so both must agree. The bytes 2a 00 00
            // 00 of a DWORD fill the low half of the zeroed number and give "42"; a DWORD of two
            // bytes gives nothing and a reason.
            if (data.size() == size) {
                std::uint64_t number = 0;
                std::memcpy(&number, data.data(), size);  // little-endian, as Windows keeps it
                return std::to_string(number);
            }
            if (reason)
                *reason = "a number of " + std::to_string(data.size()) + " bytes instead of " +
                          std::to_string(size);
            return std::nullopt;
        }
        default:
            break;
    }
    if (reason)
        *reason = "a registry value of type " + std::to_string(value.type) +
                  ", neither a string (REG_SZ) nor a number (REG_DWORD)";
    return std::nullopt;
}

// Adds to `reading` and keeps what it already holds. The entries reach the rules in the order of
// the sources.
void decideInto(const std::vector<Source>& sources, policy_rules::Reading& reading) {
    std::vector<policy_rules::RawEntry> raw;
    for (const Source& source : sources) {
        for (const Value& value : source.values) {
            const std::string key = narrowed(value.name);
            std::string reason;
            const std::optional<std::string> text = valueText(value, &reason);
            if (!text) {
                reading.problems.push_back({source.where, key, "", reason});
                continue;
            }
            raw.push_back({key, *text, source.locked, source.where});
        }
    }
    policy_rules::decideInto(raw, reading);
}

std::vector<Source> readSources(std::wstring_view key) {
    std::vector<Source> sources;
    for (const Root& root : kRoots) {
        // Locked comes before the defaults under each root, which makes the order machine locked,
        // machine defaults, user locked, user defaults.
        for (const bool locked : {true, false}) {
            const std::string_view part = locked ? policy_rules::kLocked : policy_rules::kDefaults;
            const std::wstring path = std::wstring(key) + L"\\" + widened(part);
            Source source;
            source.where = std::string(root.name) + "\\" + narrowed(path);
            source.locked = locked;
            Key opened;
            source.present =
                RegOpenKeyExW(root.key, path.c_str(), 0, KEY_READ, &opened.key) == ERROR_SUCCESS;
            if (source.present) source.values = valuesOf(opened.key);
            sources.push_back(std::move(source));
        }
    }
    return sources;
}

policy_rules::Reading read(std::wstring_view key) {
    policy_rules::Reading reading;
    std::vector<Source> present;
    for (Source& source : readSources(key)) {
        // Every place looked at is listed in `searched`, and just the keys that could be opened in
        // `sources`. Both take their copy of `where` before the source is moved.
        reading.searched.push_back(source.where);
        if (!source.present) continue;
        reading.sources.push_back(source.where);
        present.push_back(std::move(source));
    }
    decideInto(present, reading);
    return reading;
}

Watcher::Watcher(std::function<void()> onChange, std::wstring key)
    : _onChange(std::move(onChange)), _key(std::move(key)) {
    // A manual-reset event, so once set it stays set even if the thread is busy in the callback
    // and not yet waiting. Without the event no thread is started, as nothing could end it.
    _stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (_stop) _thread = std::thread([this] { _run(); });
}

Watcher::~Watcher() {
    // The order is fixed: signal, join, then close, since the thread waits on this handle until it
    // ends. Destroying the watcher from inside its own callback would make the thread join itself.
    if (_stop) SetEvent(_stop);
    if (_thread.joinable()) _thread.join();
    if (_stop) CloseHandle(_stop);
}

void Watcher::_run() {
    // The policy's key may not exist yet: the nearest key above it that does is watched with
    // its whole subtree, and the watch is placed anew after every change.
    HANDLE changed[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                         CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    for (;;) {
        Key watched[2];
        for (int i = 0; i < 2; ++i) {
            std::wstring path = _key;
            while (RegOpenKeyExW(kRoots[i].key, path.c_str(), 0, KEY_NOTIFY, &watched[i].key) !=
                   ERROR_SUCCESS) {
                watched[i].key = nullptr;
                // Climbs one level per failed try: A\B\C, then A\B, then A. When even the topmost
                // part cannot be opened, this root goes unwatched and the other still works.
                const size_t cut = path.rfind(L'\\');
                if (cut == std::wstring::npos) break;
                path.resize(cut);
            }
            if (watched[i].key)
                RegNotifyChangeKeyValue(watched[i].key, TRUE,
                                        REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                        changed[i], TRUE);
        }
        // The stop event stands first because the wait reports the lowest signalled index, so
        // stopping wins over a change that arrives together with it. A failed wait ends the loop
        // as well.
        const HANDLE events[3] = {_stop, changed[0], changed[1]};
        const DWORD woke = WaitForMultipleObjects(3, events, FALSE, INFINITE);
        if (woke != WAIT_OBJECT_0 + 1 && woke != WAIT_OBJECT_0 + 2) break;
        _onChange();
    }
    CloseHandle(changed[0]);
    CloseHandle(changed[1]);
}

}  // namespace win32::policy_registry
