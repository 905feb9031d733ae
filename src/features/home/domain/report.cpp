/*
 * Turns a server record from JSON into a report and back, and keeps a bounded list of reports.
 * Parsing refuses a wrong type but accepts a missing text. The list functions leave the list they
 * are given untouched and return the result, so a caller has to store what comes back.
 */
#include "features/home/domain/report.h"

#include <QJsonValue>
#include <QVariant>

#include "core/failure.h"

namespace {

// A missing key and a JSON null both give nothing, while an empty string stays a present value.
std::optional<QString> textField(const QJsonObject& json, const QString& key) {
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString())
        throw Failure(QStringLiteral("Report field \"%1\" is not a text").arg(key));
    return value.toString();
}

QJsonValue textValue(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

}  // namespace

Report Report::fromJson(const QJsonObject& json) {
    const QJsonValue duration = json.value(QStringLiteral("duration"));
    // A fraction like 12.5 reaches us as a double. Qt's parser folds "12.0" into the integer 12,
    // so the repository looks at the raw text for those before it gets here.
    const QVariant raw = duration.toVariant();
    // isDouble() holds for every JSON number, so the variant's type is what tells 12 from 12.5; a
    // missing or quoted duration already fails the first test.
    if (!duration.isDouble() || raw.typeId() != QMetaType::LongLong)
        throw Failure(QStringLiteral("Report field \"duration\" is not an integer"));
    Report report;
    report.url = textField(json, QStringLiteral("url"));
    report.start = textField(json, QStringLiteral("start"));
    report.end = textField(json, QStringLiteral("end"));
    report.driverName = textField(json, QStringLiteral("driver_name"));
    report.carNumber = textField(json, QStringLiteral("car_number"));
    report.id = textField(json, QStringLiteral("id"));
    report.duration = raw.toLongLong();
    return report;
}

// Absent texts are written as null, so all seven keys are present. The printed mark is left out,
// and a report read back has none.
QJsonObject Report::toJson() const {
    QJsonObject json;
    json.insert(QStringLiteral("url"), textValue(url));
    json.insert(QStringLiteral("start"), textValue(start));
    json.insert(QStringLiteral("end"), textValue(end));
    json.insert(QStringLiteral("duration"), QJsonValue(duration));
    json.insert(QStringLiteral("driver_name"), textValue(driverName));
    json.insert(QStringLiteral("car_number"), textValue(carNumber));
    json.insert(QStringLiteral("id"), textValue(id));
    return json;
}

Report Report::copyWith(std::optional<bool> mark) const {
    Report copy = *this;
    copy.isPrinted = mark;
    return copy;
}

// Cuts from the front: 45 entries and a batch of 10 make 55, so the first 6 go and 49 stay.
// Repeated ids are not merged.
QList<Report> ReportList::appendBatch(const QList<Report>& current, const QList<Report>& batch) {
    QList<Report> combined = current + batch;
    if (combined.size() > kMaxLength) combined.remove(0, combined.size() - kMaxLength);
    return combined;
}

// Two absent ids compare equal, so a report without an id replaces the first entry without one.
QList<Report> ReportList::replaceById(const QList<Report>& current, const Report& report) {
    for (qsizetype i = 0; i < current.size(); ++i) {
        if (current.at(i).id == report.id) {
            QList<Report> copy = current;
            copy[i] = report;
            return copy;
        }
    }
    return current;
}

QString describeReport(const Report& report) {
    // Both values go into one arg() call, so a "%2" inside an id is not taken for a placeholder.
    return QStringLiteral("report %1 (car %2)")
        .arg(report.id.value_or(QStringLiteral("without id")),
             report.carNumber.value_or(QStringLiteral("unknown")));
}
