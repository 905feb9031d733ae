#include "platform/sqlite_worker.h"

#include <QAtomicInteger>
#include <QMutexLocker>

namespace {

QString uniqueConnectionName() {
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("varo-sqlite-%1").arg(counter.fetchAndAddRelaxed(1));
}

}  // namespace

SqliteWorker::SqliteWorker(QString path, const QString& threadName)
    : _path(std::move(path)), _context(std::make_unique<QObject>()) {
    _context->moveToThread(&_thread);
    // Emitted on the thread itself once its event loop has stopped: what is still queued runs,
    // then the connection closes where it was made.
    QObject::connect(
        &_thread, &QThread::finished, _context.get(),
        [this] {
            _drain();
            _close();
        },
        Qt::DirectConnection);
    _thread.setObjectName(threadName);
    _thread.start();
}

SqliteWorker::~SqliteWorker() {
    _thread.quit();
    _thread.wait();
    _context.reset();
}

void SqliteWorker::post(Job job) {
    bool wasEmpty;
    {
        QMutexLocker lock(&_mutex);
        wasEmpty = _jobs.empty();
        _jobs.push_back(std::move(job));
    }
    // The thread empties the whole list each time it wakes, so only the first of a burst wakes it.
    if (wasEmpty)
        QMetaObject::invokeMethod(_context.get(), [this] { _drain(); }, Qt::QueuedConnection);
}

void SqliteWorker::_drain() {
    std::vector<Job> jobs;
    {
        QMutexLocker lock(&_mutex);
        jobs.swap(_jobs);
    }
    if (jobs.empty()) return;
    if (!_db.isValid()) {
        _connection = uniqueConnectionName();
        _db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _connection);
        _db.setDatabaseName(_path);
    }
    for (Job& job : jobs) job(_db);
    if (_burstEnd) _burstEnd(_db);
}

void SqliteWorker::_close() {
    if (!_db.isValid()) return;
    _db.close();
    _db = QSqlDatabase();
    QSqlDatabase::removeDatabase(_connection);
}
