#pragma once
// One finished service record announced by the server, with its printed mark.

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "state/scope.h"

struct Report {
    std::optional<QString> url;
    std::optional<QString> start;
    std::optional<QString> end;
    std::optional<QString> driverName;
    std::optional<QString> carNumber;
    std::optional<QString> id;
    qint64 duration = 0;
    std::optional<bool> isPrinted;  // absent until a print attempt has ended

    // Throws Failure when "duration" is not a JSON integer or a text key holds a non-text.
    static Report fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    // All server fields copied; the mark set to `mark`, absent included.
    Report copyWith(std::optional<bool> mark) const;
};

// How a support person finds a report in the log: the id the server gave and the car it belongs
// to, as "report ID (car NUMBER)".
QString describeReport(const Report& report);

namespace ReportList {
// The newest reports, at most this many, oldest first.
inline constexpr qsizetype kMaxLength = 49;

QList<Report> appendBatch(const QList<Report>& current, const QList<Report>& batch);
// The list with the first entry of the same id replaced, or unchanged when there is none.
QList<Report> replaceById(const QList<Report>& current, const Report& report);
}  // namespace ReportList

inline const state::StateProvider<QList<Report>> reportListProvider{
    "reportListProvider", [](state::Ref&) { return QList<Report>{}; }};
