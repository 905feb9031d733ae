#pragma once
// The home feature's exchange of the report list with the server, and its keys in the settings
// store. A report's PDF comes from ReportPdfSource.

#include <QStringList>
#include <optional>

#include <QCoroTask>

#include "features/home/domain/print_settings.h"
#include "features/home/domain/report.h"
#include "platform/app_services.h"
#include "state/scope.h"
#include "server/http_client.h"

class SentryHelper;

class HomePageRepository {
public:
    HomePageRepository(SentryHelper* _sentryHelper, AppServices& services);

    // The reports finished since `datetime`; empty on any failure but a refused token, which
    // is thrown on (a Failure whose exchange has status 401).
    QCoro::Task<QList<Report>> fetchReports(QString datetime);
    // The same exchange, but absent when it failed (already reported), so that only a real
    // answer moves the fetch window on.
    QCoro::Task<std::optional<QList<Report>>> tryFetchReports(QString datetime);

    // Every setting as stored, each key never written giving its fresh-installation value.
    QCoro::Task<PrintSettings> getPrintingParameters();
    QCoro::Task<std::optional<QString>> getPrinterUrl();
    QCoro::Task<std::optional<bool>> getServiceStatus();
    QCoro::Task<bool> startService();
    QCoro::Task<void> savePrintingParameters(PrintSettings settings);
    void savePrinterUrl(QString printer);
    QCoro::Task<std::optional<QStringList>> getLanguageBool();
    QCoro::Task<void> addLanguageBool(QList<bool> flags);

private:
    SentryHelper* _sentryHelper;
    AppServices& _services;
};

extern const state::Provider<HomePageRepository> homePageRepositoryProvider;
