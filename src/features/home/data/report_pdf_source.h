#pragma once
// A report's PDF as the server renders it: the address with the print query (margins, scale,
// report type) and the download within its time limit. The print flow asks for a report's PDF
// with the batch's settings and leaves the server's protocol here.

#include <QString>
#include <chrono>
#include <optional>

#include <QCoroTask>

#include "features/home/domain/print_settings.h"
#include "features/home/domain/report.h"
#include "server/http_client.h"
#include "state/scope.h"

struct AppServices;
class SentryHelper;

class ReportPdfSource {
public:
    ReportPdfSource(SentryHelper* sentryHelper, AppServices& services);

    static constexpr std::chrono::seconds kTimeLimit{60};

    // The address asked for: the report's own, then the print query. Empty when the scale is
    // not a whole number, which the print flow refuses before it asks.
    static QString addressOf(const Report& report, const PrintSettings& settings);
    // The server's response whatever its status; absent when the download failed (reported) or
    // took over kTimeLimit.
    QCoro::Task<std::optional<HttpResponse>> fetch(Report report, PrintSettings settings);

private:
    SentryHelper* _sentryHelper;
    AppServices& _services;
};

extern const state::Provider<ReportPdfSource> reportPdfSourceProvider;
