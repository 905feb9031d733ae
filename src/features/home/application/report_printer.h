#pragma once
// One report's way from the server to the paper: the PDF downloaded with the print settings, the
// job sent to the chosen printer and followed to its end, within the time limit, and the next
// report handed over ahead while one prints. A check cycle's batch and a row's print button both
// go through it. What the flow writes (marks, flags, the ledger, log entries, notices) goes
// through the HomeSession it began in.

#include <QDateTime>
#include <QList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QCoroTask>

#include "core/async.h"
#include "features/home/agent_status_providers.h"
#include "features/home/application/home_session.h"
#include "features/home/application/printer_turns.h"
#include "features/home/domain/print_settings.h"
#include "features/home/domain/report.h"
#include "platform/printing_service.h"
#include "server/http_client.h"
#include "state/scope.h"

// Each operation holds the printer until it ends, so a print carries on when the cell makes a new
// service meanwhile. Make it with std::make_shared.
class ReportPrinter : public std::enable_shared_from_this<ReportPrinter> {
public:
    // What printing reads through `ref` also ties the cell that owns it, as any read of its owner.
    explicit ReportPrinter(const state::Ref& ref);

    // Prints each report of a new batch in order, all with the settings in force at the start:
    // their query, orientation and printer. A scale that is not a whole number fails the call
    // before the first download.
    QCoro::Task<void> printReports(QList<Report> batch);
    // Prints one listed report again, as its row's button asks. A failure leaves its mark as it
    // was and fails nothing outward. A press on a row that is being printed again is ignored.
    QCoro::Task<void> printReport(Report report);

    static constexpr std::chrono::seconds kPrintTimeLimit{20};
    // How long the printing animation stays on after each print, on purpose.
    static constexpr std::chrono::seconds kAnimationHold{1};
    // Between two follows of a job that outlasted the printing service's bound.
    static constexpr std::chrono::minutes kLateJobRecheck{1};
    // A job past the printing service's own bound, followed on: true once the printing system
    // says it completed, false once it ended otherwise or is unknown. A page stuck for want of
    // paper comes out whenever someone fills the tray.
    static QCoro::Task<bool> outlastBound(HomeSession session, QString printer, QString jobId);

private:
    // A report on its way: its PDF downloaded and, unless that failed, handed over to the
    // printing system. The rest (following the job, the hold, the mark) is done in turn.
    struct Handover {
        bool go = true;  // false: the session ended on the way, nothing is left to do
        bool animationOn = false;
        QString failure;  // the print failed before or at its hand-over
        bool printingOff = false;
        QString printer;
        std::shared_ptr<PrintJob> job;  // handed over within the time limit
        // Otherwise, the hand-over still under way.
        std::optional<async::Running<std::shared_ptr<PrintJob>>> lateHandover;
        std::chrono::milliseconds handoverTook{0};
        // Its place among the agent's jobs on the printer: its limit runs from its turn.
        std::shared_ptr<PrinterTurns::Ticket> turn;
        // The server refused the token for this PDF.
        bool refused = false;
        // Not taken: the printer said it is not ready, so this report and the rest wait in the
        // agent.
        std::optional<PrinterHealth> heldBy;

        static Handover ended() {
            Handover handover;
            handover.go = false;
            return handover;
        }
    };

    // A report printed before keeps its check when this attempt fails. Nothing when the server
    // refused the token: the mark stays as it was.
    QCoro::Task<std::optional<bool>> _printOne(HomeSession session, Report report,
                                               PrintSettings settings, QString failurePrefix,
                                               bool printedBefore);
    // Where a report was before a row press took it, and so where it goes back to when the press
    // ends with its mark unchanged (a download that failed): a report never marked must not end
    // up nowhere.
    struct Waited {
        qsizetype missedAt = -1;  // its place in the missed reports offered
        bool held = false;        // held back by a pause or a printer that was not ready
    };
    static void _waitAgain(const HomeSession& session, const Report& report, const Waited& waited);
    // Before a report after the first of a batch: whether its printer now says it is not ready.
    QCoro::Task<std::optional<PrinterHealth>> _printerStopped(HomeSession session,
                                                              QString printer);
    // A batch's step ahead of its turn: the report on record as taken, the flag held, then
    // _download.
    QCoro::Task<Handover> _takeAndHandOver(HomeSession session, Report report,
                                           PrintSettings settings, bool askPrinter = false);
    // Throws when no usable PDF came.
    QCoro::Task<Handover> _download(HomeSession session, Report report, PrintSettings settings,
                                    QString failurePrefix);
    // The server's answer for the PDF, whatever its status; absent when the download failed.
    QCoro::Task<std::optional<HttpResponse>> _getPdf(HomeSession session, Report report,
                                                     PrintSettings settings);
    QCoro::Task<Handover> _handOver(HomeSession session, Report report, HttpResponse response,
                                    PrintSettings settings, QString what);
    // True when printed. With the report, a job still unfinished at the time limit is followed
    // on, and turns the report's mark to printed if it completes. Never throws.
    // `jobEnded` is called once the job's end is known, or its limit has passed, before the hold.
    QCoro::Task<bool> _finishPrint(HomeSession session, Handover handover, QString what,
                                   std::optional<Report> report = std::nullopt,
                                   std::function<void()> jobEnded = {});
    // A job handed over only after the limit is taken back at a logout like one waiting.
    static QCoro::Task<bool> _followLateHandover(
        HomeSession session, async::Running<std::shared_ptr<PrintJob>> handover);
    // A page that comes out late must not be printed again by hand. The job's end arrives from the
    // event loop, so the attempt's own cross is written first.
    void _followLateJob(HomeSession session, Report report, QString printer,
                        async::Running<bool> job, std::shared_ptr<PrintJob> handedOver);
    QCoro::Task<void> _markLateJob(HomeSession session, Report report, QString printer,
                                   async::Running<bool> job, QString jobId);
    // The animation's hold after a print.
    QCoro::Task<void> _handlePrintCase(HomeSession session);
    // A report printed from its row is no longer one that waits to be offered; gives where it
    // waited.
    static Waited _leaveMissed(const HomeSession& session, const Report& report);
    // Each job may have found the printer changed: its health is asked again, in the background.
    static void _recheckPrinter(const HomeSession& session);

    state::Ref _ref;
};
