#pragma once
// Call stacks on 64-bit Windows, from the unwind tables every x64 function has (.pdata), so
// that no frame pointers are needed: the caller's own stack, or the stack of a thread stopped by
// an exception, from the context the exception recorded.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct _CONTEXT;

namespace win32 {

// Return addresses of the caller's stack, innermost first, leaving out `skip` more callers;
// RtlCaptureStackBackTrace. Allocates nothing.
std::size_t captureStack(std::uintptr_t* frames, std::size_t max, std::size_t skip = 0);

// The faulting instruction, then the return addresses outwards, unwinding a copy of `context`
// with RtlLookupFunctionEntry and RtlVirtualUnwind. Made for an exception filter: it
// allocates nothing and reads no stack memory outside the thread's own stack.
std::size_t unwindFrom(const _CONTEXT& context, std::uintptr_t* frames, std::size_t max);

// The code of the function holding `address`, as its unwind table entry bounds it.
struct CodeRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;  // one past the last byte
    bool contains(std::uintptr_t address) const { return address >= begin && address < end; }
};
std::optional<CodeRange> functionAt(std::uintptr_t address);

// The full path of the module holding `address`; empty when none does.
std::wstring moduleFileAt(std::uintptr_t address);

}  // namespace win32
