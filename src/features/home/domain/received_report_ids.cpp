/*
 * Remembers which reports were already taken and when, and drops ids once their keeping time has
 * passed.
 */
#include "features/home/domain/received_report_ids.h"

ReceivedReportIds& receivedReportIds() {
    static ReceivedReportIds ids;
    return ids;
}

void ReceivedReportIds::insert(const std::optional<QString>& id, const QDateTime& takenAt) {
    if (!id) {
        _absentTaken = true;
        return;
    }
    // Inserting a known id again replaces its time, so its keeping period starts anew.
    _taken.insert(*id, takenAt);
}

qsizetype ReceivedReportIds::forgetExpired(const QDateTime& now) {
    const QDateTime cutoff = now.addDays(-kKeptDays);
    // An id taken exactly 30 days ago stays.
    return _taken.removeIf(
        [&cutoff](const auto& entry) { return entry.value().isValid() && entry.value() < cutoff; });
}

QDateTime ReceivedReportIds::parseEnd(const QString& text) {
    QString iso = text.trimmed();
    if (iso.size() > 10 && iso.at(10) == QLatin1Char(' ')) iso[10] = QLatin1Char('T');
    return QDateTime::fromString(iso, Qt::ISODateWithMs);
}
