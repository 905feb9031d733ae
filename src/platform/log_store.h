#pragma once
// The local log of the printing work: kept in memory for the viewer and persisted to SQLite by a
// writer thread of its own, so that logging never waits for the disk on the UI thread.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include <QCoroTask>

enum class LogLevel { info, error };

// "info" or "error", as the viewer shows it and as the database stores it.
QString logLevelName(LogLevel level);

struct LogEntry {
    qint64 id = 0;  // increasing in writing order; entries reloaded after a restart keep theirs
    QDateTime time;
    LogLevel level = LogLevel::info;
    QString message;
};

class LogWriter;
class SqliteWorker;

// One store per database file. The constructor waits for the writer thread to read the newest
// entries back, so entries() is complete from the first call on; everything after that returns
// at once. When the database cannot be opened or written, the store carries on in memory and says
// so once through storageFailed().
class LogStore : public QObject {
    Q_OBJECT
public:
    static constexpr int kRetention = 10000;

    explicit LogStore(QString databasePath, QObject* parent = nullptr);
    ~LogStore() override;

    static QString defaultPath();

    QString databasePath() const { return _databasePath; }

    void write(LogLevel level, const QString& message);
    void clear();

    // Oldest first.
    QList<LogEntry> entries() const { return _entries; }
    // Case-insensitive substring match on the message; no level means every level.
    QList<LogEntry> query(std::optional<LogLevel> level, const QString& search) const;

    // Completes once every write and clear issued before the call is on disk (or has failed).
    QCoro::Task<void> flush();

    // Empty while the database works; otherwise the reason it was given up or last failed.
    QString storageError() const { return _storageError; }

Q_SIGNALS:
    void entryAdded(const LogEntry& entry);
    // The oldest `count` entries were dropped to stay within kRetention; sent before the
    // entryAdded of the entry that pushed them out.
    void entriesRemoved(int count);
    void cleared();
    void storageFailed(const QString& message);

private:
    void _reportStorageFailure(const QString& message);

    QString _databasePath;
    QList<LogEntry> _entries;
    qint64 _nextId = 1;
    QString _storageError;
    bool _storageFailedSent = false;
    std::unique_ptr<LogWriter> _writer;
    std::unique_ptr<SqliteWorker> _sql;
};

// Binds the program's events to a store; cheap enough to make one per event.
class Logger {
public:
    explicit Logger(LogStore* store) : _store(store) {}

    void info(const QString& message) const { _store->write(LogLevel::info, message); }
    void error(const QString& message) const { _store->write(LogLevel::error, message); }

private:
    LogStore* _store;
};
