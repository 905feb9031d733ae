#pragma once
// Developer trace lines: one line of plain text on standard output, never seen by users. The
// line goes out exactly as given; its category only decides whether it goes out at all.

#include <QString>
#include <QStringList>

#include "core/log_categories.h"

void consoleLine(const QLoggingCategory& category, const QString& line);
inline void consoleLine(const QString& line) { consoleLine(lcAgent(), line); }

// Keeps every console line written while it lives (the lines still reach standard output), so
// tests can check the exact texts.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    const QStringList& lines() const { return _lines; }
    void clear() { _lines.clear(); }

private:
    friend void consoleLine(const QLoggingCategory& category, const QString& line);
    QStringList _lines;
    ConsoleCapture* _outer;
};
