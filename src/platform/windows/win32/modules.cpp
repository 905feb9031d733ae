/*
 * Reads the PE headers of images already mapped into the process and turns what they say into the
 * ids that symbol lookup needs. readImage does the parsing and moduleBases the enumeration, both
 * without allocating; listModules joins them into owned ModuleInfo entries. The id functions then
 * format a GUID, age, time stamp and image size, either as hex text or as the 24 bytes that
 * parseRecordBuildId takes apart again. The home folder functions stand apart and shorten paths.
 * Nothing is kept between calls.
 */
#include "modules.h"

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwctype>

#include "stack_walk.h"

namespace win32 {

namespace {

constexpr DWORD kCodeViewSignature = 0x53445352;  // "RSDS"

// The record as it lies in the image. pdbPath stands for a name of varying length, so its offset,
// 4 + 16 + 4 = 24, is the smallest size a record can have, and sizeof must not be used for that
// test.
struct CodeViewRecord {
    DWORD signature;
    std::uint8_t guid[16];
    DWORD age;
    char pdbPath[1];
};

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` hex digits, highest first: 0x1a3 with 4 digits gives "01a3". Higher
// digits that do not fit are dropped, so callers with a varying width count the digits first.
void appendHex(std::string& out, std::uint64_t value, int digits, bool upper = false) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        const char digit = kHex[(value >> shift) & 0xf];
        out += upper && digit >= 'a' ? char(digit - 'a' + 'A') : digit;
    }
}

// The caller makes sure that four bytes follow `at`. The cast keeps a byte of 0x80 or more from
// being sign-extended over the others; 01 02 00 00 gives 0x201, or 513.
std::uint32_t readLittleEndian(std::string_view bytes, size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | std::uint8_t(bytes[at + size_t(i)]);
    return value;
}

}  // namespace

// True means a 64-bit PE image, not that it has a CodeView record: that is what hasCodeView tells.
// The facts are cleared first, so a reused object keeps nothing of the image before.
bool readImage(const void* base, ImageFacts& facts) {
    facts = {};
    const auto* image = static_cast<const unsigned char*>(base);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    if (!image || dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return false;
    facts.sizeOfImage = nt->OptionalHeader.SizeOfImage;
    facts.timeDateStamp = nt->FileHeader.TimeDateStamp;
    // The header says how many directories it has; one that stops before the debug entry has no
    // such slot to read.
    if (nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_DEBUG) return true;
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
    if (directory.VirtualAddress == 0 || directory.Size < sizeof(IMAGE_DEBUG_DIRECTORY)) return true;
    // Addresses in the headers are relative to the load address, so adding them to `image` works
    // for a mapped module but not for the raw bytes of a file.
    const auto* entries =
        reinterpret_cast<const IMAGE_DEBUG_DIRECTORY*>(image + directory.VirtualAddress);
    const size_t count = directory.Size / sizeof(IMAGE_DEBUG_DIRECTORY);
    for (size_t i = 0; i < count; ++i) {
        const IMAGE_DEBUG_DIRECTORY& entry = entries[i];
        // A record the loader does not map (no address) cannot be read from memory.
        if (entry.Type != IMAGE_DEBUG_TYPE_CODEVIEW || entry.AddressOfRawData == 0 ||
            entry.SizeOfData < offsetof(CodeViewRecord, pdbPath) ||
            entry.AddressOfRawData + entry.SizeOfData > facts.sizeOfImage)
            continue;
        const auto* record =
            reinterpret_cast<const CodeViewRecord*>(image + entry.AddressOfRawData);
        if (record->signature != kCodeViewSignature) continue;
        facts.hasCodeView = true;
        std::memcpy(facts.guid.data(), record->guid, 16);
        facts.age = record->age;
        // The name ends with its NUL inside the record, or is missing.
        const size_t room = entry.SizeOfData - offsetof(CodeViewRecord, pdbPath);
        // The pointer leads into the image itself and holds only as long as the module stays
        // loaded.
        facts.pdbPath = room > 0 && std::memchr(record->pdbPath, 0, room) ? record->pdbPath : "";
        return true;
    }
    return true;
}

// Gives 0 when the enumeration fails. When the result exceeds `max`, just the first `max` entries
// of `bases` were filled, so a caller must clamp before it loops.
std::size_t moduleBases(void** bases, std::size_t max) {
    DWORD needed = 0;
    if (!K32EnumProcessModules(GetCurrentProcess(), reinterpret_cast<HMODULE*>(bases),
                               DWORD(max * sizeof(HMODULE)), &needed))
        return 0;
    return needed / sizeof(HMODULE);
}

std::vector<ModuleInfo> listModules() {
    std::vector<void*> bases(256);
    size_t count = moduleBases(bases.data(), bases.size());
    // A second try with 32 places to spare, since modules can be loaded between the two calls.
    // Should even that be too few, the list is cut at what the buffer holds.
    if (count > bases.size()) {
        bases.resize(count + 32);
        count = std::min(moduleBases(bases.data(), bases.size()), bases.size());
    }
    const void* program = GetModuleHandleW(nullptr);
    std::vector<ModuleInfo> modules;
    for (size_t i = 0; i < count; ++i) {
        ImageFacts facts;
        if (!readImage(bases[i], facts)) continue;
        ModuleInfo module;
        module.base = reinterpret_cast<std::uintptr_t>(bases[i]);
        module.path = moduleFileAt(module.base);
        module.size = facts.sizeOfImage;
        module.timeDateStamp = facts.timeDateStamp;
        module.isProgram = bases[i] == program;
        // The name is copied into a string here, so the list stays usable after a module is
        // unloaded.
        if (facts.hasCodeView) module.codeView = CodeView{facts.guid, facts.age, facts.pdbPath};
        modules.push_back(std::move(module));
    }
    return modules;
}

// The stored bytes 9d d9 49 32 come out as "3249d99d", while the last eight bytes keep their
// order. An age of 0 still gives one digit, and 16 gives "10".
std::string sentryDebugId(const std::array<std::uint8_t, 16>& guid, std::uint32_t age) {
    // Data1, Data2 and Data3 are stored little-endian; Data4 is eight plain bytes.
    const std::uint32_t data1 =
        std::uint32_t(guid[0]) | std::uint32_t(guid[1]) << 8 | std::uint32_t(guid[2]) << 16 |
        std::uint32_t(guid[3]) << 24;
    const std::uint32_t data2 = std::uint32_t(guid[4]) | std::uint32_t(guid[5]) << 8;
    const std::uint32_t data3 = std::uint32_t(guid[6]) | std::uint32_t(guid[7]) << 8;
    std::string id;
    appendHex(id, data1, 8);
    id += '-';
    appendHex(id, data2, 4);
    id += '-';
    appendHex(id, data3, 4);
    id += '-';
    for (int i = 8; i < 16; ++i) {
        if (i == 10) id += '-';
        appendHex(id, guid[size_t(i)], 2);
    }
    id += '-';
    // The age without leading zeros.
    int digits = 1;
    while (digits < 8 && (age >> (4 * digits)) != 0) ++digits;
    appendHex(id, age, digits);
    return id;
}

// A stamp of 0x5f3a and a size of 0x1f000 give "00005F3A1f000": the stamp is padded to eight
// digits, the size is not.
std::string sentryCodeId(std::uint32_t timeDateStamp, std::uint32_t sizeOfImage) {
    std::string id;
    appendHex(id, timeDateStamp, 8, true);
    int digits = 1;
    while (digits < 8 && (sizeOfImage >> (4 * digits)) != 0) ++digits;
    appendHex(id, sizeOfImage, digits);
    return id;
}

RecordedId recordBuildId(const std::array<std::uint8_t, 16>& guid, std::uint32_t age,
                         std::uint32_t timeDateStamp) {
    RecordedId bytes{};
    std::memcpy(bytes.data(), guid.data(), guid.size());
    // Shifting writes the lowest byte first whatever the machine's own order: an age of 1 becomes
    // 01 00 00 00 at 16 to 19, and the stamp follows at 20 to 23.
    for (int i = 0; i < 4; ++i) {
        bytes[size_t(16 + i)] = std::uint8_t(age >> (8 * i));
        bytes[size_t(20 + i)] = std::uint8_t(timeDateStamp >> (8 * i));
    }
    return bytes;
}

std::optional<RecordedIdentity> parseRecordBuildId(std::string_view bytes) {
    // The length is the one thing checked; 24 bytes of any content are taken as an id.
    if (bytes.size() != 24) return std::nullopt;
    RecordedIdentity identity;
    std::memcpy(identity.guid.data(), bytes.data(), 16);
    identity.age = readLittleEndian(bytes, 16);
    identity.timeDateStamp = readLittleEndian(bytes, 20);
    return identity;
}

std::size_t homePrefixLength(std::wstring_view path, std::wstring_view home) {
    const auto same = [](wchar_t a, wchar_t b) {
        if (a == L'/') a = L'\\';
        if (b == L'/') b = L'\\';
        return std::towlower(a) == std::towlower(b);
    };
    const auto isSlash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    while (!home.empty() && isSlash(home.back())) home.remove_suffix(1);
    // "C:" alone would take every path of the drive.
    if (home.size() < 3 || path.size() < home.size()) return 0;
    for (size_t i = 0; i < home.size(); ++i)
        if (!same(path[i], home[i])) return 0;
    // The match must end at a folder boundary: with the home C:\Users\me, the path C:\Users\me2\a
    // gives 0, while c:/users/ME/a gives 11.
    if (path.size() > home.size() && !isSlash(path[home.size()])) return 0;
    return home.size();
}

std::wstring withoutHome(std::wstring_view path, std::wstring_view home) {
    const size_t prefix = homePrefixLength(path, home);
    if (prefix == 0) return std::wstring(path);
    // The rest keeps its own slashes, so c:/users/ME/a becomes "~/a", and the home folder itself
    // becomes "~".
    return L"~" + std::wstring(path.substr(prefix));
}

}  // namespace win32
