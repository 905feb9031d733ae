#pragma once
// The print settings as one value, read once from the form's cells or from the store and passed
// whole: positional texts through three layers once swapped left and right. Every text stays as
// typed; the server renders the PDF and reads the margins in its own unit.

#include <QString>
#include <optional>

// The text with full-width digits, signs, point and space, as a Japanese input method types
// them, turned into their ASCII forms; everything else as it was.
QString asciiDigits(const QString& text);

// An optional sign and decimal digits (full-width ones too), white space around them ignored: the
// one rule for the delay, the scale and the form's checks of both, so a text the form accepts is
// one the timer and the print flow can use.
std::optional<qint64> parseWholeNumber(const QString& text);

struct PrintSettings {
    // What a fresh installation prints with, and what the store gives for a key never written.
    QString top = QStringLiteral("5");
    QString bottom = QStringLiteral("0");
    QString left = QStringLiteral("10");
    QString right = QStringLiteral("7");
    QString scale = QStringLiteral("100");  // whole percent
    QString delay = QStringLiteral("10");   // whole minutes between the fetch and the print
    QString printer;                        // the printing service's identifier of the queue
    int reportTypeIndex = 0;                // a position in listReportTypeProvider

    std::optional<qint64> scalePercent() const { return parseWholeNumber(scale); }
    // What the report type index means: the server's name of the type, where only the first
    // entry is the horizontal one, and the page's orientation, where only the second is upright.
    // An index beyond the list therefore asks for "formal" in landscape.
    QString reportType() const;
    bool isLandscape() const { return reportTypeIndex != 1; }
};
