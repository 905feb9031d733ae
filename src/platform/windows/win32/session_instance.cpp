/*
 * Builds a name that is the same throughout one user's session and uses a mutex of that name to
 * let one process at a time hold the claim. userSid and digest supply the user's part of the name,
 * and ProcessIdToSessionId the session's. The mutex is never locked: that it exists is the whole
 * signal, so holding the claim means keeping the handle open.
 */
#include "session_instance.h"

#include <windows.h>

#include <sddl.h>

#include <cstdint>
#include <vector>

namespace win32 {

namespace {

std::wstring userSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    // This call is meant to fail: it fills in the size, which depends on the length of the SID.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size ? size : 1);
    std::wstring text;
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        wchar_t* sid = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            text = sid;
            // The text was allocated by the conversion call and must go back through LocalFree.
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return text;
}

// FNV-1a: short, stable and enough to tell users apart in a name nobody types.
std::uint64_t digest(std::wstring_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const wchar_t c : text) {
        // Each UTF-16 unit goes in as two bytes, low one first. Changing this changes the names,
        // and processes built differently would no longer find each other.
        for (int shift = 0; shift < 16; shift += 8) {
            hash ^= (std::uint64_t(c) >> shift) & 0xff;
            hash *= 0x100000001b3ULL;
        }
    }
    return hash;
}

}  // namespace

std::wstring sessionScopedName(std::wstring_view base) {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    wchar_t hex[17];
    const std::uint64_t hash = digest(userSid());
    // Takes four bits at a time from the top, shifts 60 down to 0, so leading zeros stay and the
    // digest is always 16 digits long.
    for (int i = 0; i < 16; ++i) hex[i] = L"0123456789abcdef"[(hash >> (60 - 4 * i)) & 0xf];
    hex[16] = L'\0';
    return std::wstring(base) + L"-" + std::to_wstring(session) + L"-" + hex;
}

SessionMutex::SessionMutex(std::wstring_view base)
    : _name(L"Local\\" + sessionScopedName(base)) {}

SessionMutex::~SessionMutex() {
    release();
}

bool SessionMutex::claim() {
    // Claiming again while holding is harmless; without this the process would find its own mutex
    // and answer false.
    if (_handle) return true;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, _name.c_str());
    // Another process made it first; one of another user (an elevated start) refuses access.
    if (!mutex) return false;
    // CreateMutexW succeeds for an existing name too, and just the last error tells the
    // difference, so no other call may come between. The handle is closed at once, or this process
    // would keep the name alive after the real holder has gone.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    _handle = mutex;
    return true;
}

void SessionMutex::release() {
    if (_handle) CloseHandle(static_cast<HANDLE>(_handle));
    _handle = nullptr;
}

}  // namespace win32
