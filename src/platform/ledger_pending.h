#pragma once
// What the report ledger was told and could not write yet (a full disk, a file another program
// holds): kept in memory, one entry per report and one window per account however often each was
// told, and written whole in one transaction once the file takes it, so that a stored window
// never runs ahead of the rows taken before it. Lives on the ledger's thread.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <optional>
#include <utility>

#include "platform/ledger_records.h"

class LedgerPending {
public:
    void listed(const LedgerAccount& account, const QList<LedgerRow>& rows);
    void taken(const LedgerAccount& account, const QList<LedgerRow>& rows);
    void outcome(const LedgerAccount& account, const QString& reportId, LedgerOutcome outcome);
    void job(const LedgerAccount& account, const QString& reportId, const QString& printer,
             const QString& jobId);
    void window(const LedgerAccount& account, const QDateTime& start);
    void reprinted(const LedgerAccount& account, const QString& reportId);
    // A taken report without an outcome goes back to listed.
    void untake(const LedgerAccount& account, const QString& reportId);

    bool isEmpty() const { return _order.isEmpty() && _windows.isEmpty(); }
    void clear();
    QList<LedgerAccount> accounts() const;
    // How many reports it takes; each counts towards the next pruning.
    int takenCount() const;

    // All of it as compact JSON, and back: the journal a full disk keeps in the reserve. False,
    // and nothing changed, for bytes that are not one.
    QByteArray toJson() const;
    bool addJson(const QByteArray& json);

    // All of it in one transaction; on failure nothing of it is on disk and `error` says why.
    bool writeTo(QSqlDatabase& db, QSqlError& error) const;
    // The account's part laid over what its file holds, as a start would find it once written.
    void overlay(const LedgerAccount& account, LedgerSnapshot& snapshot, int newest) const;
    // The same over rows the file holds for a span of time: the account's rows recorded from
    // `from` until before `to` as they will stand once written.
    void overlay(const LedgerAccount& account, QList<LedgerRow>& rows, const QDateTime& from,
                 const QDateTime& to) const;

private:
    struct Entry {
        LedgerAccount account;
        QString reportId;
        std::optional<LedgerRow> row;  // listed, or taken
        std::optional<LedgerOutcome> outcome;
        std::optional<std::pair<QString, QString>> job;  // printer, job id
        bool untaken = false;                            // after its row and before its outcome
        int reprints = 0;                                // added to the count on disk
    };
    Entry& _entry(const LedgerAccount& account, const QString& reportId);

    QHash<QString, qsizetype> _index;  // account and report id to the place in _order
    QList<Entry> _order;
    QList<std::pair<LedgerAccount, QDateTime>> _windows;
};

// What identifies an account's rows in memory.
QString ledgerAccountKey(const LedgerAccount& account);
