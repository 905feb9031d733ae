#include "platform/log_store.h"

#include <QDir>
#include <QFileInfo>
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

// Deleting past the retention one row at a time would cost a statement per entry; letting the
// table overshoot by a batch keeps it to one range delete now and then.
constexpr int kPruneBatch = 500;

struct LoadResult {
    QList<LogEntry> entries;
    QString error;
};

LogLevel levelFromName(const QString& name) {
    return name == QLatin1String("error") ? LogLevel::error : LogLevel::info;
}

}  // namespace

QString logLevelName(LogLevel level) {
    return level == LogLevel::error ? QStringLiteral("error") : QStringLiteral("info");
}

// What the store's jobs keep between them, on the worker's thread: entries written in one burst
// are one transaction, committed when the burst ends.
class LogWriter {
public:
    LogWriter(QString path, std::function<void(const QString&)> onFailure)
        : _path(std::move(path)), _onFailure(std::move(onFailure)) {}

    LoadResult openAndLoad(QSqlDatabase& db) {
        LoadResult result;
        result.error = open(db);
        if (result.error.isEmpty()) result.entries = load(db);
        return result;
    }

    void insert(QSqlDatabase& db, const LogEntry& entry) {
        if (!begin(db)) return;
        QSqlQuery query(db);
        query.prepare(
            QStringLiteral("INSERT INTO logs (id, time, level, message) VALUES (?, ?, ?, ?)"));
        query.addBindValue(entry.id);
        query.addBindValue(entry.time.toMSecsSinceEpoch());
        query.addBindValue(logLevelName(entry.level));
        query.addBindValue(entry.message);
        if (!query.exec()) return fail(db, query.lastError());
        _lastId = entry.id;
        ++_insertsSincePrune;
    }

    void clear(QSqlDatabase& db) {
        if (!begin(db)) return;
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("DELETE FROM logs"))) return fail(db, query.lastError());
        _insertsSincePrune = 0;
    }

    void commit(QSqlDatabase& db) {
        if (_inTransaction) {
            _inTransaction = false;
            if (!db.commit()) {
                fail(db, db.lastError());
                db.rollback();
            }
        }
        _batchFailed = false;
        if (_insertsSincePrune >= kPruneBatch) prune(db);
    }

private:
    QString open(QSqlDatabase& db) {
        const QString folder = QFileInfo(_path).absolutePath();
        if (!private_files::makeFolder(folder))
            return QStringLiteral("Cannot create the log folder %1").arg(folder);
        private_files::prepareDatabase(_path);
        if (!db.open()) return giveUp(db, db.lastError().text());

        QSqlQuery query(db);
        // WAL with normal syncing makes a commit cheap; a crash may lose the last few entries,
        // which a log can afford.
        query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS logs ("
                                       "id INTEGER PRIMARY KEY, time INTEGER NOT NULL, "
                                       "level TEXT NOT NULL, message TEXT NOT NULL)")))
            return giveUp(db, query.lastError().text());
        return {};
    }

    // Closed, every later write skips the disk; the store carries on in memory.
    QString giveUp(QSqlDatabase& db, const QString& reason) {
        db.close();
        return QStringLiteral("Cannot open the log database %1: %2").arg(_path, reason);
    }

    QList<LogEntry> load(QSqlDatabase& db) {
        QList<LogEntry> entries;
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT id, time, level, message FROM logs "
                                       "ORDER BY id DESC LIMIT %1")
                            .arg(LogStore::kRetention))) {
            fail(db, query.lastError());
            return entries;
        }
        while (query.next()) {
            entries.append(LogEntry{query.value(0).toLongLong(),
                                    QDateTime::fromMSecsSinceEpoch(query.value(1).toLongLong()),
                                    levelFromName(query.value(2).toString()),
                                    query.value(3).toString()});
        }
        std::reverse(entries.begin(), entries.end());
        // Kept for the whole run: no room held beyond the entries themselves.
        entries.squeeze();
        if (!entries.isEmpty()) _lastId = entries.constLast().id;
        // An earlier run may have stopped before its last prune.
        if (entries.size() == LogStore::kRetention) {
            QSqlQuery prune(db);
            prune.prepare(QStringLiteral("DELETE FROM logs WHERE id < ?"));
            prune.addBindValue(entries.constFirst().id);
            if (!prune.exec()) fail(db, prune.lastError());
        }
        return entries;
    }

    bool begin(QSqlDatabase& db) {
        if (!db.isOpen() || _batchFailed) return false;
        if (!_inTransaction) {
            if (!db.transaction()) {
                fail(db, db.lastError());
                return false;
            }
            _inTransaction = true;
        }
        return true;
    }

    void prune(QSqlDatabase& db) {
        _insertsSincePrune = 0;
        QSqlQuery query(db);
        query.prepare(QStringLiteral("DELETE FROM logs WHERE id <= ?"));
        query.addBindValue(_lastId - LogStore::kRetention);
        if (!query.exec()) fail(db, query.lastError());
    }

    // The rest of the batch is dropped from disk (memory still has it); the next batch tries
    // again, since a busy or full disk may recover.
    void fail(QSqlDatabase& db, const QSqlError& error) {
        if (_inTransaction) {
            db.rollback();
            _inTransaction = false;
            _batchFailed = true;
        }
        _onFailure(QStringLiteral("Cannot write the log database %1: %2").arg(_path, error.text()));
    }

    QString _path;
    std::function<void(const QString&)> _onFailure;
    bool _inTransaction = false;
    bool _batchFailed = false;
    qint64 _lastId = 0;
    int _insertsSincePrune = 0;
};

LogStore::LogStore(QString databasePath, QObject* parent)
    : QObject(parent), _databasePath(std::move(databasePath)) {
    _writer = std::make_unique<LogWriter>(_databasePath, [this](const QString& message) {
        QMetaObject::invokeMethod(
            this, [this, message] { _reportStorageFailure(message); }, Qt::QueuedConnection);
    });
    _sql = std::make_unique<SqliteWorker>(_databasePath, QStringLiteral("log store"));
    LogWriter* writer = _writer.get();
    _sql->setBurstEnd([writer](QSqlDatabase& db) { writer->commit(db); });

    // Waiting here keeps entries() whole from the start, with no merge of late-loaded entries
    // into ones written meanwhile; reading back at most kRetention rows is quick.
    LoadResult load =
        _sql->run<LoadResult>([writer](QSqlDatabase& db) { return writer->openAndLoad(db); })
            .result();

    _entries = std::move(load.entries);
    if (!_entries.isEmpty()) _nextId = _entries.constLast().id + 1;
    if (!load.error.isEmpty()) {
        // Nobody can be connected yet; the signal goes out once the caller is back in the loop.
        QMetaObject::invokeMethod(
            this, [this, error = load.error] { _reportStorageFailure(error); },
            Qt::QueuedConnection);
        _storageError = load.error;
    }
}

LogStore::~LogStore() {
    // The worker writes what is still queued before its thread ends, and only then goes the
    // state its jobs use.
    _sql.reset();
    _writer.reset();
}

QString LogStore::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/logs.sqlite");
}

void LogStore::write(LogLevel level, const QString& message) {
    LogEntry entry{_nextId++, QDateTime::currentDateTime(), level, message};

    const int excess = int(_entries.size()) + 1 - kRetention;
    if (excess > 0) {
        _entries.remove(0, excess);
        Q_EMIT entriesRemoved(excess);
    }
    _entries.append(entry);

    LogWriter* writer = _writer.get();
    _sql->post([writer, entry](QSqlDatabase& db) { writer->insert(db, entry); });
    Q_EMIT entryAdded(entry);
}

void LogStore::clear() {
    _entries.clear();
    LogWriter* writer = _writer.get();
    _sql->post([writer](QSqlDatabase& db) { writer->clear(db); });
    Q_EMIT cleared();
}

QList<LogEntry> LogStore::query(std::optional<LogLevel> level, const QString& search) const {
    QList<LogEntry> found;
    for (const auto& entry : _entries) {
        if (level && entry.level != *level) continue;
        if (!entry.message.contains(search, Qt::CaseInsensitive)) continue;
        found.append(entry);
    }
    return found;
}

QCoro::Task<void> LogStore::flush() {
    LogWriter* writer = _writer.get();
    QFuture<void> future = _sql->run<void>([writer](QSqlDatabase& db) { writer->commit(db); });
    co_await future;
}

void LogStore::_reportStorageFailure(const QString& message) {
    _storageError = message;
    if (_storageFailedSent) return;
    _storageFailedSent = true;
    Q_EMIT storageFailed(message);
}
