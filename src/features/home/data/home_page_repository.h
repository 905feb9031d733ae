#pragma once
// The home feature's exchanges with the server (report list, report PDF) and its keys in the
// settings store.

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
    // The server's response whatever its status, or absent on failure or after 60 seconds.
    QCoro::Task<std::optional<HttpResponse>> getPdf(QString url);

    // Every setting as stored, each key never written giving its fresh-installation value.
    QCoro::Task<PrintSettings> getPrintingParameters();
    QCoro::Task<std::optional<QString>> getPrinterUrl();
    QCoro::Task<std::optional<bool>> getServiceStatus();
    QCoro::Task<bool> startService();
    QCoro::Task<void> savePrintingParameters(PrintSettings settings);
    void savePrinterUrl(QString printer);
    QCoro::Task<std::optional<QStringList>> getLanguageBool();
    QCoro::Task<void> addLanguageBool(QList<bool> flags);

    static constexpr std::chrono::seconds kPdfTimeLimit{60};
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
