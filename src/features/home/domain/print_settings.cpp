#include "features/home/domain/print_settings.h"

#include <QRegularExpression>

std::optional<qint64> parseWholeNumber(const QString& text) {
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!wholeNumber.match(trimmed).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

QString PrintSettings::reportType() const {
    return reportTypeIndex == 0 ? QStringLiteral("digitacho") : QStringLiteral("formal");
}
