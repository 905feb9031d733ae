/*
 * Carries out the writes of one signed-in session on the shared cells, the settings store and the
 * account's ledger. A session value keeps the generation read when it was taken; endHomeSession()
 * raises that number, so an older value fails live() and its cell writes stop. Decided print
 * outcomes are the exception and still reach the ledger the value was taken with. The printing and
 * animation flags each move with a count of holders, and events for the desktop carry a rising
 * serial.
 */
#include "features/home/application/home_session.h"

#include "features/home/application/printer_turns.h"

#include <algorithm>

#include "features/home/home_page_providers.h"
#include "features/logs/data/log_provider.h"
#include "platform/app_services.h"
#include "platform/settings_store.h"

// Take the value before an operation first suspends: one taken after a logout would count as live
// for the next session and pair the work with that session's ledger.
HomeSession HomeSession::current(const state::Ref& ref) {
    return HomeSession(ref, ref.read(sessionGenerationProvider), ReportLedger::of(ref));
}

// The scope and services come from the _ref member because the parameter has been moved from by
// then; this relies on _ref being declared first in the class.
HomeSession::HomeSession(state::Ref ref, quint64 generation, ReportLedger ledger)
    : _ref(std::move(ref)),
      _scope(&_ref.scope()),
      _services(&_ref.services()),
      _generation(generation),
      _ledger(std::move(ledger)) {}

bool HomeSession::live() const {
    // The weak pointer is tested first, since the read needs a scope. A value taken at generation
    // 4 gives false once the cell holds 5.
    return _scope && _ref.read(sessionGenerationProvider) == _generation;
}

TimeSource& HomeSession::time() const {
    return *_services->time;
}

namespace {

// A flag that is on while any holder holds it: the count of holders and the flag move together.
void moveHold(const state::Ref& r, const state::StateProvider<int>& holders,
              const state::StateProvider<bool>& flag, int by) {
    // The floor of zero keeps an unmatched release from leaving a negative count that would
    // swallow the next hold. With two holders, the first release gives 1 and the flag stays on;
    // the second gives 0 and turns it off.
    const int now = std::max(0, r.read(holders) + by);
    r.set(holders, now);
    r.set(flag, now > 0);
}

}  // namespace

void HomeSession::holdPrinting() const {
    if (live()) moveHold(_ref, printsUnderWayProvider, isPrintingBoolProvider, +1);
}

void HomeSession::releasePrinting() const {
    // After a logout both cells started again: an older print must not take a newer one's hold.
    if (live()) moveHold(_ref, printsUnderWayProvider, isPrintingBoolProvider, -1);
}

void HomeSession::animationOn() const {
    if (live()) moveHold(_ref, animationHoldsProvider, showAnimationProvider, +1);
}

void HomeSession::animationOff() const {
    // The next report of a batch may have its animation on already: it stays on for that one.
    if (live()) moveHold(_ref, animationHoldsProvider, showAnimationProvider, -1);
}

void HomeSession::mark(const Report& report, std::optional<bool> mark) const {
    // Only a decided mark is recorded ahead of the live() test; an empty one reaches the ledger
    // only while the session is in force.
    if (mark) _ledger.outcome(report, mark);
    if (!live()) return;
    if (!mark) _ledger.outcome(report, mark);
    if (mark) _ref.set(lastPrintFailedProvider, !*mark);
    const QList<Report> current = _ref.read(reportListProvider);
    // A report already dropped from the list leaves it as it is, with no change to announce.
    const bool listed = std::any_of(current.cbegin(), current.cend(),
                                    [&](const Report& r) { return r.id == report.id; });
    if (!listed) return;
    _ref.set(reportListProvider, ReportList::replaceById(current, report.copyWith(mark)));
}

// There is no live() test here, so settleJob() can record a late end after a logout. The ledger is
// the one captured with the session, not that of whoever is signed in now.
void HomeSession::recordOutcome(const Report& report, LedgerOutcome outcome) const {
    _ledger.outcome(report, outcome);
}

void HomeSession::untake(const Report& report) const {
    if (live()) _ledger.untaken(report);
}

void HomeSession::refusedByServer() const {
    if (!live()) return;
    // Counters rather than flags, so a second refusal changes the cells again.
    _ref.set(sessionsRefusedProvider, _ref.read(sessionsRefusedProvider) + 1);
    _ref.set(printRefusedProvider, _ref.read(printRefusedProvider) + 1);
}

void HomeSession::queueInBatch(const QList<Report>& reports) const {
    if (!live()) return;
    QStringList queued = _ref.read(batchQueuedIdsProvider);
    // Ids are not checked for duplicates: one queued twice needs two calls of leaveBatch(), which
    // takes out a single entry. A report without an id is skipped.
    for (const Report& report : reports)
        if (report.id) queued.append(*report.id);
    _ref.set(batchQueuedIdsProvider, queued);
}

void HomeSession::leaveBatch(const Report& report) const {
    if (!live() || !report.id) return;
    QStringList queued = _ref.read(batchQueuedIdsProvider);
    if (queued.removeOne(*report.id)) _ref.set(batchQueuedIdsProvider, queued);
}

bool HomeSession::queuedInBatch(const QString& id) const {
    return live() && _ref.read(batchQueuedIdsProvider).contains(id);
}

void HomeSession::hold(const QList<Report>& reports) const {
    if (!live() || reports.isEmpty()) return;
    // The cell is set first because storeHeld() writes out what the cell holds.
    _ref.set(heldReportsProvider, _ref.read(heldReportsProvider) + reports);
    storeHeld();
}

void HomeSession::unhold(const Report& report) const {
    if (!live()) return;
    QList<Report> held = _ref.read(heldReportsProvider);
    // Nothing removed means the report was not held, and neither the cell nor the store is
    // touched.
    if (held.removeIf([&](const Report& r) { return r.id == report.id; }) == 0) return;
    _ref.set(heldReportsProvider, held);
    storeHeld();
}

// Rewrites the whole list of ids, so it has to follow each change of the held cell. restorePause()
// finds held reports again by these ids, which is why one without an id cannot be kept across a
// restart.
void HomeSession::storeHeld() const {
    if (!live()) return;
    QStringList ids;
    for (const Report& report : _ref.read(heldReportsProvider))
        if (report.id) ids.append(*report.id);
    if (ids.isEmpty())
        _services->settings->remove(SettingsKey::heldReportIds);
    else
        _services->settings->setStringList(SettingsKey::heldReportIds, ids);
}

void HomeSession::holdForPrinter(const QList<Report>& reports,
                                 const PrinterHealth& health) const {
    if (!live()) return;
    hold(reports);
    const QString& printer = health.printer;
    // The reports are held by now, so a later batch for the same printer joins without a new
    // event: 3 reports and then 2 make one event with count 3, while 5 wait.
    if (_ref.read(heldForPrinterProvider) == printer) return;
    _ref.set(heldForPrinterProvider, std::optional<QString>(printer));
    // Counted from the cell, not the argument: resuming with 2 held reports passes an empty batch
    // and still tells of 2.
    const int count = int(_ref.read(heldReportsProvider).size());
    tellHold(printer, true, count, health);
    log(LogLevel::info,
        QStringLiteral("Printer \"%1\" is not ready (state %2, %3, reasons %4): %5 reports wait "
                       "in the agent and print once it is ready again")
            .arg(printer)
            .arg(int(health.state))
            .arg(health.acceptingJobs ? QStringLiteral("accepting") : QStringLiteral("rejecting"),
                 health.reasons.join(u' '))
            .arg(count));
}

void HomeSession::tellHold(const QString& printer, bool waiting, int count,
                           const PrinterHealth& health) const {
    if (!live()) return;
    const std::optional<PrinterHoldEvent> last = _ref.read(printerHoldProvider);
    // holdNotice() compares this serial to see whether its event is still the latest. A logout
    // does not reset the cell, so numbering goes on across sessions.
    _ref.set(printerHoldProvider, std::optional<PrinterHoldEvent>(PrinterHoldEvent{
                                      last ? last->serial + 1 : 1, printer, waiting, count, health}));
}

std::shared_ptr<PrinterTurns> HomeSession::printerTurns() const {
    // This asks for the scope, not for live(): an ended session still shares its turns with the
    // next one. Without a scope the caller gets turns of its own, shared with nobody.
    if (!_scope) return std::make_shared<PrinterTurns>();
    return _ref.read(printerTurnsProvider);
}

void HomeSession::log(LogLevel level, const QString& message) const {
    if (!live()) return;
    if (const std::shared_ptr<LogStore> store = _ref.watch(logProvider))
        store->write(level, message);
}

void HomeSession::announceFailures(int count, const Report& first,
                                   PrintFailureReason reason) const {
    if (!live()) return;
    const std::optional<PrintFailureEvent> last = _ref.read(printFailureProvider);
    // The serial makes two otherwise equal failures in a row differ. Only the first report's car
    // number goes along, as empty text if it has none.
    _ref.set(printFailureProvider,
             std::optional<PrintFailureEvent>(PrintFailureEvent{
                 last ? last->serial + 1 : 1, count, first.carNumber.value_or(QString()), reason}));
}

void HomeSession::jobWaiting(const std::shared_ptr<PrintJob>& job) const {
    // Handed over for a session that ended meanwhile: it must not print.
    if (!live()) {
        job->withdraw();
        return;
    }
    _ref.set(waitingJobsProvider, _ref.read(waitingJobsProvider) << job);
}

// Must be called when the job's turn comes: endHomeSession() withdraws whatever is still in this
// list, so a job left there would be withdrawn while it prints.
void HomeSession::jobsTurn(const std::shared_ptr<PrintJob>& job) const {
    if (!live()) return;
    QList<std::shared_ptr<PrintJob>> waiting = _ref.read(waitingJobsProvider);
    if (waiting.removeOne(job)) _ref.set(waitingJobsProvider, waiting);
}

// The printer's name is kept with the id because settleJob() needs both to find the job again.
void HomeSession::recordJob(const Report& report, const QString& printer,
                            const QString& jobId) const {
    if (live()) _ledger.job(report, printer, jobId);
}

// After true, endReprint() has to follow on every way out, or the row stays refused until the
// session ends. An ended session also answers true, without noting the id.
bool HomeSession::beginReprint(const QString& id) const {
    if (!live()) return true;
    const QStringList reprinting = _ref.read(reprintingIdsProvider);
    if (reprinting.contains(id)) return false;
    _ref.set(reprintingIdsProvider, reprinting + QStringList{id});
    return true;
}

void HomeSession::endReprint(const QString& id) const {
    if (!live()) return;
    QStringList reprinting = _ref.read(reprintingIdsProvider);
    reprinting.removeOne(id);
    _ref.set(reprintingIdsProvider, reprinting);
}

void HomeSession::printedByHand(const Report& report) const {
    _ledger.reprinted(report);
}

QCoro::Task<void> HomeSession::taken(QList<Report> reports) const {
    if (!live()) co_return;
    // Copied: the session value may be gone by the time the write completes.
    const ReportLedger ledger = _ledger;
    // The clock is read before the write is awaited, so the time passed is that of the call,
    // however long the write takes.
    co_await ledger.taken(std::move(reports), _services->time->now());
}

void HomeSession::listed(const QList<Report>& reports, const QDateTime& at) const {
    if (live()) _ledger.listed(reports, at);
}

void HomeSession::windowSucceeded(const QDateTime& windowStart) const {
    if (live()) _ledger.windowSucceeded(windowStart);
}

void endHomeSession(const state::Ref& r) {
    // First of all: from here on, whatever the ended session still has under way writes nothing.
    r.set(sessionGenerationProvider, r.read(sessionGenerationProvider) + 1);
    // What waits in the printer's queue behind the job that prints stays unprinted.
    for (const std::shared_ptr<PrintJob>& waiting : r.read(waitingJobsProvider)) waiting->withdraw();
    // Emptied only after the loop has withdrawn the jobs; resetting first would leave the loop
    // nothing to go through.
    r.reset(waitingJobsProvider);
    // Flag and count are reset together: a count left at 2 would become 3 with the next session's
    // first hold, and its release would leave the flag on.
    r.reset(isPrintingBoolProvider);
    r.reset(printsUnderWayProvider);
    r.reset(showAnimationProvider);
    r.reset(animationHoldsProvider);
    // The ended session can no longer take its ids out of this cell or the next, so ids left here
    // would still count as busy after the next sign-in.
    r.reset(reprintingIdsProvider);
    r.reset(batchQueuedIdsProvider);
    // A logout ends the pause; the store it was kept in is cleared with the rest.
    r.reset(printingPausedProvider);
    r.reset(heldReportsProvider);
    // A name left behind would make holdForPrinter() take the next session's first hold as already
    // told.
    r.reset(heldForPrinterProvider);
    r.reset(failingSinceProvider);
    r.reset(hostUnreachableSinceProvider);
    r.reset(lastPrintFailedProvider);
    r.reset(unfetchedSpanProvider);
    r.reset(serviceStartedProvider);
    r.reset(reportListProvider);
    // restoreLedger() uses the stored window only while this cell is empty, so an old time would
    // keep the next account from getting its own.
    r.reset(lastSuccessTimeProvider);
    r.reset(lastCheckTimeProvider);
    r.reset(showLoggerButtonProvider);
    // The ledger keeps the account's rows as history; the next sign-in restores its own.
    r.reset(ledgerRestoreProvider);
    r.reset(catchUpBeforeProvider);
    r.reset(missedReportsProvider);
}
