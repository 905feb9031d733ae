#pragma once
// Developer trace lines: one line of plain text on standard output, never seen by users.

#include <QString>
#include <QStringList>

void consoleLine(const QString& line);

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
    friend void consoleLine(const QString& line);
    QStringList _lines;
    ConsoleCapture* _outer;
};
