#include "platform/ledger_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <algorithm>
#include <functional>

#include <QCoroFuture>

#include "core/log_categories.h"
#include "core/time_source.h"
#include "platform/ledger_pending.h"
#include "platform/ledger_reserve.h"
#include "platform/private_files.h"
#include "platform/sqlite_worker.h"

namespace {

// Run at each open, so every statement must tolerate what already exists. Inserts leave out seq,
// and SQLite then gives a new row a number above the largest present: seq is the order of arrival,
// while at is the row's own time. The UNIQUE constraint is what both inserts in write() rely on to
// detect a report already stored.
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

// Files of an older agent lack the later columns: version 0 has no job columns, version 1 no
// count of prints by hand. Added with defaults, so an older agent still writes the file after
// this one did.
constexpr int kSchemaVersion = 2;

// The column holds the enum's integer value, so renumbering the enum would change the meaning of
// rows already on disk. A number outside the known ones, say 99, reads as pending rather than as
// an invalid enum value.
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

// SQLite's result codes, without the detail of the extended ones.
int sqliteCode(const QSqlError& error) {
    return error.nativeErrorCode().toInt() & 0xFF;
}
constexpr int kSqlError = 1;
constexpr int kCorrupt = 11;
constexpr int kFull = 13;
constexpr int kNotADatabase = 26;
constexpr int kBusy = 5;
constexpr int kLocked = 6;
constexpr int kIoError = 10;

bool isBusy(const QSqlError& error) {
    const int code = sqliteCode(error);
    return code == kBusy || code == kLocked;
}

// A disk without room fails a write either way, depending on which of the files had to grow.
bool mayBeFull(const QSqlError& error) {
    const int code = sqliteCode(error);
    return code == kFull || code == kIoError;
}

const char* const kColumns = "id, fields, at, outcome, taken, printer, job, reprints";

LedgerRow rowFrom(const QSqlQuery& query) {
    LedgerRow row;
    row.reportId = query.value(0).toString();
    row.fields = QJsonDocument::fromJson(query.value(1).toByteArray()).object();
    row.takenAt = QDateTime::fromMSecsSinceEpoch(query.value(2).toLongLong());
    row.outcome = outcomeFrom(query.value(3).toInt());
    row.taken = query.value(4).toBool();
    row.printer = query.value(5).toString();
    row.jobId = query.value(6).toString();
    row.reprints = query.value(7).toInt();
    return row;
}

}  // namespace

// What the store's jobs do on the worker's thread, with its connection. What it is told goes
// through `_pending` and is written from there, so that what the file does not take stays.
class LedgerWorker {
public:
    using Replaced = std::function<void(const QString&, const QString&)>;
    using Failed = std::function<void(const QString&)>;
    using Status = std::function<void(bool healthy)>;

    LedgerWorker(QString path, std::chrono::milliseconds busyWait, Replaced onReplaced,
                 Failed onFailed, Status onStatus)
        : _path(std::move(path)),
          _busyWait(busyWait),
          _reserve(_path + QStringLiteral(".reserve")),
          _onReplaced(std::move(onReplaced)),
          _onFailed(std::move(onFailed)),
          _onStatus(std::move(onStatus)) {}

    // The first job. `now` comes from the store's clock, which lives on the UI thread.
    void start(QSqlDatabase& db, const QDateTime& now) {
        _mark = _reserve.readMark();
        _inherited = _mark;
        // What the run before could not write, kept in the reserve: written as if told again.
        const QByteArray journal = _reserve.readJournal();
        _journaled = !journal.isEmpty() && _pending.addJson(journal) && !_pending.isEmpty();
        if (!journal.isEmpty() && !_journaled) _reserve.clearJournal();
        open(db, now);
        if (_journaled && _state == State::open)
            _written(db, now);
        else
            _report();
    }

    void open(QSqlDatabase& db, const QDateTime& now) {
        const QString folder = QFileInfo(_path).absolutePath();
        if (!private_files::makeFolder(folder)) {
            _state = State::failed;
            _fail(QStringLiteral("Cannot create the folder of the report ledger %1").arg(folder));
            return;
        }
        Attempt attempt = _tryOpen(db);
        if (attempt.outcome == Opened::failed && mayBeFull(attempt.error) && _releaseReserve())
            attempt = _tryOpen(db);
        // A full disk has no room for the index file SQLite shares between connections (a quit
        // removes it, a start makes it anew): the index is then kept in memory, which holds the
        // file for this run alone. Its rows can still be read.
        if (attempt.outcome == Opened::failed && mayBeFull(attempt.error))
            attempt = _tryOpen(db, true);
        switch (attempt.outcome) {
            case Opened::ok:
                _opened(now);
                return;
            case Opened::busy:
                // Another program holds the file: it is fine, only not ours yet.
                db.close();
                _state = State::locked;
                _lockedBy = attempt.problem;
                return;
            case Opened::failed:
                db.close();
                _state = State::failed;
                _fail(QStringLiteral("Cannot open the report ledger %1: %2")
                          .arg(_path, attempt.problem));
                return;
            case Opened::broken:
                break;
        }
        db.close();
        const QString movedTo = _moveAside(now);
        if (movedTo.isEmpty()) {
            // Nothing is ever deleted: the file stays for a support person, and this run goes
            // on without a history until it can be moved.
            _state = State::keptBroken;
            _fail(QStringLiteral("The report ledger %1 could not be used (%2) and could not be "
                                 "moved aside; it was left as it is and printing goes on "
                                 "without the print history")
                      .arg(_path, attempt.problem));
            return;
        }
        const Attempt again = _tryOpen(db);
        if (again.outcome == Opened::ok) {
            _opened(now);
        } else {
            db.close();
            _state = State::failed;
            _fail(QStringLiteral("Cannot open the report ledger %1: %2").arg(_path, again.problem));
        }
        _onReplaced(attempt.problem, movedTo);
    }

    // With `lastTry`, a file still held by another program is given up on for now and said so.
    LedgerSnapshot load(QSqlDatabase& db, const LedgerAccount& account, const QDateTime& now,
                        int newest, bool lastTry) {
        LedgerSnapshot snapshot;
        _lockedAtLoad = false;
        if (_state != State::open) open(db, now);
        if (_state == State::open) {
            _writePending(db, now);
            if (!_read(db, account, now, newest, snapshot)) {
                snapshot = LedgerSnapshot();
                snapshot.available = false;
            }
        } else {
            snapshot.available = false;
        }
        if (!snapshot.available) {
            _lockedAtLoad = _state == State::locked;
            if (_lockedAtLoad && lastTry)
                _fail(QStringLiteral("The report ledger %1 is held by another program (%2); "
                                     "printing goes on, and the print history is written once "
                                     "it is free")
                          .arg(_path, _lockedBy));
        }
        _pending.overlay(account, snapshot, newest);
        if (_inherited) {
            if (_inherited->accounts.contains(account))
                snapshot.incompleteSince = _inherited->since;
        }
        _report();
        return snapshot;
    }

    bool lockedAtLoad() const { return _lockedAtLoad; }

    bool taken(QSqlDatabase& db, const LedgerAccount& account, const QList<LedgerRow>& rows,
               const QDateTime& now) {
        _pending.taken(account, rows);
        return _written(db, now);
    }
    void listed(QSqlDatabase& db, const LedgerAccount& account, const QList<LedgerRow>& rows,
                const QDateTime& now) {
        _pending.listed(account, rows);
        _written(db, now);
    }
    void setOutcome(QSqlDatabase& db, const LedgerAccount& account, const QString& reportId,
                    LedgerOutcome outcome, const QDateTime& now) {
        _pending.outcome(account, reportId, outcome);
        _written(db, now);
    }
    void setJob(QSqlDatabase& db, const LedgerAccount& account, const QString& reportId,
                const QString& printer, const QString& jobId, const QDateTime& now) {
        _pending.job(account, reportId, printer, jobId);
        _written(db, now);
    }
    void reprinted(QSqlDatabase& db, const LedgerAccount& account, const QString& reportId,
                   const QDateTime& now) {
        _pending.reprinted(account, reportId);
        _written(db, now);
    }
    // The account's rows recorded from `from` until before `to`, in the order they came, with
    // what still waits to be written laid over them (a full disk: the export is whole all the
    // same).
    QList<LedgerRow> history(QSqlDatabase& db, const LedgerAccount& account, const QDateTime& from,
                             const QDateTime& to, const QDateTime& now) {
        QList<LedgerRow> rows;
        if (_state != State::open) open(db, now);
        if (_state == State::open) {
            _written(db, now);
            if (!_select(db, account, QStringLiteral("AND at >= ? AND at < ? ORDER BY at, seq"),
                         rows, {from.toMSecsSinceEpoch(), to.toMSecsSinceEpoch()}))
                rows.clear();
        }
        _pending.overlay(account, rows, from, to);
        return rows;
    }
    void setWindowStart(QSqlDatabase& db, const LedgerAccount& account, const QDateTime& start,
                        const QDateTime& now) {
        _pending.window(account, start);
        _written(db, now);
    }
    // Back to listed: a report whose download the server refused was never printed.
    void untake(QSqlDatabase& db, const LedgerAccount& account, const QString& reportId,
                const QDateTime& now) {
        _pending.untake(account, reportId);
        _written(db, now);
    }

    // The store's timer: the file is asked for again, and what waits is written.
    void retry(QSqlDatabase& db, const QDateTime& now) {
        if (_state != State::open) open(db, now);
        _written(db, now);
    }

    void settle(const LedgerAccount& account) {
        if (!_inherited) return;
        _inherited->accounts.removeAll(account);
        if (_inherited->accounts.isEmpty()) _inherited.reset();
        _updateMark(_pendingSince);
    }

    // The last job: once more, whatever the disk allows.
    void close(QSqlDatabase& db, const QDateTime& now) {
        if (!_pending.isEmpty()) _written(db, now);
    }

private:
    enum class State { notOpen, open, locked, failed, keptBroken };
    enum class Opened { ok, busy, broken, failed };
    struct Attempt {
        Opened outcome = Opened::ok;
        QString problem;
        QSqlError error;
    };

    static constexpr int kPruneEvery = 100;

    // `ofSchema`: a file that reads as SQLite but whose tables are not ours counts as broken.
    static Attempt _problem(const QSqlError& error, bool ofSchema = false) {
        const int code = sqliteCode(error);
        Attempt attempt;
        attempt.problem = error.text();
        attempt.error = error;
        attempt.outcome =
            isBusy(error) ? Opened::busy
            : code == kCorrupt || code == kNotADatabase || (ofSchema && code == kSqlError)
                ? Opened::broken
                : Opened::failed;
        return attempt;
    }

    Attempt _tryOpen(QSqlDatabase& db, bool alone = false) {
        db.close();
        db.setConnectOptions(
            QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(qMax<qint64>(0, _busyWait.count())));
        private_files::prepareDatabase(_path);
        if (!db.open()) return _problem(db.lastError());
        QSqlQuery query(db);
        // Before anything is read, or it does not keep the index in memory.
        if (alone && !query.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE")))
            return _problem(query.lastError());
        // A garbage file opens without complaint; the first statement that reads it fails.
        if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
            return _problem(query.lastError());
        query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        // The window start is written every minute: with SQLite's defaults the write-ahead log
        // grows to 1000 pages (4 MB, four times the month of rows) and keeps that size on disk.
        // Folded back every 100 pages, and cut back to 512 KB when one left it larger.
        query.exec(QStringLiteral("PRAGMA wal_autocheckpoint=100"));
        query.exec(QStringLiteral("PRAGMA journal_size_limit=524288"));
        // The check below reads every page, and a month of rows would stay in SQLite's cache
        // (2 MB by default) for the whole run; the system's file cache serves a read again.
        query.exec(QStringLiteral("PRAGMA cache_size=-256"));
        if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next())
            return _problem(query.lastError());
        const QString check = query.value(0).toString();
        if (check != QLatin1String("ok")) {
            Attempt broken;
            broken.outcome = Opened::broken;
            broken.problem = check;
            return broken;
        }
        query.finish();
        for (const QString& statement : kSchema)
            if (!query.exec(statement)) return _problem(query.lastError(), true);
        return _migrate(db);
    }

    Attempt _migrate(QSqlDatabase& db) {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
            return _problem(query.lastError());
        if (query.value(0).toInt() >= kSchemaVersion) return {};
        query.finish();
        QStringList columns;
        if (!query.exec(QStringLiteral("PRAGMA table_info(reports)")))
            return _problem(query.lastError(), true);
        while (query.next()) columns << query.value(1).toString();
        const QStringList steps = {
            columns.contains(QLatin1String("printer"))
                ? QString()
                : QStringLiteral("ALTER TABLE reports ADD COLUMN printer TEXT NOT NULL DEFAULT ''"),
            columns.contains(QLatin1String("job"))
                ? QString()
                : QStringLiteral("ALTER TABLE reports ADD COLUMN job TEXT NOT NULL DEFAULT ''"),
            columns.contains(QLatin1String("reprints"))
                ? QString()
                : QStringLiteral(
                      "ALTER TABLE reports ADD COLUMN reprints INTEGER NOT NULL DEFAULT 0"),
            QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion),
        };
        // Statements rather than QSqlDatabase's transaction calls: those drop SQLite's code.
        if (!query.exec(QStringLiteral("BEGIN"))) return _problem(query.lastError());
        for (const QString& step : steps) {
            if (step.isEmpty() || query.exec(step)) continue;
            const Attempt failed = _problem(query.lastError(), true);
            query.exec(QStringLiteral("ROLLBACK"));
            return failed;
        }
        if (!query.exec(QStringLiteral("COMMIT"))) {
            const Attempt failed = _problem(query.lastError());
            query.exec(QStringLiteral("ROLLBACK"));
            return failed;
        }
        return {};
    }

    void _opened(const QDateTime& now) {
        _state = State::open;
        _lockedBy.clear();
        _refillReserve(now);
    }

    // Once a minute at most: on a disk that stays full each try writes up to the whole reserve
    // before it gives the room back.
    void _refillReserve(const QDateTime& now) {
        if (_reserveFull) return;
        if (_lastRefill.isValid() && _lastRefill.secsTo(now) < LedgerStore::kRetryEvery.count())
            return;
        _lastRefill = now;
        _reserveFull = _reserve.fill();
    }

    bool _releaseReserve() {
        _reserveFull = false;
        return _reserve.release();
    }

    bool _read(QSqlDatabase& db, const LedgerAccount& account, const QDateTime& now, int newest,
               LedgerSnapshot& snapshot) {
        _prune(db, now);
        if (!_select(db, account, QStringLiteral("ORDER BY seq DESC LIMIT %1").arg(newest),
                     snapshot.newest))
            return false;
        std::reverse(snapshot.newest.begin(), snapshot.newest.end());
        // However many rows came after them: what waits for the user is never cut off.
        if (!_select(db, account, QStringLiteral("AND taken = 0 AND outcome = 0 ORDER BY seq"),
                     snapshot.waiting))
            return false;

        QSqlQuery ids(db);
        ids.setForwardOnly(true);
        ids.prepare(QStringLiteral("SELECT id, at FROM reports WHERE company = ? AND user = ?"));
        ids.addBindValue(account.companyId);
        ids.addBindValue(account.userId);
        if (!ids.exec()) return _readFailed(ids.lastError());
        // In UTC: a local time would ask the C library for the zone again for each of a month's
        // ids. They are only ever compared as instants.
        while (ids.next())
            snapshot.ids.insert(ids.value(0).toString(),
                                QDateTime::fromMSecsSinceEpoch(ids.value(1).toLongLong(), Qt::UTC));

        QSqlQuery window(db);
        window.prepare(QStringLiteral("SELECT start FROM windows WHERE company = ? AND user = ?"));
        window.addBindValue(account.companyId);
        window.addBindValue(account.userId);
        if (!window.exec()) return _readFailed(window.lastError());
        if (window.next())
            snapshot.windowStart = QDateTime::fromMSecsSinceEpoch(window.value(0).toLongLong());
        return true;
    }

    // The account's rows that `rest` of the statement picks, in its order.
    bool _select(QSqlDatabase& db, const LedgerAccount& account, const QString& rest,
                 QList<LedgerRow>& into, const QVariantList& values = {}) {
        QSqlQuery rows(db);
        rows.setForwardOnly(true);
        rows.prepare(QStringLiteral("SELECT %1 FROM reports WHERE company = ? AND user = ? %2")
                         .arg(QLatin1String(kColumns), rest));
        rows.addBindValue(account.companyId);
        rows.addBindValue(account.userId);
        for (const QVariant& value : values) rows.addBindValue(value);
        if (!rows.exec()) return _readFailed(rows.lastError());
        while (rows.next()) into.append(rowFrom(rows));
        return true;
    }

    bool _readFailed(const QSqlError& error) {
        // Held by another program since it was opened: asked for again like a file never opened.
        if (isBusy(error)) {
            _state = State::locked;
            _lockedBy = error.text();
        } else {
            _fail(QStringLiteral("Cannot read the report ledger %1: %2").arg(_path, error.text()));
        }
        return false;
    }

    // What waits goes to the file in one transaction. When the disk is full the reserve makes
    // room; when even that is not enough, the mark says from when the file lacks something.
    bool _writePending(QSqlDatabase& db, const QDateTime& now) {
        if (_pending.isEmpty()) return true;
        if (_state == State::open) {
            QSqlError error;
            bool written = _pending.writeTo(db, error);
            if (!written && mayBeFull(error) && _releaseReserve())
                written = _pending.writeTo(db, error);
            if (written) {
                _takesSincePrune += _pending.takenCount();
                _pending.clear();
                _pendingSince.reset();
                // After the commit: a kill between the two writes the journal once more, which
                // changes nothing but a reprint count.
                if (_journaled) _reserve.clearJournal();
                _journaled = false;
                _updateMark(std::nullopt);
                // An agent may run for months without a restart: the retention holds meanwhile
                // too.
                if (_takesSincePrune >= kPruneEvery) _prune(db, now);
                _refillReserve(now);
                return true;
            }
            _fail(QStringLiteral("Cannot write the report ledger %1: %2").arg(_path, error.text()));
        }
        if (!_pendingSince) _pendingSince = now;
        // Kept whole in the reserve, nothing is lost when the agent is killed before the disk has
        // room: the mark then names no span of this run's.
        _journaled = _reserve.writeJournal(_pending.toJson());
        // An older journal that no longer holds everything would, read later, undo what was
        // written after it.
        if (!_journaled) _reserve.clearJournal();
        _updateMark(_journaled ? std::nullopt : _pendingSince);
        return false;
    }

    bool _written(QSqlDatabase& db, const QDateTime& now) {
        const bool written = _writePending(db, now);
        _report();
        return written;
    }

    // What is on disk in the mark: the accounts an earlier run left incomplete and not yet
    // settled, and those of this run's writes that still wait.
    void _updateMark(const std::optional<QDateTime>& waitingSince) {
        std::optional<LedgerReserve::Lost> mark = _inherited;
        if (waitingSince) {
            if (!mark) mark = LedgerReserve::Lost{*waitingSince, {}};
            mark->since = std::min(mark->since, *waitingSince);
            for (const LedgerAccount& account : _pending.accounts())
                if (!mark->accounts.contains(account)) mark->accounts.append(account);
        }
        if (mark == _mark) return;
        if (mark ? _reserve.writeMark(*mark) : (_reserve.clearMark(), true)) _mark = mark;
    }

    void _report() { _onStatus(_state == State::open && _pending.isEmpty()); }

    // The bad file is kept for a support person rather than deleted; when it cannot be moved it
    // stays where it is. Empty then.
    QString _moveAside(const QDateTime& now) {
        const QString stamp = now.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        const QString movedTo = _path + QStringLiteral(".broken-") + stamp;
        if (!QFile::rename(_path, movedTo)) return {};
        // Its log belongs to it; a new file must not read it as its own.
        for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            if (QFile::exists(_path + suffix)) QFile::rename(_path + suffix, movedTo + suffix);
        }
        return movedTo;
    }

    void _prune(QSqlDatabase& db, const QDateTime& now) {
        _takesSincePrune = 0;
        QSqlQuery prune(db);
        prune.prepare(QStringLiteral("DELETE FROM reports WHERE at < ?"));
        prune.addBindValue(now.addDays(-LedgerStore::kRetentionDays).toMSecsSinceEpoch());
        // Nothing of the agent's own is lost when it fails: the next pruning takes the rows.
        if (!prune.exec())
            qCWarning(lcPrint).noquote()
                << "Report ledger: rows older than" << LedgerStore::kRetentionDays
                << "days were not removed:" << prune.lastError().text();
    }

    void _fail(const QString& message) { _onFailed(message); }

    QString _path;
    std::chrono::milliseconds _busyWait;
    LedgerReserve _reserve;
    Replaced _onReplaced;
    Failed _onFailed;
    Status _onStatus;
    State _state = State::notOpen;
    QString _lockedBy;
    bool _lockedAtLoad = false;
    LedgerPending _pending;
    std::optional<QDateTime> _pendingSince;
    // The mark as it is on disk, and what of it an earlier run left.
    std::optional<LedgerReserve::Lost> _mark;
    std::optional<LedgerReserve::Lost> _inherited;
    int _takesSincePrune = 0;
    bool _reserveFull = false;
    // The reserve holds the writes that wait, all of them.
    bool _journaled = false;
    QDateTime _lastRefill;
};

LedgerStore::LedgerStore(QString databasePath, TimeSource* time, std::chrono::milliseconds busyWait,
                         QObject* parent)
    : QObject(parent), _databasePath(std::move(databasePath)) {
    if (!time) {
        _ownTime = std::make_unique<SystemTimeSource>();
        time = _ownTime.get();
    }
    _time = time;
    _retry = _time->createTimer();
    _retry->setSingleShot(false);
    _worker = std::make_unique<LedgerWorker>(
        _databasePath, busyWait,
        [this](const QString& reason, const QString& movedTo) {
            QMetaObject::invokeMethod(
                this, [this, reason, movedTo] { _onReplaced(reason, movedTo); },
                Qt::QueuedConnection);
        },
        [this](const QString& message) {
            QMetaObject::invokeMethod(
                this, [this, message] { _onWriteFailed(message); }, Qt::QueuedConnection);
        },
        [this](bool healthy) {
            QMetaObject::invokeMethod(
                this, [this, healthy] { _onStatus(Status{healthy}); }, Qt::QueuedConnection);
        });
    _sql = std::make_unique<SqliteWorker>(_databasePath, QStringLiteral("report ledger"));
    LedgerWorker* worker = _worker.get();
    connect(_retry.get(), &Timer::timeout, this, [this, worker] {
        const QDateTime now = _now();
        _sql->post([worker, now](QSqlDatabase& db) { worker->retry(db, now); });
    });
    const QDateTime now = _now();
    _sql->post([worker, now](QSqlDatabase& db) { worker->start(db, now); });
}

LedgerStore::~LedgerStore() {
    LedgerWorker* worker = _worker.get();
    const QDateTime now = _now();
    _sql->post([worker, now](QSqlDatabase& db) { worker->close(db, now); });
    // What is still queued is written before the worker's thread ends; its jobs use _worker.
    _sql.reset();
    _worker.reset();
}

QDateTime LedgerStore::_now() const {
    // The clock may end before the store: a task still held it when the scope ended.
    return _time ? _time->now() : QDateTime::currentDateTime();
}

QString LedgerStore::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/ledger.sqlite");
}

QCoro::Task<LedgerSnapshot> LedgerStore::load(LedgerAccount account, QDateTime now, int newest) {
    LedgerWorker* worker = _worker.get();
    LedgerSnapshot snapshot;
    // Another program may hold the file for a while (a backup, a support person's viewer):
    // waited for, in the store's own time.
    for (std::chrono::seconds waited{0};; waited += kOpenRetry) {
        const bool lastTry = waited >= kLockPatience;
        QFuture<std::pair<LedgerSnapshot, bool>> future =
            _sql->run<std::pair<LedgerSnapshot, bool>>(
                [worker, account, now, newest, lastTry](QSqlDatabase& db) {
                    LedgerSnapshot read = worker->load(db, account, now, newest, lastTry);
                    return std::pair(std::move(read), worker->lockedAtLoad());
                });
        const auto [read, locked] = co_await future;
        snapshot = read;
        if (!locked || lastTry || !_time) break;
        co_await _time->sleep(kOpenRetry);
    }
    // A future that finished before it was awaited resumes at once; the worker's word that it
    // replaced the file, posted before the load's result, must be heard by whoever asks next.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    co_return snapshot;
}

QCoro::Task<bool> LedgerStore::taken(LedgerAccount account, QList<LedgerRow> rows) {
    LedgerWorker* worker = _worker.get();
    const QDateTime now = _now();
    QFuture<bool> future = _sql->run<bool>([worker, account, rows, now](QSqlDatabase& db) {
        return worker->taken(db, account, rows, now);
    });
    co_return co_await future;
}

void LedgerStore::listed(LedgerAccount account, QList<LedgerRow> rows) {
    LedgerWorker* worker = _worker.get();
    const QDateTime now = _now();
    _sql->post(
        [worker, account, rows, now](QSqlDatabase& db) { worker->listed(db, account, rows, now); });
}

void LedgerStore::setOutcome(LedgerAccount account, QString reportId, LedgerOutcome outcome) {
    LedgerWorker* worker = _worker.get();
    const QDateTime now = _now();
    _sql->post([worker, account, reportId, outcome, now](QSqlDatabase& db) {
        worker->setOutcome(db, account, reportId, outcome, now);
    });
}

void LedgerStore::setJob(LedgerAccount account, QString reportId, QString printer, QString jobId) {
    LedgerWorker* worker = _worker.get();
    const QDateTime now = _now();
    _sql->post([worker, account, reportId, printer, jobId, now](QSqlDatabase& db) {
        worker->setJob(db, account, reportId, printer, jobId, now);
    });
}

void LedgerStore::reprinted(LedgerAccount account, QString reportId) {
    LedgerWorker* worker = _worker.get();
    const QDateTime now = _now();
    _sql->post([worker, account, reportId, now](QSqlDatabase& db) {
        worker->reprinted(db, account, reportId, now);
    });
}

QCoro::Task<QList<LedgerRow>> LedgerStore::history(LedgerAccount account, QDateTime from,
                                                   QDateTime to) {
    LedgerWorker* worker = _worker.get();
    const QDateTime now = _now();
    QFuture<QList<LedgerRow>> future =
        _sql->run<QList<LedgerRow>>([worker, account, from, to, now](QSqlDatabase& db) {
            return worker->history(db, account, from, to, now);
        });
    co_return co_await future;
}

void LedgerStore::setWindowStart(LedgerAccount account, QDateTime start) {
    LedgerWorker* worker = _worker.get();
    const QDateTime now = _now();
    _sql->post([worker, account, start, now](QSqlDatabase& db) {
        worker->setWindowStart(db, account, start, now);
    });
}

void LedgerStore::settleIncomplete(LedgerAccount account) {
    LedgerWorker* worker = _worker.get();
    _sql->post([worker, account](QSqlDatabase&) { worker->settle(account); });
}

QCoro::Task<void> LedgerStore::flush() {
    QFuture<void> future = _sql->run<void>([](QSqlDatabase&) {});
    co_await future;
    // Whatever the jobs before it said is heard before this completes.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

// Answers true once per store, and only after the worker's report has been delivered to
// _onReplaced(); a call before that returns false without using up the notice.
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
    if (!_retry->isActive()) _retry->start(kRetryEvery);
    if (_failing) return;
    _failing = true;
    Q_EMIT writeFailed(message);
}

void LedgerStore::_onStatus(Status status) {
    if (!status.healthy) {
        if (!_retry->isActive()) _retry->start(kRetryEvery);
        return;
    }
    _retry->stop();
    if (!_failing) return;
    _failing = false;
    Q_EMIT writesResumed();
}

void LedgerStore::untake(LedgerAccount account, QString reportId) {
    LedgerWorker* worker = _worker.get();
    const QDateTime now = _now();
    _sql->post([worker, account, reportId, now](QSqlDatabase& db) {
        worker->untake(db, account, reportId, now);
    });
}
