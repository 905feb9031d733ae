#include "platform/log_store.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QPromise>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <algorithm>
#include <functional>
#include <future>
#include <variant>
#include <vector>

#include <QCoroFuture>

#include "platform/private_files.h"

namespace {

// Deleting past the retention one row at a time would cost a statement per entry; letting the
// table overshoot by a batch keeps it to one range delete now and then.
constexpr int kPruneBatch = 500;

struct LoadResult {
    QList<LogEntry> entries;
    QString error;
};

struct InsertOp {
    LogEntry entry;
};
struct ClearOp {};
struct FlushOp {
    std::shared_ptr<QPromise<void>> done;
};
struct LoadOp {
    std::shared_ptr<std::promise<LoadResult>> done;
};

using LogOp = std::variant<InsertOp, ClearOp, FlushOp, LoadOp>;

LogLevel levelFromName(const QString& name) {
    return name == QLatin1String("error") ? LogLevel::error : LogLevel::info;
}

QString connectionName() {
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("varo-log-store-%1").arg(counter.fetchAndAddRelaxed(1));
}

}  // namespace

QString logLevelName(LogLevel level) {
    return level == LogLevel::error ? QStringLiteral("error") : QStringLiteral("info");
}

// Operations travel to the writer in one locked list rather than one event each, so that a burst
// of writes lands in a single transaction instead of a commit per entry.
struct LogQueue {
    QMutex mutex;
    std::vector<LogOp> ops;
};

// Lives on the store's thread and is the only user of its database connection.
class LogWriter : public QObject {
public:
    LogWriter(QString path, std::shared_ptr<LogQueue> queue,
              std::function<void(const QString&)> onFailure)
        : _path(std::move(path)), _queue(std::move(queue)), _onFailure(std::move(onFailure)) {}

    void drain() {
        std::vector<LogOp> ops;
        {
            QMutexLocker lock(&_queue->mutex);
            ops.swap(_queue->ops);
        }
        for (auto& op : ops) std::visit([this](auto& o) { handle(o); }, op);
        commit();
    }

    // Runs on the thread as it ends, after its event loop has stopped.
    void shutDown() {
        drain();
        if (_db.isValid()) {
            _db.close();
            _db = QSqlDatabase();
            QSqlDatabase::removeDatabase(_connection);
        }
    }

private:
    void handle(LoadOp& op) {
        LoadResult result;
        result.error = open();
        if (result.error.isEmpty()) result.entries = load();
        op.done->set_value(std::move(result));
    }

    void handle(InsertOp& op) {
        if (!begin()) return;
        QSqlQuery query(_db);
        query.prepare(
            QStringLiteral("INSERT INTO logs (id, time, level, message) VALUES (?, ?, ?, ?)"));
        query.addBindValue(op.entry.id);
        query.addBindValue(op.entry.time.toMSecsSinceEpoch());
        query.addBindValue(logLevelName(op.entry.level));
        query.addBindValue(op.entry.message);
        if (!query.exec()) return fail(query.lastError());
        _lastId = op.entry.id;
        ++_insertsSincePrune;
    }

    void handle(ClearOp&) {
        if (!begin()) return;
        QSqlQuery query(_db);
        if (!query.exec(QStringLiteral("DELETE FROM logs"))) return fail(query.lastError());
        _insertsSincePrune = 0;
    }

    void handle(FlushOp& op) {
        commit();
        op.done->finish();
    }

    QString open() {
        const QString folder = QFileInfo(_path).absolutePath();
        if (!private_files::makeFolder(folder))
            return QStringLiteral("Cannot create the log folder %1").arg(folder);
        private_files::prepareDatabase(_path);

        _connection = connectionName();
        _db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _connection);
        _db.setDatabaseName(_path);
        if (!_db.open()) return giveUp(_db.lastError().text());

        QSqlQuery query(_db);
        // WAL with normal syncing makes a commit cheap; a crash may lose the last few entries,
        // which a log can afford.
        query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS logs ("
                                       "id INTEGER PRIMARY KEY, time INTEGER NOT NULL, "
                                       "level TEXT NOT NULL, message TEXT NOT NULL)")))
            return giveUp(query.lastError().text());
        return {};
    }

    QString giveUp(const QString& reason) {
        _db.close();
        _db = QSqlDatabase();
        QSqlDatabase::removeDatabase(_connection);
        return QStringLiteral("Cannot open the log database %1: %2").arg(_path, reason);
    }

    QList<LogEntry> load() {
        QList<LogEntry> entries;
        QSqlQuery query(_db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT id, time, level, message FROM logs "
                                       "ORDER BY id DESC LIMIT %1")
                            .arg(LogStore::kRetention))) {
            fail(query.lastError());
            return entries;
        }
        entries.reserve(LogStore::kRetention);
        while (query.next()) {
            entries.append(LogEntry{query.value(0).toLongLong(),
                                    QDateTime::fromMSecsSinceEpoch(query.value(1).toLongLong()),
                                    levelFromName(query.value(2).toString()),
                                    query.value(3).toString()});
        }
        std::reverse(entries.begin(), entries.end());
        if (!entries.isEmpty()) _lastId = entries.constLast().id;
        // An earlier run may have stopped before its last prune.
        if (entries.size() == LogStore::kRetention) {
            QSqlQuery prune(_db);
            prune.prepare(QStringLiteral("DELETE FROM logs WHERE id < ?"));
            prune.addBindValue(entries.constFirst().id);
            if (!prune.exec()) fail(prune.lastError());
        }
        return entries;
    }

    bool begin() {
        if (!_db.isValid() || _batchFailed) return false;
        if (!_inTransaction) {
            if (!_db.transaction()) {
                fail(_db.lastError());
                return false;
            }
            _inTransaction = true;
        }
        return true;
    }

    void commit() {
        if (_inTransaction) {
            _inTransaction = false;
            if (!_db.commit()) {
                fail(_db.lastError());
                _db.rollback();
            }
        }
        _batchFailed = false;
        if (_insertsSincePrune >= kPruneBatch) prune();
    }

    void prune() {
        _insertsSincePrune = 0;
        QSqlQuery query(_db);
        query.prepare(QStringLiteral("DELETE FROM logs WHERE id <= ?"));
        query.addBindValue(_lastId - LogStore::kRetention);
        if (!query.exec()) fail(query.lastError());
    }

    // The rest of the batch is dropped from disk (memory still has it); the next batch tries
    // again, since a busy or full disk may recover.
    void fail(const QSqlError& error) {
        if (_inTransaction) {
            _db.rollback();
            _inTransaction = false;
            _batchFailed = true;
        }
        _onFailure(QStringLiteral("Cannot write the log database %1: %2").arg(_path, error.text()));
    }

    QString _path;
    std::shared_ptr<LogQueue> _queue;
    std::function<void(const QString&)> _onFailure;
    QString _connection;
    QSqlDatabase _db;
    bool _inTransaction = false;
    bool _batchFailed = false;
    qint64 _lastId = 0;
    int _insertsSincePrune = 0;
};

namespace {

// The writer empties the whole list each time it wakes, so only the first of a burst wakes it.
void enqueue(LogQueue& queue, LogWriter* writer, LogOp op) {
    bool wasEmpty;
    {
        QMutexLocker lock(&queue.mutex);
        wasEmpty = queue.ops.empty();
        queue.ops.push_back(std::move(op));
    }
    if (wasEmpty) QMetaObject::invokeMethod(writer, &LogWriter::drain, Qt::QueuedConnection);
}

}  // namespace

LogStore::LogStore(QString databasePath, QObject* parent)
    : QObject(parent),
      _databasePath(std::move(databasePath)),
      _queue(std::make_shared<LogQueue>()) {
    _writer = std::make_unique<LogWriter>(_databasePath, _queue, [this](const QString& message) {
        QMetaObject::invokeMethod(
            this, [this, message] { _reportStorageFailure(message); }, Qt::QueuedConnection);
    });
    _writer->moveToThread(&_thread);
    connect(&_thread, &QThread::finished, _writer.get(), &LogWriter::shutDown,
            Qt::DirectConnection);
    _thread.setObjectName(QStringLiteral("log store"));
    _thread.start();

    // Waiting here keeps entries() whole from the start, with no merge of late-loaded entries
    // into ones written meanwhile; reading back at most kRetention rows is quick.
    auto loaded = std::make_shared<std::promise<LoadResult>>();
    auto result = loaded->get_future();
    enqueue(*_queue, _writer.get(), LoadOp{loaded});
    LoadResult load = result.get();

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
    // The writer drains what is still queued as its thread ends.
    _thread.quit();
    _thread.wait();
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

    enqueue(*_queue, _writer.get(), InsertOp{entry});
    Q_EMIT entryAdded(entry);
}

void LogStore::clear() {
    _entries.clear();
    enqueue(*_queue, _writer.get(), ClearOp{});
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
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> future = done->future();
    enqueue(*_queue, _writer.get(), FlushOp{done});
    co_await future;
}

void LogStore::_reportStorageFailure(const QString& message) {
    _storageError = message;
    if (_storageFailedSent) return;
    _storageFailedSent = true;
    Q_EMIT storageFailed(message);
}
