#pragma once
// The home feature's logic: fetching new reports, printing them, and the print settings and
// language flags in their cells.

#include <QLocale>
#include <chrono>
#include <memory>

#include <QCoroTask>

#include "features/home/domain/print_settings.h"
#include "features/home/domain/report.h"
#include "state/service.h"

class HomeSession;
class ReportPrinter;
struct FaultyReport;

class HomePageService : public Service {
public:
    explicit HomePageService(state::Ref ref);

    // Fetching: the window, the delay, de-duplication, the report list. After a logout nothing of
    // it writes anything, and a refusal it met is dropped.
    QCoro::Task<QList<Report>> fetchReports();
    // How long answers that cannot be read keep the window before it moves on.
    static constexpr std::chrono::seconds kLongestKeptFailure{60 * 60};
    // How far back a window reaches at most: after a start, or while the server is away.
    static constexpr std::chrono::seconds kLongestCatchUp{24 * 60 * 60};
    // A change of the PC's clock against the server's larger than this is told, and the
    // window placed anew.
    static constexpr std::chrono::seconds kClockJump{120};

    // Brings back what the ledger holds for the signed-in account: the taken ids, the newest
    // rows with their marks and the window, once per session; later calls wait for the first.
    // True when the user should hear that the ledger file had to be started anew.
    QCoro::Task<bool> restoreFromLedger();
    // Prints, once and as one batch, the reports that finished while the agent was closed.
    QCoro::Task<void> printMissedReports();

    // Print settings and the service switch.
    QCoro::Task<void> getUserInfo();
    // The saved report type, in force and shown in the form, as the session check at start and
    // the login read it.
    void loadSavedReportType();
    QCoro::Task<void> savePrintingParameters(PrintSettings settings);
    void savePrinterUrl(QString printer);
    QCoro::Task<void> startService();

    // Language flags.
    QCoro::Task<void> getLanguageBool();
    QCoro::Task<void> addLanguageBool(QList<bool> flags);

    // Printing, through the printer that holds itself: the batch of a check cycle, and one row
    // printed again.
    QCoro::Task<void> printReports(QList<Report> batch);
    QCoro::Task<void> printReport(Report report);

private:
    // Elements of an answer that were no report: logged, told, and given a row with a cross.
    static void _noteUnreadable(const HomeSession& session, const QList<FaultyReport>& faulty);

    std::shared_ptr<ReportPrinter> _printer;
};

extern const state::Provider<HomePageService> homePageServiceProvider;
