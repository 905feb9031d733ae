#pragma once
// What the tests put into the stand-in server: finished services, reports as the agent's fetch
// would list them, and an answer that never comes.

#include <QDateTime>

#include "features/home/domain/report.h"
#include "report_server.h"

// An hour-long service that finished the morning the tests live in, unless told otherwise.
inline ServerReport hourLongService(const QString& carNumber, const QString& driverName,
                                    const QDateTime& start = QDateTime(QDate(2026, 12, 15),
                                                                       QTime(8, 0))) {
    ServerReport record;
    record.carNumber = carNumber;
    record.driverName = driverName;
    record.start = start;
    record.end = start.addSecs(3600);
    record.duration = 60;
    return record;
}

inline Report listedReport(ReportServer& server, const ServerReport& record) {
    Report report;
    report.id = server.addReport(record);
    report.url = server.reportUrl(*report.id).toString();
    report.carNumber = record.carNumber;
    report.driverName = record.driverName;
    report.duration = record.duration;
    return report;
}

inline ServerOverride heldAnswer() {
    ServerOverride answer;
    answer.hold = true;
    return answer;
}
