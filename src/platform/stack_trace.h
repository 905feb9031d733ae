#pragma once
// A call stack kept as plain data, so that it can travel with a failure into operation states,
// error details and error reports: where a failure was raised, or where it was caught when the
// exception recorded nothing.

#include <QList>
#include <QString>
#include <QtGlobal>
#include <exception>
#include <typeinfo>

struct StackFrame {
    QString function;  // demangled where the platform can name it, else empty
    QString module;    // file name of the binary or library holding the code
    quintptr address = 0;

    friend bool operator==(const StackFrame&, const StackFrame&) = default;
};

class StackTrace {
public:
    static constexpr int maxFrames = 50;

    StackTrace() = default;
    // Keeps the innermost maxFrames of frames given oldest first.
    explicit StackTrace(QList<StackFrame> frames);

    // The stack of the caller; skip leaves out that many of the innermost callers as well.
    static StackTrace current(int skip = 0);
    // Return addresses given innermost first, as a crash record or a raised Failure keeps them.
    static StackTrace fromAddresses(const QList<quintptr>& innermostFirst);
    // Where `error` was raised when it recorded that, else the caller's stack less `skip` frames.
    static StackTrace of(const std::exception& error, int skip = 0);

    const QList<StackFrame>& frames() const { return _frames; }  // oldest first
    bool isEmpty() const { return _frames.isEmpty(); }
    QString toString() const;  // one frame a line, oldest first

private:
    QList<StackFrame> _frames;
};

// A compiler's symbol name made readable; the name itself where it cannot be.
QString demangledName(const char* name);
// The readable name of a type, such as "Failure" for the dynamic type of a caught exception.
QString readableTypeName(const std::type_info& type);
// The same from the name the compiler gave the type ("7Failure").
QString readableTypeName(const QByteArray& mangledName);
