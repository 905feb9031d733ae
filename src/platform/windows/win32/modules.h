#pragma once
// The modules mapped into this process (the program and its DLLs) with what a symbol server
// keys on: the PE header's time stamp and image size, and the CodeView record (a PDB's GUID and
// age; MinGW writes one with -Wl,--build-id) from the debug directory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win32 {

struct CodeView {
    std::array<std::uint8_t, 16> guid{};  // as stored: a GUID's three first fields little-endian
    std::uint32_t age = 0;
    std::string pdbPath;  // may be empty

    bool operator==(const CodeView&) const = default;
};

// What the headers of an image mapped at `base` say. The CodeView record's name points into the
// image; nothing is allocated, so the crash filter can read them.
struct ImageFacts {
    std::uint32_t sizeOfImage = 0;
    std::uint32_t timeDateStamp = 0;
    bool hasCodeView = false;
    std::array<std::uint8_t, 16> guid{};
    std::uint32_t age = 0;
    const char* pdbPath = nullptr;
};
bool readImage(const void* base, ImageFacts& facts);

// The modules' load addresses, the program first; allocates nothing. Gives how many there are,
// which may be more than `max`.
std::size_t moduleBases(void** bases, std::size_t max);

struct ModuleInfo {
    std::wstring path;
    std::uintptr_t base = 0;
    std::uint32_t size = 0;
    std::uint32_t timeDateStamp = 0;
    std::optional<CodeView> codeView;
    bool isProgram = false;

    bool contains(std::uintptr_t address) const { return address >= base && address - base < size; }
};
std::vector<ModuleInfo> listModules();

// Sentry's names for a PE image: debug_id is the GUID with the age after it
// ("3249d99d-0c40-4931-8610-f4e4fb0b6936-1"), code_id the time stamp (8 upper-case hex digits)
// with the image size after it in lower case.
std::string sentryDebugId(const std::array<std::uint8_t, 16>& guid, std::uint32_t age);
std::string sentryCodeId(std::uint32_t timeDateStamp, std::uint32_t sizeOfImage);

// The build id of an image in a crash record ("image <address> <size> <program> <build id>
// <path>", as the Linux handler writes it): the 16 GUID bytes as stored, then the age and the
// time stamp as 4 little-endian bytes each. Only for an image with a CodeView record; allocates
// nothing.
using RecordedId = std::array<std::uint8_t, 24>;
RecordedId recordBuildId(const std::array<std::uint8_t, 16>& guid, std::uint32_t age,
                         std::uint32_t timeDateStamp);
// Back from those bytes; nothing when they are not such an id.
struct RecordedIdentity {
    std::array<std::uint8_t, 16> guid{};
    std::uint32_t age = 0;
    std::uint32_t timeDateStamp = 0;
};
std::optional<RecordedIdentity> parseRecordBuildId(std::string_view bytes);

// `path` with the user's profile folder written as "~", so that reports name no user. Letter
// case and the kind of slash do not matter, as on Windows.
std::wstring withoutHome(std::wstring_view path, std::wstring_view home);
// How many characters at the start of `path` are the profile folder; 0 when it is not inside.
// Allocates nothing.
std::size_t homePrefixLength(std::wstring_view path, std::wstring_view home);

}  // namespace win32
