/*
 * Creates the shared ledger store on first use and turns its signals into console lines, log
 * entries, error reports and the home screen's unsaved-history state. Callers reach the store
 * through ReportLedger::of, which fixes the store and the signed-in account at that moment. Its
 * methods then forward to the store under that account, and do nothing when either is absent.
 * Reports without an id are passed over throughout, since a row is found by account and id.
 */
#include "features/home/data/report_ledger.h"

#include <QPointer>

#include "core/async.h"
#include "core/console.h"
#include "core/failure.h"
#include "core/time_source.h"
#include "features/home/agent_status_providers.h"
#include "features/logs/data/log_provider.h"
#include "platform/app_services.h"
#include "platform/sentry_helper.h"
#include "platform/settings_store.h"
#include "platform/stack_trace.h"

namespace {

// Takes its arguments by value because it is spawned and not awaited: the signal handler's locals
// may be gone before the sending ends. The trace comes from the caller, so it shows where the
// replacement was noticed and not this coroutine.
QCoro::Task<void> reportReplacement(QString message, StackTrace trace) {
    const Failure failure(QStringLiteral("Report ledger: ") + message);
    co_await SentryHelper::instance().sendError(failure, trace);
}

}  // namespace

const state::StateProvider<std::shared_ptr<LedgerStore>> ledgerProvider{
    "ledgerProvider", [](state::Ref& ref) {
        const QString configured = ref.services().ledgerPath;
        auto store = std::make_shared<LedgerStore>(
            configured.isEmpty() ? LedgerStore::defaultPath() : configured, ref.services().time);
        // Held weakly because the handlers below live as long as the store and must not keep the
        // log alive. Once the log is gone, lock() gives null and the log entry is left out, while
        // the console line is still written.
        const std::weak_ptr<LogStore> log = ref.read(logProvider);
        // A broken file costs the history, never the printing: the user hears of it on the
        // home screen, error tracking once here.
        QObject::connect(store.get(), &LedgerStore::replaced, store.get(),
                         [log](const QString& reason, const QString& movedTo) {
                             const QString message =
                                 QStringLiteral(
                                     "the file could not be used (%1); it was moved "
                                     "to %2 and a new one started")
                                     .arg(reason, movedTo);
                             consoleLine(lcPrint(), QStringLiteral("Report ledger: ") + message);
                             if (const auto logStore = log.lock())
                                 logStore->write(LogLevel::error,
                                                 QStringLiteral("The print history ") + message);
                             async::spawn(reportReplacement(message, StackTrace::current()),
                                          "reporting the report ledger");
                         });
        // A full disk fails every write after the first; it is told once, to the log and, through
        // the cell, on the home screen and the desktop, until the writes are made after all.
        const QPointer<state::Scope> scope(&ref.scope());
        // Captured as a plain pointer, so the time source has to outlive the scope in which the
        // handler uses it.
        TimeSource* time = ref.services().time;
        QObject::connect(store.get(), &LedgerStore::writeFailed, store.get(),
                         [log, scope, time](const QString& message) {
                             consoleLine(lcPrint(), QStringLiteral("Report ledger: ") + message);
                             if (const auto logStore = log.lock())
                                 logStore->write(LogLevel::error,
                                                 QStringLiteral("The print history could not be "
                                                                "written; printing goes on: ") +
                                                     message);
                             // Only the first failure sets the time, so the cell tells when the
                             // trouble began: after failures at 10:00 and 10:05 it still holds
                             // 10:00. The scope is checked first because the store is shared and
                             // can outlast it.
                             if (scope && !scope->read(historyUnsavedSinceProvider))
                                 scope->set(historyUnsavedSinceProvider,
                                            std::optional<QDateTime>(time->now()));
                         });
        QObject::connect(store.get(), &LedgerStore::writesResumed, store.get(), [log, scope] {
            const QString message = QStringLiteral(
                "The print history is written again, with what was printed meanwhile");
            consoleLine(lcPrint(), QStringLiteral("Report ledger: ") + message);
            if (const auto logStore = log.lock()) logStore->write(LogLevel::info, message);
            // Clearing the cell also lets a later failure record its own starting time.
            if (scope) scope->reset(historyUnsavedSinceProvider);
        });
        return store;
    }};

std::optional<LedgerAccount> signedInAccount(const SettingsStore& settings) {
    const std::optional<QStringList> userInfo = settings.getStringList(SettingsKey::userInfoList);
    // A list with fewer than two entries counts as nobody signed in, which also keeps at(1) within
    // range. Entries after the second are ignored.
    if (!userInfo || userInfo->size() < 2) return std::nullopt;
    return LedgerAccount{userInfo->at(0), userInfo->at(1)};
}

LedgerOutcome outcomeOfMark(std::optional<bool> mark) {
    if (!mark) return LedgerOutcome::pending;
    return *mark ? LedgerOutcome::printed : LedgerOutcome::failed;
}

// Not the exact reverse of outcomeOfMark: an absent mark becomes pending, which reads back here as
// false, and printedLate shows the same mark as printed.
bool markOfOutcome(LedgerOutcome outcome) {
    return outcome == LedgerOutcome::printed || outcome == LedgerOutcome::printedLate;
}

// The account is read once and kept, so a later change of user does not redirect a ledger already
// made. With no settings or no account the provider is not read, so this call does not create the
// store.
ReportLedger ReportLedger::of(const state::Ref& ref) {
    const SettingsStore* settings = ref.services().settings;
    std::optional<LedgerAccount> account = settings ? signedInAccount(*settings) : std::nullopt;
    if (!account) return ReportLedger(nullptr, std::nullopt);
    return ReportLedger(ref.read(ledgerProvider), std::move(account));
}

namespace {

// Every row starts as pending; `taken` is what separates a report handed to printing from one
// merely listed. Three reports of which one has no id give two rows, so the result can be empty
// even when the input is not.
QList<LedgerRow> rowsOf(const QList<Report>& reports, const QDateTime& at, bool taken) {
    QList<LedgerRow> rows;
    for (const Report& report : reports) {
        // Without an id there is nothing to find the row by again.
        if (!report.id) continue;
        rows.append(LedgerRow{*report.id, report.toJson(), at, LedgerOutcome::pending, taken});
    }
    return rows;
}

}  // namespace

void ReportLedger::listed(const QList<Report>& reports, const QDateTime& at) const {
    if (!_store || !_account) return;
    const QList<LedgerRow> rows = rowsOf(reports, at, false);
    if (!rows.isEmpty()) _store->listed(*_account, rows);
}

// The list is taken by value so that it outlives a caller's temporary while the write is awaited.
// With nothing to record it completes at once without calling the store.
QCoro::Task<void> ReportLedger::taken(QList<Report> reports, QDateTime at) const {
    if (!_store || !_account) co_return;
    const QList<LedgerRow> rows = rowsOf(reports, at, true);
    if (rows.isEmpty()) co_return;
    // Held, so that a store replaced meanwhile still finishes this write.
    const std::shared_ptr<LedgerStore> store = _store;
    co_await store->taken(*_account, rows);
}

// An absent mark records the report as pending again. An outcome no mark can express, such as
// printedLate, needs the other overload.
void ReportLedger::outcome(const Report& report, std::optional<bool> mark) const {
    outcome(report, outcomeOfMark(mark));
}

void ReportLedger::outcome(const Report& report, LedgerOutcome value) const {
    if (!_store || !_account || !report.id) return;
    _store->setOutcome(*_account, *report.id, value);
}

void ReportLedger::job(const Report& report, const QString& printer, const QString& jobId) const {
    // The printer is kept without a job too (Qt's print support names none): the history says
    // where each report went.
    if (!_store || !_account || !report.id || (printer.isEmpty() && jobId.isEmpty())) return;
    _store->setJob(*_account, *report.id, printer, jobId);
}

// Kept per account and not per report, so no id is needed here.
void ReportLedger::windowSucceeded(const QDateTime& windowStart) const {
    if (!_store || !_account) return;
    _store->setWindowStart(*_account, windowStart);
}

void ReportLedger::reprinted(const Report& report) const {
    if (!_store || !_account || !report.id) return;
    _store->reprinted(*_account, *report.id);
}

void ReportLedger::untaken(const Report& report) const {
    if (!_store || !_account || !report.id) return;
    _store->untake(*_account, *report.id);
}
