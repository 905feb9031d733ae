#include "features/home/application/ledger_restore.h"

#include <algorithm>

#include "core/async.h"
#include "core/time_source.h"
#include "features/home/agent_status_providers.h"
#include "features/home/application/home_session.h"
#include "features/home/application/report_printer.h"
#include "features/home/data/report_ledger.h"
#include "features/home/domain/received_report_ids.h"
#include "features/home/home_page_providers.h"
#include "platform/app_services.h"
#include "platform/ledger_store.h"
#include "platform/printing_service.h"

namespace {

// As far back as a start's first window reaches.
constexpr qint64 kLongestCatchUpSecs = 24 * 60 * 60;

QString accountKey(const LedgerAccount& account) {
    return account.companyId + QChar(0x1F) + account.userId;
}

std::optional<Report> reportOf(const LedgerRow& row) {
    try {
        Report report = Report::fromJson(row.fields);
        if (!report.id) report.id = row.reportId;
        return report;
    } catch (const Failure&) {
        return std::nullopt;  // written by us, so only a damaged row gets here
    }
}

void loggedAsUnknown(const HomeSession& session, const Report& report) {
    session.recordOutcome(report, LedgerOutcome::failed);
    session.log(LogLevel::error, QStringLiteral("%1 was being printed when the agent ended; it is "
                                                "not printed again on its own")
                                     .arg(describeReport(report)));
}

// A report whose job the printing service had when the agent ended: the service, which keeps
// ended jobs for a while, says whether it came out. Until it answers the row shows the cross.
// `crossed`: the run before had given up on the job (its limit passed while the printer had it),
// so only a job that completed after all changes anything.
QCoro::Task<void> settleJob(HomeSession session, PrintingService* printing, Report report,
                            QString printer, QString jobId, bool crossed) {
    FoundJob found;
    try {
        found = co_await printing->findJob(printer, jobId);
    } catch (const std::exception&) {
        // Asked once; what cannot be told is as unknown as a job the service forgot.
    }
    if (!session.live()) co_return;
    const QString what = describeReport(report);
    if (found.state == FoundJob::State::completed) {
        session.mark(report, true);
        session.log(LogLevel::info,
                    (crossed ? QStringLiteral("%1 was printed after all: the agent had given up on "
                                              "it at its time limit, and printer \"%2\" reports "
                                              "its job %3 completed")
                             : QStringLiteral("%1 was printed: the agent ended while it printed, "
                                              "and printer \"%2\" reports its job %3 completed"))
                        .arg(what, printer, jobId));
        co_return;
    }
    if (found.state != FoundJob::State::waiting || !found.job) {
        if (!crossed) loggedAsUnknown(session, report);
        co_return;
    }
    session.log(LogLevel::info,
                QStringLiteral("%1 is still in the queue of printer \"%2\" as job %3, where the "
                               "agent left it when it ended; it is followed until it ends")
                    .arg(what, printer, jobId));
    bool printed = false;
    try {
        printed = co_await found.job->finished();
    } catch (const std::exception&) {
    }
    // Past the service's own bound a job the printer had begun may still come out.
    if (!printed && session.scopeAlive())
        printed = co_await ReportPrinter::outlastBound(session, printer, jobId);
    // A late end after a logout reaches its own account's ledger, and no cell.
    if (printed) session.recordOutcome(report, LedgerOutcome::printedLate);
    if (!session.live()) co_return;
    if (!printed) {
        if (crossed) co_return;
        session.recordOutcome(report, LedgerOutcome::failed);
        session.log(LogLevel::error, QStringLiteral("%1 was not printed on printer \"%2\": its job "
                                                    "%3 did not complete")
                                         .arg(what, printer, jobId));
        co_return;
    }
    session.mark(report, true);
    session.recordOutcome(report, LedgerOutcome::printedLate);
    session.log(LogLevel::info, QStringLiteral("%1 printed late on printer \"%2\": job %3, left in "
                                               "its queue when the agent ended, completed")
                                    .arg(what, printer, jobId));
}

struct JobToAsk {
    Report report;
    QString printer;
    QString jobId;
    bool crossed = false;
};

}  // namespace

QCoro::Task<bool> restoreLedger(state::Ref r) {
    const HomeSession session = HomeSession::current(r);
    const ReportLedger ledger = ReportLedger::of(r);
    if (!ledger.account()) co_return false;
    const QString key = accountKey(*ledger.account());
    if (const std::shared_ptr<LedgerRestore> running = r.read(ledgerRestoreProvider);
        running && running->account == key) {
        if (!running->finished) co_await qCoro(running->done.get(), &async::Latch::fired);
        co_return false;
    }
    const auto restore = std::make_shared<LedgerRestore>();
    restore->account = key;
    r.set(ledgerRestoreProvider, restore);
    const auto finish = [restore] {
        restore->finished = true;
        Q_EMIT restore->done->fired();
    };

    const std::shared_ptr<LedgerStore> store = r.read(ledgerProvider);
    const QDateTime now = r.services().time->now();
    const LedgerSnapshot snapshot =
        co_await store->load(*ledger.account(), now, int(ReportList::kMaxLength));
    // A logout while the file was read ended the session this was for.
    if (!session.live() || r.read(ledgerRestoreProvider) != restore) {
        finish();
        co_return false;
    }

    ReceivedReportIds& ids = receivedReportIds();
    ids.startAccount(key);
    for (auto it = snapshot.ids.cbegin(); it != snapshot.ids.cend(); ++it)
        ids.insert(it.key(), it.value());

    // The run before ended with reports it could not write down: any report it does not hold
    // may have been printed, so nothing of that span is printed or offered again on its own.
    const bool incomplete = snapshot.incompleteSince.has_value();
    PrintingService* printing = r.services().printing;
    QList<Report> restored;
    QList<JobToAsk> jobsToAsk;
    for (const LedgerRow& row : snapshot.newest) {
        const std::optional<Report> report = reportOf(row);
        if (!report) continue;
        if (!row.taken && row.outcome == LedgerOutcome::pending) {
            // Listed and never printed: the rest of a batch the agent did not finish, or one
            // that finished while it was closed. It waits for the user, as before.
            restored.append(incomplete ? report->copyWith(false) : *report);
        } else if (row.taken && row.outcome == LedgerOutcome::pending) {
            // The agent ended while this one was printing. The printing service may still know
            // its job; otherwise whether it reached the paper is unknown, so it shows the cross
            // and is left to the user.
            restored.append(report->copyWith(false));
            if (printing && !row.jobId.isEmpty())
                jobsToAsk.append({*report, row.printer, row.jobId});
            else
                loggedAsUnknown(session, *report);
        } else {
            // An outcome stands, taken or not: a row printed by hand is never offered again.
            restored.append(report->copyWith(markOfOutcome(row.outcome)));
            // A cross given at the time limit while the printer still had the job: the page may
            // have come out after the agent ended.
            if (row.outcome == LedgerOutcome::failed && printing && !row.jobId.isEmpty() &&
                row.takenAt.isValid() && row.takenAt.secsTo(now) <= kLongestCatchUpSecs)
                jobsToAsk.append({*report, row.printer, row.jobId, true});
        }
    }
    QList<Report> waiting;
    for (const LedgerRow& row : snapshot.waiting)
        if (const std::optional<Report> report = reportOf(row)) waiting.append(*report);
    if (incomplete && !waiting.isEmpty()) {
        // A "Print them" or a batch of the ended run may have printed these without a trace.
        co_await session.taken(waiting);
        for (const Report& report : waiting) {
            session.recordOutcome(report, LedgerOutcome::failed);
            session.log(LogLevel::error,
                        QStringLiteral("%1 may have been printed while the print history could not "
                                       "be saved; it is not printed again on its own")
                            .arg(describeReport(report)));
        }
        waiting.clear();
    }
    if (!restored.isEmpty()) {
        const QList<Report> current = r.read(reportListProvider);
        session.set(reportListProvider, ReportList::appendBatch(restored, current));
    }
    if (!waiting.isEmpty())
        session.set(missedReportsProvider, r.read(missedReportsProvider) + waiting);

    if (incomplete && !r.read(lastSuccessTimeProvider)) {
        // What ended before now is not asked for: the server would list again what the ended run
        // printed without writing it down, and it would be taken for what finished while closed.
        // The span named reaches back no further than a start's first window would.
        const QDateTime earliest = now.addSecs(-kLongestCatchUpSecs);
        const QDateTime from = snapshot.windowStart
                                   ? std::max(snapshot.windowStart->addSecs(60), earliest)
                                   : *snapshot.incompleteSince;
        const QDateTime resumeAt = now.addSecs(-60);
        session.set(lastSuccessTimeProvider, std::optional<QDateTime>(resumeAt));
        session.set(catchUpBeforeProvider, std::optional<QDateTime>(now));
        session.windowSucceeded(resumeAt);
        session.set(historyGapProvider, std::optional<HistoryGap>(HistoryGap{from, now}));
        session.log(LogLevel::error,
                    QStringLiteral("The print history could not be saved from %1 until the agent "
                                   "ended: reports that finished between %2 and %3 are not printed "
                                   "or offered again, since some of them may have been printed")
                        .arg(snapshot.incompleteSince->toString(Qt::ISODate),
                             from.toString(Qt::ISODate), now.toString(Qt::ISODate)));
    } else if (snapshot.windowStart && !r.read(lastSuccessTimeProvider)) {
        // The next window begins a minute after the stored start, as it would have without the
        // restart; the fetch keeps it within a day, on the server's clock.
        session.set(lastSuccessTimeProvider, std::optional<QDateTime>(*snapshot.windowStart));
        session.set(catchUpBeforeProvider, std::optional<QDateTime>(now));
    }
    // Written after what the span decided above, so that a start after this one finds those.
    if (incomplete) store->settleIncomplete(*ledger.account());
    finish();
    for (const JobToAsk& ask : jobsToAsk)
        async::spawn(settleJob(session, printing, ask.report, ask.printer, ask.jobId, ask.crossed),
                     "asking the printer how a job of the last run ended");
    co_return store->takeReplacementNotice();
}
