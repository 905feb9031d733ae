#pragma once
// The signed-in session that an operation of the home feature works for, taken when the
// operation starts: the session's generation, the scope (held weakly, since the scope may end
// first: shutdown, the end of a test) and the ledger of the account signed in then. The fetch and
// the print flow write through it alone, and each write does nothing once a logout has ended the
// session or the scope has gone, so no write can forget to ask.

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include <QCoroTask>

#include "features/home/agent_status_providers.h"
#include "features/home/data/report_ledger.h"
#include "features/home/domain/report.h"
#include "platform/log_store.h"
#include "platform/printing_service.h"
#include "state/scope.h"

struct AppServices;
class TimeSource;

class HomeSession {
public:
    // The session in force now. `ref` is the reading cell's own, so what is read through the
    // session ties that cell as any read of it would.
    static HomeSession current(const state::Ref& ref);

    // True while the scope lives and no logout has come since the session was taken.
    bool live() const;
    // While the scope lives, whichever session it serves; a read of a cell needs it.
    bool scopeAlive() const { return !_scope.isNull(); }
    // The scope's seams; they outlive the scope.
    AppServices& services() const { return *_services; }
    TimeSource& time() const;
    const state::Ref& ref() const { return _ref; }

    // Cells are read as they stand, whatever session they serve now; the scope must still live.
    template <class P>
    decltype(auto) read(const P& provider) const {
        return _ref.read(provider);
    }
    template <class P>
    auto watch(const P& provider) const {
        return _ref.watch(provider);
    }
    template <class T>
    void set(const state::StateProvider<T>& provider, T value) const {
        if (live()) _ref.set(provider, std::move(value));
    }
    template <class T>
    void reset(const state::StateProvider<T>& provider) const {
        if (live()) _ref.reset(provider);
    }

    // The printing flag is on while any print of the session holds it.
    void holdPrinting() const;
    void releasePrinting() const;
    // The printing animation is on from a print's hand-over to the end of its hold, while any
    // print holds it.
    void animationOn() const;
    void animationOff() const;
    // The outcome of a print: the row's mark and the ledger's record. A job the printer already
    // had comes out after a logout all the same, so its record goes to its own account's ledger
    // even then; the cells of whoever signs in next hear nothing of it.
    void mark(const Report& report, std::optional<bool> mark) const;
    void recordOutcome(const Report& report, LedgerOutcome outcome) const;
    // Refused by the server before it was printed: back to waiting for the user.
    void untake(const Report& report) const;
    // The server refused the token on a report's PDF: the session ends as when it refuses the
    // report list, through the screen that knows the way to the login.
    void refusedByServer() const;
    // The reports a batch under way has taken and not yet printed: a row press on one of them
    // would print it a second time.
    void queueInBatch(const QList<Report>& reports) const;
    void leaveBatch(const Report& report) const;
    bool queuedInBatch(const QString& id) const;
    // Reports held back from the printer, in the order they arrive (see print_delivery.h), and
    // kept in the settings store so that a restart during a pause still holds them.
    void hold(const QList<Report>& reports) const;
    void storeHeld() const;
    void unhold(const Report& report) const;
    // Held because the printer says it is not ready: told once, when the waiting begins.
    void holdForPrinter(const QList<Report>& reports, const PrinterHealth& health) const;
    void tellHold(const QString& printer, bool waiting, int count,
                  const PrinterHealth& health = {}) const;
    // The printer's turns among the agent's own jobs, in the order they were handed over: a job's
    // time limit runs only once those before it on the same printer have ended.
    std::shared_ptr<class PrinterTurns> printerTurns() const;
    void log(LogLevel level, const QString& message) const;
    // One event for the desktop however many reports of the batch failed.
    void announceFailures(int count, const Report& first, PrintFailureReason reason) const;
    // A job handed over ahead of its turn waits in the printer's queue until its turn comes;
    // one handed over after the session ended is taken back at once.
    void jobWaiting(const std::shared_ptr<PrintJob>& job) const;
    void jobsTurn(const std::shared_ptr<PrintJob>& job) const;
    // The printing service's job for a report handed over, kept with its ledger row: a start
    // after a crash asks the service how that job ended.
    void recordJob(const Report& report, const QString& printer, const QString& jobId) const;
    // A row printed again: false when that row is already being printed again.
    bool beginReprint(const QString& id) const;
    void endReprint(const QString& id) const;
    // A row press printed its report: counted in its ledger row, after a logout too, like its
    // outcome.
    void printedByHand(const Report& report) const;

    // The ledger of the session's account. `taken` completes once the rows are on record (or the
    // write failed).
    QCoro::Task<void> taken(QList<Report> reports) const;
    // Listed, not taken: `at` is when they are due to be taken.
    void listed(const QList<Report>& reports, const QDateTime& at) const;
    void windowSucceeded(const QDateTime& windowStart) const;

private:
    HomeSession(state::Ref ref, quint64 generation, ReportLedger ledger);

    state::Ref _ref;
    QPointer<state::Scope> _scope;
    AppServices* _services;
    quint64 _generation;
    ReportLedger _ledger;
};

// Ends the home feature's session, as a logout does: from here on whatever the session still has
// under way writes nothing, the jobs waiting in the printer's queue are taken back, and the cells
// the session filled start again.
void endHomeSession(const state::Ref& ref);
