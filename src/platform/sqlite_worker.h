#pragma once
// One SQLite file on a thread of its own, so that the UI thread never waits for the disk. The log
// store and the report ledger each own one.
//
// How to use it:
//   SqliteWorker sql(path, QStringLiteral("report ledger"));
//   sql.post([](QSqlDatabase& db) { db.open(); ... });           // queued, nothing comes back
//   QFuture<int> rows = sql.run<int>([](QSqlDatabase& db) {...});  // await it, or result()
// Every job runs on the worker's thread with the worker's own connection (made for `path` at the
// first job, and not opened: the owner opens it its own way, checks and prepares the file), in the
// order the jobs were posted. Jobs posted while the thread is busy run as one burst, and
// `setBurstEnd` runs after each burst: the log store commits the burst's entries there in one
// transaction instead of one per entry. The destructor runs whatever is still queued, closes the
// connection and ends the thread, so no future is left without its result. State a job keeps
// between jobs belongs to the worker's thread alone.

#include <QFuture>
#include <QMutex>
#include <QPromise>
#include <QSqlDatabase>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

class SqliteWorker {
public:
    using Job = std::function<void(QSqlDatabase&)>;

    SqliteWorker(QString path, const QString& threadName);
    ~SqliteWorker();
    SqliteWorker(const SqliteWorker&) = delete;
    SqliteWorker& operator=(const SqliteWorker&) = delete;

    QString path() const { return _path; }

    // Set before the first job is posted.
    void setBurstEnd(Job burstEnd) { _burstEnd = std::move(burstEnd); }

    void post(Job job);

    template <class R, class Work>
    QFuture<R> run(Work work) {
        auto promise = std::make_shared<QPromise<R>>();
        promise->start();
        QFuture<R> future = promise->future();
        post([promise, work = std::move(work)](QSqlDatabase& db) mutable {
            if constexpr (std::is_void_v<R>) {
                work(db);
            } else {
                promise->addResult(work(db));
            }
            promise->finish();
        });
        return future;
    }

private:
    void _drain();
    void _close();

    QString _path;
    QMutex _mutex;
    std::vector<Job> _jobs;
    Job _burstEnd;
    QThread _thread;
    // Lives on the thread: what the wake-up of a burst is sent to.
    std::unique_ptr<QObject> _context;
    // The thread's alone.
    QString _connection;
    QSqlDatabase _db;
};
