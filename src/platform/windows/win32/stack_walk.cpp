#include "stack_walk.h"

#include <windows.h>

#include <algorithm>

namespace win32 {

namespace {

// The thread's own stack, all that it may grow to.
struct StackBounds {
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    bool holds(DWORD64 address, std::size_t bytes) const {
        return address >= low && address + bytes <= high;
    }
};

}  // namespace

std::size_t captureStack(std::uintptr_t* frames, std::size_t max, std::size_t skip) {
    // Its own frame is left out as well: the caller asked from where it stands.
    const USHORT count = RtlCaptureStackBackTrace(DWORD(skip + 1), DWORD(std::min<std::size_t>(max, 62)),
                                                  reinterpret_cast<void**>(frames), nullptr);
    return count;
}

std::size_t unwindFrom(const CONTEXT& context, std::uintptr_t* frames, std::size_t max) {
    CONTEXT at = context;
    StackBounds stack;
    GetCurrentThreadStackLimits(&stack.low, &stack.high);
    std::size_t count = 0;
    while (count < max && at.Rip != 0) {
        frames[count++] = std::uintptr_t(at.Rip);
        const DWORD64 before = at.Rsp;
        DWORD64 imageBase = 0;
        RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(at.Rip, &imageBase, nullptr);
        if (function) {
            void* handlerData = nullptr;
            DWORD64 establisher = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, at.Rip, function, &at, &handlerData,
                             &establisher, nullptr);
        } else {
            // A leaf function, or a jump to nowhere (a call through a null pointer): the return
            // address is where the stack pointer points.
            if (!stack.holds(at.Rsp, sizeof(DWORD64))) break;
            at.Rip = *reinterpret_cast<const DWORD64*>(at.Rsp);
            at.Rsp += sizeof(DWORD64);
        }
        // A stack that does not move outwards is corrupt: stop rather than loop.
        if (at.Rsp <= before || !stack.holds(at.Rsp, 0)) break;
    }
    return count;
}

std::optional<CodeRange> functionAt(std::uintptr_t address) {
    DWORD64 imageBase = 0;
    const RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(DWORD64(address), &imageBase, nullptr);
    if (!function) return std::nullopt;
    return CodeRange{std::uintptr_t(imageBase + function->BeginAddress),
                     std::uintptr_t(imageBase + function->EndAddress)};
}

std::wstring moduleFileAt(std::uintptr_t address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(address), &module))
        return {};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), DWORD(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace win32
