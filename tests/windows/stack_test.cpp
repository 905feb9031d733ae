// Stacks walked from the unwind tables: the caller's own (as a failure keeps where it was
// raised) and one unwound from a captured context (as the crash filter does), each frame in
// the function it belongs to; and the module list with this program's CodeView identity.

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "check.h"
#include "modules.h"
#include "stack_walk.h"

namespace {

std::uintptr_t captured[64];
std::size_t capturedCount = 0;
std::uintptr_t unwound[64];
std::size_t unwoundCount = 0;
volatile int sink = 0;

VARO_NOINLINE void innermost() {
    capturedCount = win32::captureStack(captured, 64);
    CONTEXT context;
    RtlCaptureContext(&context);
    unwoundCount = win32::unwindFrom(context, unwound, 64);
    sink = sink + 1;  // no tail call: the frames above stay where they are
}

VARO_NOINLINE void middle() {
    innermost();
    sink = sink + 1;
}

VARO_NOINLINE void outermost() {
    middle();
    sink = sink + 1;
}

std::uintptr_t address(void (*function)()) {
    return reinterpret_cast<std::uintptr_t>(function);
}

// Whether frames[at..] start with the return addresses into the three functions, innermost first.
void expectCallers(const char* how, const std::uintptr_t* frames, std::size_t count,
                   std::size_t at) {
    struct Caller {
        const char* name;
        void (*function)();
    };
    const Caller callers[] = {{"innermost", &innermost}, {"middle", &middle},
                              {"outermost", &outermost}};
    check::that(count >= at + 3, std::string(how) + " holds at least three frames (" +
                                     std::to_string(count) + ")");
    for (const Caller& caller : callers) {
        const std::optional<win32::CodeRange> range = win32::functionAt(address(caller.function));
        if (!check::that(range.has_value(),
                         std::string("the unwind tables bound ") + caller.name + "()"))
            continue;
        const bool inside = at < count && range->contains(frames[at]);
        check::that(inside, std::string(how) + ": frame " + std::to_string(at) + " lies in " +
                                caller.name + "()");
        ++at;
    }
}

bool endsWith(std::wstring text, std::wstring_view tail) {
    for (wchar_t& c : text) c = wchar_t(std::towlower(c));
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(),
                                                      tail) == 0;
}

void modules() {
    const std::vector<win32::ModuleInfo> modules = win32::listModules();
    const auto program =
        std::find_if(modules.begin(), modules.end(), [](const auto& m) { return m.isProgram; });
    check::equal(int(std::count_if(modules.begin(), modules.end(),
                                   [](const auto& m) { return m.isProgram; })),
                 1, "modules marked as the program");
    if (program == modules.end()) return;
    check::that(endsWith(program->path, L"\\stack_test.exe"),
                "the program's path names this file: " + check::shown(program->path));
    check::that(program->base == reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)),
                "the program's base is where the loader put it");
    check::that(program->size > 0 &&
                    program->contains(address(&innermost)) && program->contains(address(&middle)),
                "the program's image spans its own code");
    check::that(program->codeView.has_value(), "the program has a CodeView record");
    if (program->codeView) {
        check::that(program->codeView->age >= 1, "its age is at least 1: " +
                                                     std::to_string(program->codeView->age));
        const bool zero = std::all_of(program->codeView->guid.begin(),
                                      program->codeView->guid.end(),
                                      [](std::uint8_t b) { return b == 0; });
        check::that(!zero, "its GUID is not all zeros: " +
                               win32::sentryDebugId(program->codeView->guid, program->codeView->age));
    }
    for (const std::wstring_view system : {L"\\ntdll.dll", L"\\kernel32.dll"}) {
        check::that(std::any_of(modules.begin(), modules.end(),
                                [system](const auto& m) { return endsWith(m.path, system); }),
                    "the list holds " + win32::narrowed(system.substr(1)));
    }
    check::that(endsWith(win32::moduleFileAt(address(&middle)), L"\\stack_test.exe"),
                "the module holding middle() is this program");
}

}  // namespace

int main() {
    outermost();
    // captureStack leaves itself out: its caller comes first.
    expectCallers("the captured stack", captured, capturedCount, 0);
    // Unwinding starts at the captured instruction, which is in the innermost function too.
    expectCallers("the unwound context", unwound, unwoundCount, 0);
    modules();
    return check::summary();
}
