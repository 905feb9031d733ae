#include "features/home/domain/received_report_ids.h"

ReceivedReportIds& receivedReportIds() {
    static ReceivedReportIds ids;
    return ids;
}

void ReceivedReportIds::insert(const std::optional<QString>& id,
                               const std::optional<QString>& end) {
    if (!id) {
        _absentTaken = true;
        return;
    }
    _ends.insert(*id, end ? parseEnd(*end) : QDateTime());
}

qsizetype ReceivedReportIds::forgetPassed(const QDateTime& windowStart) {
    // The extra day covers the cycles still waiting their delay with an older window.
    const QDateTime cutoff = windowStart.addDays(-1);
    return _ends.removeIf(
        [&cutoff](const auto& entry) { return entry.value().isValid() && entry.value() < cutoff; });
}

QDateTime ReceivedReportIds::parseEnd(const QString& text) {
    QString iso = text.trimmed();
    if (iso.size() > 10 && iso.at(10) == QLatin1Char(' ')) iso[10] = QLatin1Char('T');
    return QDateTime::fromString(iso, Qt::ISODateWithMs);
}
