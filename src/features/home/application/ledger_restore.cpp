#include "features/home/application/ledger_restore.h"

#include <algorithm>

#include "core/async.h"
#include "core/time_source.h"
#include "features/home/application/home_session.h"
#include "features/home/data/report_ledger.h"
#include "features/home/domain/received_report_ids.h"
#include "features/home/home_page_providers.h"
#include "platform/app_services.h"
#include "platform/ledger_store.h"

namespace {

QString accountKey(const LedgerAccount& account) {
    return account.companyId + QChar(0x1F) + account.userId;
}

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

    QList<Report> restored;
    QList<Report> waiting;
    for (const LedgerRow& row : snapshot.newest) {
        Report report;
        try {
            report = Report::fromJson(row.fields);
        } catch (const Failure&) {
            continue;  // written by us, so only a damaged row gets here
        }
        if (!report.id) report.id = row.reportId;
        if (!row.taken) {
            // Listed and never printed: the rest of a batch the agent did not finish, or one
            // that finished while it was closed. It waits for the user, as before.
            waiting.append(report);
            restored.append(report);
        } else if (row.outcome == LedgerOutcome::pending) {
            // The agent ended while this one was printing; whether it reached the paper is
            // unknown, so it shows the cross and is left to the user.
            session.recordOutcome(report, LedgerOutcome::failed);
            session.log(LogLevel::error,
                        QStringLiteral("%1 was being printed when the agent ended; it is not "
                                       "printed again on its own")
                            .arg(describeReport(report)));
            restored.append(report.copyWith(false));
        } else {
            restored.append(report.copyWith(markOfOutcome(row.outcome)));
        }
    }
    if (!restored.isEmpty()) {
        const QList<Report> current = r.read(reportListProvider);
        session.set(reportListProvider, ReportList::appendBatch(restored, current));
    }
    if (!waiting.isEmpty())
        session.set(missedReportsProvider, r.read(missedReportsProvider) + waiting);

    if (snapshot.windowStart && !r.read(lastSuccessTimeProvider)) {
        // The next window begins a minute after the stored start, as it would have without the
        // restart; the fetch keeps it within a day, on the server's clock.
        session.set(lastSuccessTimeProvider, std::optional<QDateTime>(*snapshot.windowStart));
        session.set(catchUpBeforeProvider, std::optional<QDateTime>(now));
    }
    finish();
    co_return store->takeReplacementNotice();
}

