#pragma once
// A report the stand-in server holds, as the agent's fetch would list it.

#include "features/home/domain/report.h"
#include "report_server.h"

inline Report listedReport(ReportServer& server, const ServerReport& record) {
    Report report;
    report.id = server.addReport(record);
    report.url = server.reportUrl(*report.id).toString();
    report.carNumber = record.carNumber;
    report.driverName = record.driverName;
    report.duration = record.duration;
    return report;
}
