#pragma once
// The home feature's exchange of the report list with the server, and its keys in the settings
// store. A report's PDF comes from ReportPdfSource.

#include <QDateTime>
#include <QStringList>
#include <functional>
#include <optional>

#include <QCoroTask>

#include "features/home/data/report_batch.h"
#include "features/home/domain/print_settings.h"
#include "features/home/domain/report.h"
#include "platform/app_services.h"
#include "platform/policy.h"
#include "server/http_client.h"
#include "state/scope.h"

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
    // `policy`: the administrator's policy in force at the moment of asking; none means no
    // policy at all.
    HomePageRepository(SentryHelper* _sentryHelper, AppServices& services,
                       std::function<Policy()> policy = {});

    // The reports finished since `datetime`; empty on any failure but a refused token, which
    // is thrown on (a Failure whose exchange has status 401).
    QCoro::Task<QList<Report>> fetchReports(QString datetime);
    // The same exchange with what the fetch needs beside the reports: only a real answer moves
    // the fetch window on, and the server's clock places it.
    QCoro::Task<ReportListAnswer> tryFetchReports(QString datetime);

    // Every setting in force: a locked value of the policy, else as stored, else the policy's
    // default, else the fresh installation's value.
    PrintSettings settingsInForce() const;
    QCoro::Task<PrintSettings> getPrintingParameters();
    // The printer in force; none when neither the policy nor the user named one.
    std::optional<QString> printerInForce() const;
    QCoro::Task<std::optional<QString>> getPrinterUrl();
    // The report type in force; none when neither the policy nor the user chose one.
    std::optional<int> reportTypeInForce() const;
    // Whose the value of a policy key is now; the language counts as stored once the user
    // has switched it.
    PolicyOrigin originOf(const QString& policyKey) const;
    QCoro::Task<std::optional<bool>> getServiceStatus();
    QCoro::Task<bool> startService();
    // A locked value is not written: the user's own stays as it was beneath. A value equal to
    // the policy's default leaves nothing stored, so the user goes on following the default
    // when the administrator changes it.
    QCoro::Task<void> savePrintingParameters(PrintSettings settings);
    void savePrinterUrl(QString printer);
    // The flags of the language in force: locked, stored, or the policy's default.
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
    Policy _policy() const;
    // Writes `value` under the store's `key` as the policy's `policyKey` allows.
    void _store(const Policy& policy, const QString& policyKey, const QString& key,
                const QString& value);

    SentryHelper* _sentryHelper;
    AppServices& _services;
    std::function<Policy()> _policyInForce;
};

extern const state::Provider<HomePageRepository> homePageRepositoryProvider;
