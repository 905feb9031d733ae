/*
 * Lets a lock file decide which process is the agent and passes a request between processes over a
 * local socket. claim() comes first: the winner listens, and _answer() serves later starts from
 * its event loop, while a loser calls askRunningToShow(), which sends one line and waits for one
 * back. Lock path and socket name both come from _folder, so two starts meet only if they agree on
 * it.
 */
#include "platform/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include "platform/user_lock_folder.h"

namespace {

// The line end marks a whole message, as a socket may deliver it in pieces; both sides compare
// with the line end included.
const QByteArray kShow = QByteArrayLiteral("show\n");
const QByteArray kShown = QByteArrayLiteral("shown\n");

}  // namespace

namespace {

QString defaultFolder() {
    const QString own = userLockFolder();
    return own.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : own;
}

}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), _folder(folder.isEmpty() ? defaultFolder() : std::move(folder)) {
    connect(&_server, &QLocalServer::newConnection, this, &SingleInstance::_answer);
}

SingleInstance::~SingleInstance() {
    // Listening ends before the lock is released, so that the next holder does not find the name
    // still in use.
    _server.close();
    if (_lock) _lock->unlock();
}

QString SingleInstance::lockPath() const {
    return _folder + QStringLiteral("/varo-printer.lock");
}

QString SingleInstance::serverName() const {
    return instanceServerName(_folder);
}

bool SingleInstance::claim() {
    QDir().mkpath(_folder);
    _lock = std::make_unique<QLockFile>(lockPath());
    // No age makes a lock stale: only a holder that is no longer running does, so an agent that
    // runs for months keeps its lock.
    _lock->setStaleLockTime(0);
    if (!_lock->tryLock(0)) {
        _lock.reset();
        return false;
    }
    // A socket left by a crashed agent would make listening fail.
    QLocalServer::removeServer(serverName());
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    _server.listen(serverName());
    return true;
}

bool SingleInstance::askRunningToShow(std::chrono::milliseconds limit) {
    // One deadline covers all the waits: after 200 ms of failed tries, 4800 of the default 5000 ms
    // remain.
    const QDeadlineTimer deadline(limit);
    // The running agent may hold the lock a moment before it listens.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(serverName());
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(kShow);
            socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime())));
            QByteArray answer;
            while (!answer.contains('\n') && !deadline.hasExpired() &&
                   socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                answer += socket.readAll();
            return answer == kShown;
        }
        // Connecting can fail at once when nobody listens, so the pause keeps the loop from
        // spinning.
        QThread::msleep(50);
    }
    return false;
}

void SingleInstance::_answer() {
    while (QLocalSocket* socket = _server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) return;
            const QByteArray request = socket->readLine();
            if (request != kShow) {
                socket->disconnectFromServer();
                return;
            }
            // Directly connected slots have run by the time the answer is written.
            Q_EMIT showRequested();
            socket->write(kShown);
            socket->flush();
        });
    }
}
