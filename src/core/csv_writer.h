#pragma once
// A CSV file as a spreadsheet opens it: UTF-8 with a byte-order mark (without one Excel reads
// Japanese text as the local code page), RFC 4180 quoting and CRLF line ends. Cells come from the
// server, so one that a spreadsheet would take for a formula is written as text.

#include <QByteArray>
#include <QString>
#include <QStringList>

class CsvWriter {
public:
    CsvWriter();

    void addRow(const QStringList& cells);
    // The file so far, the mark included.
    QByteArray bytes() const { return _bytes; }

    // One cell as it goes into the file: a leading `=`, `+`, `-`, `@`, tab or carriage return
    // gets an apostrophe before it, and a cell with a comma, a quote or a line break is quoted.
    static QString cell(const QString& text);

private:
    QByteArray _bytes;
};
