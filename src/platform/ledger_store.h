#pragma once
// The durable record of the reports the agent took: per account (company id and user id) and
// report id, the report's fields as the server sent them, when it was taken and how its print
// ended, and the window start of the account's last good exchange. It is an SQLite file of its
// own beside the log store, written by a thread of its own, so the UI never waits for the disk.

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include <QCoroTask>

// How a taken report's print ended; pending until it is known. A job that completes after the
// print limit is printed late: on paper, though the row showed a cross meanwhile.
enum class LedgerOutcome { pending = 0, printed = 1, failed = 2, printedLate = 3 };

struct LedgerAccount {
    QString companyId;
    QString userId;
    bool operator==(const LedgerAccount&) const = default;
};

struct LedgerRow {
    QString reportId;
    QJsonObject fields;  // as the server sent them
    QDateTime takenAt;   // or listed, while not taken
    LedgerOutcome outcome = LedgerOutcome::pending;
    // False for a report that was listed but never taken for printing: the rest of a batch cut
    // short, or one that finished while the agent was closed.
    bool taken = true;
};

struct LedgerSnapshot {
    QList<LedgerRow> newest;        // oldest first
    QHash<QString, QDateTime> ids;  // every report id the account still has a row for, with
                                    // the time it was taken
    std::optional<QDateTime> windowStart;
};

class LedgerWorker;
class SqliteWorker;

class LedgerStore : public QObject {
    Q_OBJECT
public:
    static constexpr int kRetentionDays = 30;

    explicit LedgerStore(QString databasePath, QObject* parent = nullptr);
    ~LedgerStore() override;

    static QString defaultPath();
    QString databasePath() const { return _databasePath; }

    // The account's rows as they stand, after those taken over kRetentionDays before `now` are
    // dropped: the newest `newest` rows and every id. An unreadable store gives an empty one.
    QCoro::Task<LedgerSnapshot> load(LedgerAccount account, QDateTime now, int newest);
    // True once the rows are on disk; false when the write failed. Never throws. A report
    // already taken keeps its first taking; one only listed becomes taken.
    QCoro::Task<bool> taken(LedgerAccount account, QList<LedgerRow> rows);
    // Queued: reports listed without being taken; one already recorded stays as it is.
    void listed(LedgerAccount account, QList<LedgerRow> rows);
    // Queued; a failure is reported through writeFailed.
    void setOutcome(LedgerAccount account, QString reportId, LedgerOutcome outcome);
    void setWindowStart(LedgerAccount account, QDateTime start);
    // Queued: a taken report without an outcome is listed again, not taken.
    void untake(LedgerAccount account, QString reportId);
    // Completes once everything queued before it is on disk or has failed.
    QCoro::Task<void> flush();

    // Why the file met at the start was moved aside, empty when it was fine.
    QString replacedReason() const { return _replacedReason; }
    QString movedAsidePath() const { return _movedAside; }
    // True the first time it is asked after a replacement, so the user hears of it once.
    bool takeReplacementNotice();

Q_SIGNALS:
    // The file could not be opened or was corrupt: it now lies at `movedTo` and a new one is in
    // use.
    void replaced(const QString& reason, const QString& movedTo);
    // A write failed. Sent for the first failure only: a full disk fails every write after it.
    void writeFailed(const QString& message);

private:
    void _onReplaced(const QString& reason, const QString& movedTo);
    void _onWriteFailed(const QString& message);

    QString _databasePath;
    QString _replacedReason;
    QString _movedAside;
    bool _writeFailureSent = false;
    bool _replacementNoticeTaken = false;
    std::unique_ptr<LedgerWorker> _worker;
    std::unique_ptr<SqliteWorker> _sql;
};
