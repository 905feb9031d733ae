#pragma once
// What the fuzz targets share: the input split into lines, and a check that stops the run.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace fuzz {

// The input as a byte array that owns its copy: the parsers may keep parts of it.
inline QByteArray bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Cuts the first line off `rest` (without its "\n"); all of it when there is no line break.
inline QByteArray takeLine(QByteArray& rest) {
    const qsizetype newline = rest.indexOf('\n');
    if (newline < 0) return std::exchange(rest, QByteArray());
    const QByteArray line = rest.left(newline);
    rest.remove(0, newline + 1);
    return line;
}

// A broken promise of the code under test is a finding like a crash: abort so libFuzzer keeps
// the input.
inline void expect(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "Broken promise: %s\n", what);
    std::abort();
}

}  // namespace fuzz
