// The portable half of StackTrace; walking and naming a stack is per system
// (platform/<system>/*_stack_walk.cpp).

#include "platform/stack_trace.h"

#include <QStringList>
#include <cstdlib>

#include "core/failure.h"

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

// Turns "_ZN3foo3barEv" into "foo::bar()"; a name that cannot be demangled comes back as it is,
// and null or empty gives an empty string.
QString demangledName(const char* name) {
    if (name == nullptr || *name == '\0') return {};
#if defined(__GNUG__)
    int status = 0;
    // Given no buffer, it allocates the result with malloc, hence free() below.
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && readable != nullptr) {
        QString result = QString::fromUtf8(readable);
        std::free(readable);
        return result;
    }
    std::free(readable);
#endif
    return QString::fromUtf8(name);
}

StackTrace::StackTrace(QList<StackFrame> frames) : _frames(std::move(frames)) {
    // The end of the list is kept: with a limit of 3, five frames would lose the first 5 - 3 = 2.
    if (_frames.size() > maxFrames) _frames.remove(0, _frames.size() - maxFrames);
}

// A Failure that recorded where it was raised yields that stack; for other errors the trace shows
// where of() was called. This function must stay a real frame, because skip + 1 counts it.
[[gnu::noinline]] StackTrace StackTrace::of(const std::exception& error, int skip) {
    if (auto* failure = dynamic_cast<const Failure*>(&error);
        failure && !failure->raisedAt().isEmpty())
        return fromAddresses(failure->raisedAt());
    StackTrace trace = current(skip + 1);
#if defined(__GNUC__)
    __asm__ volatile("");  // no tail call: this frame is the one that skip + 1 leaves out
#endif
    return trace;
}

QString StackTrace::toString() const {
    QStringList lines;
    lines.reserve(_frames.size());
    for (const StackFrame& frame : _frames) {
        // Address 255, function "run" and no module give "0xff run (?)". The three-argument arg()
        // fills the places in one pass, so a "%1" inside a name stays as text.
        lines.append(QStringLiteral("0x%1 %2 (%3)")
                         .arg(QString::number(frame.address, 16),
                              frame.function.isEmpty() ? QStringLiteral("??") : frame.function,
                              frame.module.isEmpty() ? QStringLiteral("?") : frame.module));
    }
    return lines.join(QLatin1Char('\n'));
}

QString readableTypeName(const std::type_info& type) {
    return readableTypeName(QByteArray(type.name()));
}

QString readableTypeName(const QByteArray& mangledName) {
    QString name = demangledName(mangledName.constData());
    // MSVC already gives readable names, but with the kind of type in front.
    for (const auto prefix : {QLatin1String("class "), QLatin1String("struct ")}) {
        // Strips the front only: "class Foo" becomes "Foo", but template arguments keep their
        // prefixes.
        if (name.startsWith(prefix)) name.remove(0, prefix.size());
    }
    return name;
}
