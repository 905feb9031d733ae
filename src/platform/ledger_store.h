#pragma once
// The durable record of the reports the agent took: per account (company id and user id) and
// report id, the report's fields as the server sent them, when it was taken and how its print
// ended, and the window start of the account's last good exchange. It is an SQLite file of its
// own beside the log store, written by a thread of its own, so the UI never waits for the disk.
// What cannot be written (a full disk, a file another program holds) is kept and written once it
// can be.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include <QCoroTask>

#include "core/time_source.h"
#include "platform/ledger_records.h"

class LedgerWorker;
class SqliteWorker;

class LedgerStore : public QObject {
    Q_OBJECT
public:
    static constexpr int kRetentionDays = 30;
    // How long SQLite waits for a file another connection holds, each time it is asked.
    static constexpr std::chrono::milliseconds kBusyWait{5000};
    // A file held by another program at a start is asked for again this often, and this long,
    // before the start goes on without it.
    static constexpr std::chrono::seconds kOpenRetry{5};
    static constexpr std::chrono::seconds kLockPatience{30};
    // What could not be written is tried again this often, and at every later write.
    static constexpr std::chrono::seconds kRetryEvery{60};

    // Without a clock of its own it takes the system's.
    explicit LedgerStore(QString databasePath, TimeSource* time = nullptr,
                         std::chrono::milliseconds busyWait = kBusyWait, QObject* parent = nullptr);
    ~LedgerStore() override;

    static QString defaultPath();
    QString databasePath() const { return _databasePath; }

    // The account's rows as they stand, after those taken over kRetentionDays before `now` are
    // dropped: the newest `newest` rows, every waiting row and every id, with what this run has
    // not been able to write yet laid over them. A file another program holds is waited for up to
    // kLockPatience; an unreadable store gives an empty one.
    QCoro::Task<LedgerSnapshot> load(LedgerAccount account, QDateTime now, int newest);
    // True once the rows are on disk; false when they could not be written yet (they are kept
    // and written later). Never throws. A report already taken keeps its first taking; one only
    // listed becomes taken.
    QCoro::Task<bool> taken(LedgerAccount account, QList<LedgerRow> rows);
    // Queued: reports listed without being taken; one already recorded stays as it is.
    void listed(LedgerAccount account, QList<LedgerRow> rows);
    // Queued; a failure is reported through writeFailed.
    void setOutcome(LedgerAccount account, QString reportId, LedgerOutcome outcome);
    // Queued: the print job a taken report was handed over as.
    void setJob(LedgerAccount account, QString reportId, QString printer, QString jobId);
    // Queued: printed again by hand from its row, once more.
    void reprinted(LedgerAccount account, QString reportId);
    // The account's rows taken (or listed) from `from` until before `to`, in the order they
    // came; empty when the file cannot be read.
    QCoro::Task<QList<LedgerRow>> history(LedgerAccount account, QDateTime from, QDateTime to);
    void setWindowStart(LedgerAccount account, QDateTime start);
    // Queued after what a start wrote about the account's incomplete span: from then on the span
    // is no longer reported to the next start, once everything before it is on disk.
    void settleIncomplete(LedgerAccount account);
    // Queued: a taken report without an outcome is listed again, not taken.
    void untake(LedgerAccount account, QString reportId);
    // Completes once everything queued before it is on disk or has failed.
    QCoro::Task<void> flush();

    // Why the file met at the start was moved aside, empty when it was fine.
    QString replacedReason() const { return _replacedReason; }
    QString movedAsidePath() const { return _movedAside; }
    // True the first time it is asked after a replacement, so the user hears of it once.
    bool takeReplacementNotice();
    // Whether writes fail now: from the first failure until everything kept meanwhile is on disk.
    bool failing() const { return _failing; }

Q_SIGNALS:
    // The file could not be opened or was corrupt: it now lies at `movedTo` and a new one is in
    // use.
    void replaced(const QString& reason, const QString& movedTo);
    // A write failed, or the file cannot be used. Sent for the first failure only, until
    // writesResumed: a full disk fails every write after it.
    void writeFailed(const QString& message);
    // Everything kept while writes failed is on disk.
    void writesResumed();

private:
    struct Status {
        bool healthy = true;  // open, and nothing left to write
    };
    void _onReplaced(const QString& reason, const QString& movedTo);
    void _onWriteFailed(const QString& message);
    void _onStatus(Status status);
    QDateTime _now() const;

    QString _databasePath;
    QString _replacedReason;
    QString _movedAside;
    bool _failing = false;
    bool _replacementNoticeTaken = false;
    std::unique_ptr<TimeSource> _ownTime;
    QPointer<TimeSource> _time;
    std::unique_ptr<Timer> _retry;
    std::unique_ptr<LedgerWorker> _worker;
    std::unique_ptr<SqliteWorker> _sql;
};
