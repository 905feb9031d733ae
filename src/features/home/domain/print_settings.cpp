/*
 * Reads the numbers typed into the print settings, folding full-width characters into ASCII before
 * parsing, and picks the report type's name for the server.
 */
#include "features/home/domain/print_settings.h"

#include <QRegularExpression>

QString asciiDigits(const QString& text) {
    QString plain = text;
    for (QChar& c : plain) {
        const char16_t u = c.unicode();
        // The full-width digits are contiguous: U+FF13 lies 3 above U+FF10 and becomes '3'.
        if (u >= u'\uFF10' && u <= u'\uFF19')
            c = QChar(u'0' + (u - u'\uFF10'));
        else if (u == u'\uFF0B')
            c = u'+';
        else if (u == u'\uFF0D' || u == u'\u2212')
            c = u'-';
        else if (u == u'\uFF0E')
            c = u'.';
        else if (u == u'\u3000')
            c = u' ';
    }
    return plain;
}

std::optional<qint64> parseWholeNumber(const QString& text) {
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = asciiDigits(text).trimmed();
    if (!wholeNumber.match(trimmed).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    // Digits alone can still exceed 64 bits; such a text gives no value rather than a clamped one.
    if (!ok) return std::nullopt;
    return value;
}

QString PrintSettings::reportType() const {
    return reportTypeIndex == 0 ? QStringLiteral("digitacho") : QStringLiteral("formal");
}
