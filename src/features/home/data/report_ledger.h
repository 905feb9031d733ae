#pragma once
// The home feature's side of the report ledger: the signed-in account's reports as the printer
// takes them and learns how they ended, the window of its last good exchange, and what a start
// reads back. Whatever goes wrong with the disk, printing goes on.

#include <QDateTime>
#include <QList>
#include <memory>
#include <optional>

#include <QCoroTask>

#include "features/home/domain/report.h"
#include "platform/ledger_store.h"
#include "state/scope.h"

class SettingsStore;

// The one ledger of the program, made at first use.
extern const state::StateProvider<std::shared_ptr<LedgerStore>> ledgerProvider;

// The account the settings name now; none while nobody is signed in.
std::optional<LedgerAccount> signedInAccount(const SettingsStore& settings);

// The outcome a mark stands for: none while a print is under way.
LedgerOutcome outcomeOfMark(std::optional<bool> mark);
// The mark a recorded outcome shows; a print that never ended shows the cross.
bool markOfOutcome(LedgerOutcome outcome);

// Bound to the account signed in when it is made, so that work begun for one account never
// writes into another's rows. With nobody signed in it records nothing.
class ReportLedger {
public:
    static ReportLedger of(const state::Ref& ref);

    const std::optional<LedgerAccount>& account() const { return _account; }

    // Completes once the reports are recorded as taken, or the write failed.
    QCoro::Task<void> taken(QList<Report> reports, QDateTime at) const;
    // Recorded as listed but not taken: known after a restart, printed only when asked.
    void listed(const QList<Report>& reports, const QDateTime& at) const;
    void outcome(const Report& report, std::optional<bool> mark) const;
    void outcome(const Report& report, LedgerOutcome outcome) const;
    // The print job a taken report was handed over as, for a restart to ask after.
    void job(const Report& report, const QString& printer, const QString& jobId) const;
    void windowSucceeded(const QDateTime& windowStart) const;
    // Printed again by hand, from its row.
    void reprinted(const Report& report) const;
    // A report taken but never tried to the end goes back to waiting for the user.
    void untaken(const Report& report) const;

private:
    ReportLedger(std::shared_ptr<LedgerStore> store, std::optional<LedgerAccount> account)
        : _store(std::move(store)), _account(std::move(account)) {}

    std::shared_ptr<LedgerStore> _store;
    std::optional<LedgerAccount> _account;
};
