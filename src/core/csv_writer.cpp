/*
 * Builds a CSV file in memory: the constructor puts down the byte-order mark, then addRow passes
 * each text through cell and appends the joined line as UTF-8.
 */
#include "core/csv_writer.h"

namespace {

bool startsLikeAFormula(const QString& text) {
    if (text.isEmpty()) return false;
    switch (text.front().unicode()) {
        case u'=':
        case u'+':
        case u'-':
        case u'@':
        case u'\t':
        case u'\r':
            return true;
        default:
            return false;
    }
}

}  // namespace

CsvWriter::CsvWriter() : _bytes("\xEF\xBB\xBF") {}

QString CsvWriter::cell(const QString& text) {
    // The apostrophe is the spreadsheets' own sign for "this is text"; they do not show it.
    QString written = startsLikeAFormula(text) ? QLatin1Char('\'') + text : text;
    // Tested after the apostrophe went in, so one cell can get both: =A1,2 becomes '=A1,2 and then
    // "'=A1,2".
    const bool quoted = written.contains(QLatin1Char(',')) || written.contains(QLatin1Char('"')) ||
                        written.contains(QLatin1Char('\n')) || written.contains(QLatin1Char('\r'));
    if (!quoted) return written;
    // Doubled before the outer pair is added, or that pair would be doubled too.
    written.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + written + QLatin1Char('"');
}

void CsvWriter::addRow(const QStringList& cells) {
    QStringList written;
    written.reserve(cells.size());
    for (const QString& text : cells) written << cell(text);
    _bytes += written.join(QLatin1Char(',')).toUtf8();
    _bytes += "\r\n";
}
