#include "platform/ledger_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <algorithm>
#include <functional>

#include <QCoroFuture>

#include "platform/private_files.h"
#include "platform/sqlite_worker.h"

namespace {

const QStringList kSchema = {
    QStringLiteral("CREATE TABLE IF NOT EXISTS reports ("
                   "seq INTEGER PRIMARY KEY, company TEXT NOT NULL, user TEXT NOT NULL, "
                   "id TEXT NOT NULL, fields TEXT NOT NULL, at INTEGER NOT NULL, "
                   "taken INTEGER NOT NULL, "
                   "outcome INTEGER NOT NULL, UNIQUE (company, user, id))"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS reports_at ON reports (at)"),
    // The start reads an account's newest rows: walked from the end of this index, not sorted
    // from the whole month.
    QStringLiteral("CREATE INDEX IF NOT EXISTS reports_account ON reports (company, user, seq)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS windows ("
                   "company TEXT NOT NULL, user TEXT NOT NULL, start INTEGER NOT NULL, "
                   "PRIMARY KEY (company, user))"),
};

LedgerOutcome outcomeFrom(int value) {
    switch (value) {
        case int(LedgerOutcome::printed):
            return LedgerOutcome::printed;
        case int(LedgerOutcome::failed):
            return LedgerOutcome::failed;
        case int(LedgerOutcome::printedLate):
            return LedgerOutcome::printedLate;
        default:
            return LedgerOutcome::pending;
    }
}

}  // namespace

// What the store's jobs do on the worker's thread, with its connection.
class LedgerWorker {
public:
    using Replaced = std::function<void(const QString&, const QString&)>;
    using Failed = std::function<void(const QString&)>;

    LedgerWorker(QString path, Replaced onReplaced, Failed onFailed)
        : _path(std::move(path)),
          _onReplaced(std::move(onReplaced)),
          _onFailed(std::move(onFailed)) {}

    void open(QSqlDatabase& db) {
        const QString folder = QFileInfo(_path).absolutePath();
        if (!private_files::makeFolder(folder)) {
            _onFailed(
                QStringLiteral("Cannot create the folder of the report ledger %1").arg(folder));
            return;
        }
        const QString problem = _tryOpen(db);
        if (problem.isEmpty()) return;
        db.close();
        const QString movedTo = _moveAside();
        const QString again = _tryOpen(db);
        if (!again.isEmpty()) {
            db.close();
            _onFailed(QStringLiteral("Cannot open the report ledger %1: %2").arg(_path, again));
        }
        _onReplaced(problem, movedTo);
    }

    LedgerSnapshot load(QSqlDatabase& db, const LedgerAccount& account, const QDateTime& now,
                        int newest) {
        LedgerSnapshot snapshot;
        if (!db.isOpen()) return snapshot;
        _prune(db, now);
        QSqlQuery rows(db);
        rows.setForwardOnly(true);
        rows.prepare(
            QStringLiteral("SELECT id, fields, at, outcome, taken FROM reports "
                           "WHERE company = ? AND user = ? ORDER BY seq DESC LIMIT ?"));
        rows.addBindValue(account.companyId);
        rows.addBindValue(account.userId);
        rows.addBindValue(newest);
        if (!rows.exec()) {
            _fail(rows.lastError());
            return snapshot;
        }
        while (rows.next()) {
            LedgerRow row;
            row.reportId = rows.value(0).toString();
            row.fields = QJsonDocument::fromJson(rows.value(1).toByteArray()).object();
            row.takenAt = QDateTime::fromMSecsSinceEpoch(rows.value(2).toLongLong());
            row.outcome = outcomeFrom(rows.value(3).toInt());
            row.taken = rows.value(4).toBool();
            snapshot.newest.append(row);
        }
        std::reverse(snapshot.newest.begin(), snapshot.newest.end());

        QSqlQuery ids(db);
        ids.setForwardOnly(true);
        ids.prepare(QStringLiteral("SELECT id, at FROM reports WHERE company = ? AND user = ?"));
        ids.addBindValue(account.companyId);
        ids.addBindValue(account.userId);
        if (!ids.exec()) {
            _fail(ids.lastError());
            return snapshot;
        }
        // In UTC: a local time would ask the C library for the zone again for each of a month's
        // ids. They are only ever compared as instants.
        while (ids.next())
            snapshot.ids.insert(ids.value(0).toString(),
                                QDateTime::fromMSecsSinceEpoch(ids.value(1).toLongLong(), Qt::UTC));

        QSqlQuery window(db);
        window.prepare(QStringLiteral("SELECT start FROM windows WHERE company = ? AND user = ?"));
        window.addBindValue(account.companyId);
        window.addBindValue(account.userId);
        if (!window.exec()) {
            _fail(window.lastError());
            return snapshot;
        }
        if (window.next())
            snapshot.windowStart = QDateTime::fromMSecsSinceEpoch(window.value(0).toLongLong());
        return snapshot;
    }

    // A taken row takes over a listed one of the same report; anything else already there
    // stays as it is.
    bool write(QSqlDatabase& db, const LedgerAccount& account, const QList<LedgerRow>& rows,
               bool taken) {
        if (!db.isOpen()) return false;
        if (rows.isEmpty()) return true;
        if (!db.transaction()) return _fail(db.lastError());
        QSqlQuery insert(db);
        insert.prepare(
            taken ? QStringLiteral(
                        "INSERT INTO reports (company, user, id, fields, at, outcome, taken) "
                        "VALUES (?, ?, ?, ?, ?, ?, 1) ON CONFLICT (company, user, id) DO UPDATE "
                        "SET at = excluded.at, outcome = excluded.outcome, taken = 1 "
                        "WHERE taken = 0")
                  : QStringLiteral(
                        "INSERT OR IGNORE INTO reports (company, user, id, fields, at, outcome, "
                        "taken) VALUES (?, ?, ?, ?, ?, ?, 0)"));
        for (const LedgerRow& row : rows) {
            insert.bindValue(0, account.companyId);
            insert.bindValue(1, account.userId);
            insert.bindValue(2, row.reportId);
            insert.bindValue(3, QJsonDocument(row.fields).toJson(QJsonDocument::Compact));
            insert.bindValue(4, row.takenAt.toMSecsSinceEpoch());
            insert.bindValue(5, int(row.outcome));
            if (!insert.exec()) {
                db.rollback();
                return _fail(insert.lastError());
            }
        }
        if (!db.commit()) {
            db.rollback();
            return _fail(db.lastError());
        }
        // An agent may run for months without a restart: the retention holds meanwhile too.
        if (++_takesSincePrune >= kPruneEvery) _prune(db, rows.constLast().takenAt);
        return true;
    }

    void setOutcome(QSqlDatabase& db, const LedgerAccount& account, const QString& reportId,
                    LedgerOutcome outcome) {
        if (!db.isOpen()) return;
        QSqlQuery update(db);
        update.prepare(QStringLiteral(
            "UPDATE reports SET outcome = ? WHERE company = ? AND user = ? AND id = ?"));
        update.addBindValue(int(outcome));
        update.addBindValue(account.companyId);
        update.addBindValue(account.userId);
        update.addBindValue(reportId);
        if (!update.exec()) _fail(update.lastError());
    }

    // Back to listed: a report whose download the server refused was never printed.
    void untake(QSqlDatabase& db, const LedgerAccount& account, const QString& reportId) {
        if (!db.isOpen()) return;
        QSqlQuery update(db);
        update.prepare(QStringLiteral("UPDATE reports SET taken = 0 WHERE company = ? AND "
                                      "user = ? AND id = ? AND outcome = 0"));
        update.addBindValue(account.companyId);
        update.addBindValue(account.userId);
        update.addBindValue(reportId);
        if (!update.exec()) _fail(update.lastError());
    }

    void setWindowStart(QSqlDatabase& db, const LedgerAccount& account, const QDateTime& start) {
        if (!db.isOpen()) return;
        QSqlQuery upsert(db);
        upsert.prepare(
            QStringLiteral("INSERT OR REPLACE INTO windows (company, user, start) "
                           "VALUES (?, ?, ?)"));
        upsert.addBindValue(account.companyId);
        upsert.addBindValue(account.userId);
        upsert.addBindValue(start.toMSecsSinceEpoch());
        if (!upsert.exec()) _fail(upsert.lastError());
    }

private:
    static constexpr int kPruneEvery = 100;

    QString _tryOpen(QSqlDatabase& db) {
        private_files::prepareDatabase(_path);
        if (!db.open()) return db.lastError().text();
        QSqlQuery query(db);
        // A garbage file opens without complaint; the first statement that reads it fails.
        if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL"))) return query.lastError().text();
        query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        // The window start is written every minute: with SQLite's defaults the write-ahead log
        // grows to 1000 pages (4 MB, four times the month of rows) and keeps that size on disk.
        // Folded back every 100 pages, and cut back to 512 KB when one left it larger.
        query.exec(QStringLiteral("PRAGMA wal_autocheckpoint=100"));
        query.exec(QStringLiteral("PRAGMA journal_size_limit=524288"));
        if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next())
            return query.lastError().text();
        const QString check = query.value(0).toString();
        if (check != QLatin1String("ok")) return check;
        query.finish();
        for (const QString& statement : kSchema)
            if (!query.exec(statement)) return query.lastError().text();
        return {};
    }

    // The bad file is kept for a support person rather than deleted.
    QString _moveAside() {
        const QString stamp =
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        const QString movedTo = _path + QStringLiteral(".broken-") + stamp;
        if (!QFile::rename(_path, movedTo)) QFile::remove(_path);
        for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            if (!QFile::exists(_path + suffix)) continue;
            if (!QFile::rename(_path + suffix, movedTo + suffix)) QFile::remove(_path + suffix);
        }
        return movedTo;
    }

    void _prune(QSqlDatabase& db, const QDateTime& now) {
        _takesSincePrune = 0;
        QSqlQuery prune(db);
        prune.prepare(QStringLiteral("DELETE FROM reports WHERE at < ?"));
        prune.addBindValue(now.addDays(-LedgerStore::kRetentionDays).toMSecsSinceEpoch());
        if (!prune.exec()) _fail(prune.lastError());
    }

    bool _fail(const QSqlError& error) {
        _onFailed(QStringLiteral("Cannot write the report ledger %1: %2").arg(_path, error.text()));
        return false;
    }

    QString _path;
    Replaced _onReplaced;
    Failed _onFailed;
    int _takesSincePrune = 0;
};

LedgerStore::LedgerStore(QString databasePath, QObject* parent)
    : QObject(parent), _databasePath(std::move(databasePath)) {
    _worker = std::make_unique<LedgerWorker>(
        _databasePath,
        [this](const QString& reason, const QString& movedTo) {
            QMetaObject::invokeMethod(
                this, [this, reason, movedTo] { _onReplaced(reason, movedTo); },
                Qt::QueuedConnection);
        },
        [this](const QString& message) {
            QMetaObject::invokeMethod(
                this, [this, message] { _onWriteFailed(message); }, Qt::QueuedConnection);
        });
    _sql = std::make_unique<SqliteWorker>(_databasePath, QStringLiteral("report ledger"));
    LedgerWorker* worker = _worker.get();
    _sql->post([worker](QSqlDatabase& db) { worker->open(db); });
}

LedgerStore::~LedgerStore() {
    // What is still queued is written before the worker's thread ends; its jobs use _worker.
    _sql.reset();
    _worker.reset();
}

QString LedgerStore::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/ledger.sqlite");
}

QCoro::Task<LedgerSnapshot> LedgerStore::load(LedgerAccount account, QDateTime now, int newest) {
    LedgerWorker* worker = _worker.get();
    QFuture<LedgerSnapshot> future =
        _sql->run<LedgerSnapshot>([worker, account, now, newest](QSqlDatabase& db) {
            return worker->load(db, account, now, newest);
        });
    LedgerSnapshot snapshot = co_await future;
    // A future that finished before it was awaited resumes at once; the worker's word that it
    // replaced the file, posted before the load's result, must be heard by whoever asks next.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    co_return snapshot;
}

QCoro::Task<bool> LedgerStore::taken(LedgerAccount account, QList<LedgerRow> rows) {
    LedgerWorker* worker = _worker.get();
    QFuture<bool> future = _sql->run<bool>([worker, account, rows](QSqlDatabase& db) {
        return worker->write(db, account, rows, true);
    });
    co_return co_await future;
}

void LedgerStore::listed(LedgerAccount account, QList<LedgerRow> rows) {
    LedgerWorker* worker = _worker.get();
    _sql->post([worker, account, rows](QSqlDatabase& db) { worker->write(db, account, rows, false); });
}

void LedgerStore::setOutcome(LedgerAccount account, QString reportId, LedgerOutcome outcome) {
    LedgerWorker* worker = _worker.get();
    _sql->post([worker, account, reportId, outcome](QSqlDatabase& db) {
        worker->setOutcome(db, account, reportId, outcome);
    });
}

void LedgerStore::setWindowStart(LedgerAccount account, QDateTime start) {
    LedgerWorker* worker = _worker.get();
    _sql->post([worker, account, start](QSqlDatabase& db) {
        worker->setWindowStart(db, account, start);
    });
}

QCoro::Task<void> LedgerStore::flush() {
    QFuture<void> future = _sql->run<void>([](QSqlDatabase&) {});
    co_await future;
}

bool LedgerStore::takeReplacementNotice() {
    if (_replacedReason.isEmpty() || _replacementNoticeTaken) return false;
    _replacementNoticeTaken = true;
    return true;
}

void LedgerStore::_onReplaced(const QString& reason, const QString& movedTo) {
    _replacedReason = reason;
    _movedAside = movedTo;
    Q_EMIT replaced(reason, movedTo);
}

void LedgerStore::_onWriteFailed(const QString& message) {
    if (_writeFailureSent) return;
    _writeFailureSent = true;
    Q_EMIT writeFailed(message);
}

void LedgerStore::untake(LedgerAccount account, QString reportId) {
    LedgerWorker* worker = _worker.get();
    _sql->post(
        [worker, account, reportId](QSqlDatabase& db) { worker->untake(db, account, reportId); });
}
