#pragma once
// The home feature's logic: fetching new reports, printing them, and the print settings and
// language flags in their cells.

#include <QLocale>
#include <optional>

#include <QCoroTask>

#include "features/home/domain/print_settings.h"
#include "features/home/domain/report.h"
#include "server/http_client.h"
#include "state/service.h"

class HomePageService : public Service {
public:
    using Service::Service;

    // Fetching: the window, the delay, de-duplication, the report list.
    QCoro::Task<QList<Report>> fetchReports();

    // Print settings and the service switch.
    QCoro::Task<void> getUserInfo();
    QCoro::Task<void> savePrintingParameters(PrintSettings settings);
    void savePrinterUrl(QString printer);
    QCoro::Task<void> startService();

    // Language flags.
    QCoro::Task<void> getLanguageBool();
    QCoro::Task<void> addLanguageBool(QList<bool> flags);

    // Printing.
    QCoro::Task<std::optional<HttpResponse>> getPdf(QString url, QString top, QString bottom,
                                                    QString right, QString left, QString scale,
                                                    QString type);
    QCoro::Task<bool> printPdf(std::optional<HttpResponse> response);
    QCoro::Task<void> printReports(QList<Report> batch);
    QCoro::Task<void> printReport(Report report);

    static constexpr std::chrono::seconds kPrintTimeLimit{20};

private:
    QCoro::Task<void> _handlePrintCase();
    void _toggleAnimation(bool show);
    void _updateReportBool(const Report& report, std::optional<bool> mark);
};

extern const state::Provider<HomePageService> homePageServiceProvider;
