#pragma once
// One report's way from the server to the paper: the PDF downloaded with the print settings, the
// job sent to the chosen printer and followed to its end, the row's mark and the log entries on
// the way. A check cycle's batch and a row's print button both go through it.

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>

#include <QCoroTask>

#include "core/async.h"
#include "features/home/agent_status_providers.h"
#include "features/home/domain/print_settings.h"
#include "features/home/domain/report.h"
#include "platform/log_store.h"
#include "platform/printing_service.h"
#include "server/http_client.h"
#include "state/scope.h"

struct AppServices;

// Each operation holds the printer until it ends, so a print carries on when the cell makes a new
// service meanwhile. An operation begun before a logout writes no cell, mark or log entry after
// it, and a download that ends after it goes to no printer. The scope itself may end while a print
// is under way (shutdown, the end of a test): from then on the print touches no cell. Make it with
// std::make_shared.
class ReportPrinter : public std::enable_shared_from_this<ReportPrinter> {
public:
    // What printing reads through `ref` also ties the cell that owns it, as any read of its owner.
    explicit ReportPrinter(const state::Ref& ref);

    // Prints each report of a new batch in order, all with the settings in force at the start.
    // A scale that is not a whole number fails the call before the first download.
    QCoro::Task<void> printReports(QList<Report> batch);
    // Prints one listed report again, as its row's button asks. A failure leaves its mark as it
    // was and fails nothing outward. A press on a row that is being printed again is ignored.
    QCoro::Task<void> printReport(Report report);

    static constexpr std::chrono::seconds kPrintTimeLimit{20};
    // How long the printing animation stays on after each print, on purpose.
    static constexpr std::chrono::seconds kAnimationHold{1};

private:
    // The session an operation began in; a logout starts a new one.
    struct Session {
        quint64 generation = 0;
    };
    Session _session() const;
    // Whether the operation's session is still the one in force: only then does it write.
    bool _current(Session session) const;
    void _holdPrintingFlag(Session session);
    void _releasePrintingFlag(Session session);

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
        QDateTime handedOverAt;
        // Handed over while the job before it was still printing: the time it waits in the
        // queue behind that one does not count against its limit.
        bool behindAnother = false;

        static Handover ended() {
            Handover handover;
            handover.go = false;
            return handover;
        }
    };

    QCoro::Task<bool> _printOne(Session session, Report report, PrintSettings settings,
                                qint64 scalePercent, QString failurePrefix);
    // A batch's step ahead of its turn: the report on record as taken, the flag held, then
    // _download.
    QCoro::Task<Handover> _takeAndHandOver(Session session, Report report, PrintSettings settings,
                                           qint64 scalePercent);
    // Throws when no usable PDF came.
    QCoro::Task<Handover> _download(Session session, Report report, PrintSettings settings,
                                    qint64 scalePercent, QString failurePrefix);
    // The server's answer for the PDF, whatever its status; absent when the download failed.
    QCoro::Task<std::optional<HttpResponse>> _getPdf(Session session, QString address);
    QCoro::Task<Handover> _handOver(Session session, HttpResponse response, QString what);
    // True when printed. With the report, a job still unfinished at the time limit is followed
    // on, and turns the report's mark to printed if it completes. Never throws.
    QCoro::Task<bool> _finishPrint(Session session, Handover handover, QString what,
                                   std::optional<Report> report = std::nullopt);
    static QCoro::Task<bool> _followLateHandover(
        async::Running<std::shared_ptr<PrintJob>> handover);
    // A page that comes out late must not be printed again by hand. The job's end arrives from the
    // event loop, so the attempt's own cross is written first.
    void _followLateJob(Session session, Report report, QString printer, async::Running<bool> job);
    QCoro::Task<void> _markLateJob(Session session, Report report, QString printer,
                                   async::Running<bool> job);
    QCoro::Task<void> _handlePrintCase(Session session);
    void _animationOn(Session session);
    void _handedOver(Session session, const std::shared_ptr<PrintJob>& job);
    void _updateReportBool(Session session, const Report& report, std::optional<bool> mark);
    void _announceFailures(Session session, int count, const Report& first,
                           PrintFailureReason reason);
    // Each job may have found the printer changed: its health is asked again, in the background.
    void _recheckPrinter();
    void _log(Session session, LogLevel level, const QString& message);
    bool _alive() const { return !_scope.isNull(); }
    template <class T>
    void _set(Session session, const state::StateProvider<T>& provider, T value) {
        if (_current(session)) _ref.set(provider, std::move(value));
    }

    state::Ref _ref;
    AppServices* _services;
    QPointer<state::Scope> _scope;
    // Prints of the session with the animation on and their hold still to come.
    struct {
        quint64 generation = 0;
        int count = 0;
    } _animations;
};
