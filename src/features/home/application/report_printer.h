#pragma once
// One report's way from the server to the paper: the PDF downloaded with the print settings, the
// job sent to the chosen printer and followed to its end, the row's mark and the log entries on
// the way. A check cycle's batch and a row's print button both go through it.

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

    QCoro::Task<bool> _printOne(Session session, Report report, PrintSettings settings,
                                qint64 scalePercent, QString failurePrefix);
    // The server's answer for the PDF, whatever its status; absent when the download failed.
    QCoro::Task<std::optional<HttpResponse>> _getPdf(Session session, QString address);
    // With the report, a job still unfinished at the time limit is followed on, and turns the
    // report's mark to printed if it completes.
    QCoro::Task<bool> _printPdf(Session session, std::optional<HttpResponse> response, QString what,
                                std::optional<Report> report = std::nullopt);
    // A page that comes out late must not be printed again by hand. The job's end arrives from the
    // event loop, so the attempt's own cross is written first.
    void _followLateJob(Session session, Report report, QString printer, async::Overrun<bool> job);
    QCoro::Task<void> _markLateJob(Session session, Report report, QString printer,
                                   async::Overrun<bool> job);
    QCoro::Task<void> _handlePrintCase(Session session);
    // Each job may have found the printer changed: its health is asked again, in the background.
    void _recheckPrinter();
    void _updateReportBool(Session session, const Report& report, std::optional<bool> mark);
    void _announceFailures(Session session, int count, const Report& first,
                           PrintFailureReason reason);
    void _log(Session session, LogLevel level, const QString& message);
    bool _alive() const { return !_scope.isNull(); }
    template <class T>
    void _set(Session session, const state::StateProvider<T>& provider, T value) {
        if (_current(session)) _ref.set(provider, std::move(value));
    }

    state::Ref _ref;
    AppServices* _services;
    QPointer<state::Scope> _scope;
};
