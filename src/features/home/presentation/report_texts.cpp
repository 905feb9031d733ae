/*
 * Builds the table's cell texts from a report's raw values, with a dash for absent optional ones.
 */
#include "features/home/presentation/report_texts.h"

#include "platform/localization.h"

namespace {
const QString kAbsent = QStringLiteral("—");
}

QString durationText(qint64 minutes) {
    // Floor division keeps the minutes within 0..59 even for a negative duration.
    qint64 hours = minutes / 60;
    qint64 rest = minutes % 60;
    // C++ division rounds toward zero: -135 gives -2 and -15, which becomes -3 hours and 45
    // minutes, still -135 in all.
    if (rest < 0) {
        rest += 60;
        hours -= 1;
    }
    return QString::number(hours) + translate(QStringLiteral("general.hour")) +
           QString::number(rest) + translate(QStringLiteral("general.minute"));
}

QString startEndText(const std::optional<QString>& received) {
    if (!received) return kAbsent;
    const QString joined = received->split(QLatin1Char('-')).join(QLatin1Char('/'));
    return joined.mid(5, 11);
}

QString fieldText(const std::optional<QString>& value) {
    return value ? *value : kAbsent;
}
