#pragma once
// One agent per session on Windows: the first start holds a named mutex in the session's own
// namespace (Local\), which the system drops with the process however it ends, so a crashed
// agent leaves nothing to clean up. Named pipes, which the running agent listens on for later
// starts, are seen machine-wide: their names carry the session and the user.

#include <string>
#include <string_view>

namespace win32 {

// `base` with this session's id and a digest of this user's SID after it:
// "varo-printer-1-5d3c0e7a9b1f2468". The same in every process of the user's session.
std::wstring sessionScopedName(std::wstring_view base);

class SessionMutex {
public:
    explicit SessionMutex(std::wstring_view base);
    ~SessionMutex();
    SessionMutex(const SessionMutex&) = delete;
    SessionMutex& operator=(const SessionMutex&) = delete;

    // True when this process now holds it; false when another process of the session does.
    bool claim();
    void release();
    bool held() const { return _handle != nullptr; }
    const std::wstring& name() const { return _name; }

private:
    std::wstring _name;
    void* _handle = nullptr;
};

}  // namespace win32
