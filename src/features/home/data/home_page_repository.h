#pragma once
// The home feature's exchange of the report list with the server, and its keys in the settings
// store. A report's PDF comes from ReportPdfSource.

#include <QDateTime>
#include <QStringList>
#include <optional>

#include <QCoroTask>

#include "features/home/domain/print_settings.h"
#include "features/home/data/report_batch.h"
#include "features/home/domain/report.h"
#include "platform/app_services.h"
#include "state/scope.h"
#include "server/http_client.h"

class SentryHelper;

// One answer to the report list, as the fetch needs it.
struct ReportListAnswer {
    // Absent when the exchange failed (already reported).
    std::optional<QList<Report>> reports;
    // Elements that were no report, each already reported to error tracking.
    QList<FaultyReport> faulty;
    // The failure was the server's absence: no answer at all, or a 5xx from it or a proxy. The
    // window then waits for the server; an answer that cannot be read does not.
    bool serverAway = false;
    // The server's clock when the request arrived, as its Date header tells it less the time
    // the exchange took; absent without a usable header.
    std::optional<QDateTime> serverTimeAtRequest;
};

class HomePageRepository {
public:
    HomePageRepository(SentryHelper* _sentryHelper, AppServices& services);

    // The reports finished since `datetime`; empty on any failure but a refused token, which
    // is thrown on (a Failure whose exchange has status 401).
    QCoro::Task<QList<Report>> fetchReports(QString datetime);
    // The same exchange with what the fetch needs beside the reports: only a real answer moves
    // the fetch window on, and the server's clock places it.
    QCoro::Task<ReportListAnswer> tryFetchReports(QString datetime);

    // Every setting as stored, each key never written giving its fresh-installation value.
    QCoro::Task<PrintSettings> getPrintingParameters();
    QCoro::Task<std::optional<QString>> getPrinterUrl();
    QCoro::Task<std::optional<bool>> getServiceStatus();
    QCoro::Task<bool> startService();
    QCoro::Task<void> savePrintingParameters(PrintSettings settings);
    void savePrinterUrl(QString printer);
    QCoro::Task<std::optional<QStringList>> getLanguageBool();
    QCoro::Task<void> addLanguageBool(QList<bool> flags);

    // Well inside the minute between two cycles, so that a silent server or proxy never holds
    // a connection into the next cycle.
    static constexpr std::chrono::seconds kListTimeLimit{20};
    // Some ten thousand reports; a minute's window holds a few.
    static constexpr qint64 kListBodyLimit = 4 * 1024 * 1024;
    // How much of the list's body its console line shows.
    static constexpr qsizetype kConsoleBodyChars = 1000;

private:
    SentryHelper* _sentryHelper;
    AppServices& _services;
};

extern const state::Provider<HomePageRepository> homePageRepositoryProvider;
