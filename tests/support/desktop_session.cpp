/*
 * Gives a test suite a private desktop: a virtual X display, a session bus, a notification daemon
 * and, if asked, a tray host, each a child process. The order matters, because _start() passes on
 * the display and bus address known so far, and later parts need them. runInDesktop() sets this up
 * in a parent process and starts the same executable again inside it, where the suite runs.
 * Notices are read back by closing them and parsing the daemon's history, with a mark per bus for
 * those already cleared.
 */
#include "desktop_session.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHash>
#include <QMap>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

namespace {

// Waits in short real steps, as the parts come up in their own time.
template <class Done>
bool waitFor(Done done, int limitMs = 10000) {
    // The condition is tested before the deadline, so it runs at least once even with a limit of
    // zero. No event loop turns while this sleeps.
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(20);
    }
    return true;
}

// The history wraps each value in an object that holds it under "data": {"summary": {"data":
// "Saved"}} gives "Saved". A missing key gives an empty string.
QString field(const QJsonObject& notice, const char* name) {
    return notice.value(QLatin1String(name)).toObject().value(QStringLiteral("data")).toString();
}

}  // namespace

// QtDBus keeps connections by name, so a unique name stops two sessions in one process from
// getting each other's bus.
DesktopSession::DesktopSession()
    : _busName(QStringLiteral("desktop-session-") +
               QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

DesktopSession::~DesktopSession() {
    // Let go of the connection first, while its bus is still running.
    QDBusConnection::disconnectFromBus(_busName);
    // Newest first: the daemons before the display and the bus they use.
    while (!_processes.empty()) {
        QProcess* process = _processes.back().get();
        process->terminate();
        // A process gets three seconds to end by itself before it is killed. The second wait lets
        // a killed one finish before its QProcess is destroyed, and returns at once if it has
        // already ended.
        if (!process->waitForFinished(3000)) process->kill();
        process->waitForFinished(1000);
        _processes.pop_back();
    }
}

// The returned pointer is owned by _processes and stays valid until the destructor, as growing the
// container moves only the unique_ptr. A program that fails to start gives null and is not kept.
QProcess* DesktopSession::_start(const QString& program, const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!_display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), _display);
    if (!_busAddress.isEmpty())
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _busAddress);
    // Home and configuration point into the session's own directory, so the user's settings do not
    // change how the daemons behave.
    env.insert(QStringLiteral("HOME"), _dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _dir.filePath(QStringLiteral("config")));
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(program, arguments);
    if (!process->waitForStarted(5000)) return nullptr;
    _processes.push_back(std::move(process));
    return _processes.back().get();
}

QString DesktopSession::startDisplay() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) return QStringLiteral("Xvfb is not installed");
    // A number nobody else holds: the lock file tells, and a clash is tried again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Gives numbers from 200 to 899, spread by process id so that parallel suites seldom meet.
        // Process 4242 tries 494 first (29694 % 700 = 294), then 507.
        const int number = 200 + int((QCoreApplication::applicationPid() * 7 + attempt * 13) % 700);
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))) continue;
        QProcess* server = _start(xvfb, {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"),
                                         QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                         QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server) continue;
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        if (waitFor([&] {
                return QFile::exists(socket) || server->state() == QProcess::NotRunning;
            }) &&
            server->state() == QProcess::Running) {
            // Set only after the wait succeeded, so the number of a failed attempt is not passed
            // to later processes.
            _display = QStringLiteral(":%1").arg(number);
            return {};
        }
    }
    return QStringLiteral("no virtual display could be started");
}

QString DesktopSession::startBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return QStringLiteral("dbus-daemon is not installed");
    // With --nofork the daemon stays our direct child, which the destructor can end.
    // --print-address=1 writes the bus address to standard output, where it is read below.
    QProcess* daemonProcess = _start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                    QStringLiteral("--print-address=1")});
    if (!daemonProcess) return QStringLiteral("dbus-daemon did not start");
    if (!waitFor([&] {
            // This call is what brings the daemon's output into the QProcess, since waitFor()
            // itself only sleeps.
            daemonProcess->waitForReadyRead(50);
            return daemonProcess->canReadLine() || daemonProcess->state() == QProcess::NotRunning;
        }) ||
        !daemonProcess->canReadLine())
        return QStringLiteral("dbus-daemon gave no address");
    _busAddress = QString::fromUtf8(daemonProcess->readLine()).trimmed();
    if (!bus().isConnected()) return QStringLiteral("cannot connect to the test's bus");
    return {};
}

// connectToBus() returns the existing connection when the name is already taken, so later calls
// share the one startBus() opened. It must not be called before the address is known.
QDBusConnection DesktopSession::bus() const {
    return QDBusConnection::connectToBus(_busAddress, _busName);
}

QString DesktopSession::startNotificationDaemon() {
    const QString dunst = QStandardPaths::findExecutable(QStringLiteral("dunst"));
    if (dunst.isEmpty()) return QStringLiteral("dunst is not installed");
    if (_display.isEmpty() || _busAddress.isEmpty())
        return QStringLiteral("dunst needs the display and the bus first");
    // Every notice on screen at once, so that closing them all puts each into the history.
    const QString config = _dir.filePath(QStringLiteral("dunstrc"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write dunstrc");
    // The history length also limits what noticesOn() can see: with more than 200 closed notices
    // the oldest drop out.
    file.write("[global]\nnotification_limit = 0\nhistory_length = 200\nsticky_history = yes\n");
    file.close();
    QProcess* daemon = _start(dunst, {QStringLiteral("-config"), config});
    if (!daemon) return QStringLiteral("dunst did not start");
    const QDBusConnection connection = bus();
    // A running process is not enough: notices go to whoever owns this bus name, so the wait lasts
    // until it is taken.
    if (!waitFor([&] {
            return connection.interface()->isServiceRegistered(
                       QStringLiteral("org.freedesktop.Notifications")) ||
                   daemon->state() == QProcess::NotRunning;
        }) ||
        daemon->state() != QProcess::Running)
        return QStringLiteral("dunst did not take the notification service: ") +
               QString::fromLocal8Bit(daemon->readAllStandardError());
    return {};
}

QString DesktopSession::startTrayHost() {
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (trayer.isEmpty()) return QStringLiteral("trayer is not installed");
    // Only the display is required, because the tray selection lives on the X server and not on
    // the bus.
    if (_display.isEmpty()) return QStringLiteral("trayer needs the display first");
    QProcess* host = _start(trayer, {QStringLiteral("--edge"), QStringLiteral("top"),
                                     QStringLiteral("--align"), QStringLiteral("right"),
                                     QStringLiteral("--width"), QStringLiteral("10"),
                                     QStringLiteral("--height"), QStringLiteral("32")});
    if (!host) return QStringLiteral("trayer did not start");
    // trayer owns the tray selection once it is up; give it the moment it needs.
    waitFor([&] { return host->state() != QProcess::Running; }, 700);
    if (host->state() != QProcess::Running)
        return QStringLiteral("trayer ended: ") + QString::fromLocal8Bit(host->readAllStandardError());
    return {};
}

namespace {

QString runDunstctl(const QString& busAddress, const QStringList& arguments, QByteArray* output) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("dunstctl"), arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return QString::fromLocal8Bit(process.readAllStandardError());
    if (output) *output = process.readAllStandardOutput();
    return {};
}

}  // namespace

// The work is done by free functions that need just a bus address, because a suite started by
// runInDesktop() has no DesktopSession of its own and passes desktopBusAddress() instead.
QList<ReceivedNotice> DesktopSession::notices() { return noticesOn(_busAddress); }

void DesktopSession::clearNotices() { clearNoticesOn(_busAddress); }

namespace {
// This dunst can neither clear its history nor forget a notice: a clear only moves the line
// below which notices count as read, per bus.
QHash<QString, int>& readUpTo() {
    // Kept in this process only. A bus without an entry counts as marked at 0.
    static QHash<QString, int> marks;
    return marks;
}

QMap<int, ReceivedNotice> historyOn(const QString& busAddress) {
    // The history holds the notices that were closed; what is on screen joins it here.
    runDunstctl(busAddress, {QStringLiteral("close-all")}, nullptr);
    QByteArray json;
    if (!runDunstctl(busAddress, {QStringLiteral("history")}, &json).isEmpty()) return {};
    // Under "data" lies an array of arrays of notices, hence the two loops. Output that is not
    // valid JSON yields an empty array and so no notices.
    const QJsonArray lists =
        QJsonDocument::fromJson(json).object().value(QStringLiteral("data")).toArray();
    QMap<int, ReceivedNotice> byId;  // ids count up in the order the daemon took the notices
    for (const QJsonValue& list : lists) {
        for (const QJsonValue& entry : list.toArray()) {
            const QJsonObject notice = entry.toObject();
            const int id = notice.value(QStringLiteral("id")).toObject().value(QStringLiteral("data")).toInt();
            byId.insert(id, ReceivedNotice{field(notice, "summary"), field(notice, "body"),
                                           field(notice, "appname")});
        }
    }
    return byId;
}
}  // namespace

void clearNoticesOn(const QString& busAddress) {
    const QMap<int, ReceivedNotice> history = historyOn(busAddress);
    // With an empty history the old mark stays, so a failed query does not bring cleared notices
    // back.
    if (!history.isEmpty()) readUpTo()[busAddress] = history.lastKey();
}

QList<ReceivedNotice> noticesOn(const QString& busAddress) {
    const QMap<int, ReceivedNotice> history = historyOn(busAddress);
    QList<ReceivedNotice> unread;
    // upperBound() starts strictly after the mark: with the mark at 7 and ids 5, 7, 8 and 9, the
    // result is 8 and 9, oldest first. The mark does not move, so a second call returns them
    // again.
    for (auto it = history.upperBound(readUpTo().value(busAddress, 0)); it != history.end(); ++it)
        unread << it.value();
    return unread;
}

// Has to run before the QApplication is constructed, as Qt chooses its platform plugin then. The
// bus address is not exported.
void DesktopSession::exportToEnvironment() const {
    qputenv("DISPLAY", _display.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
}

namespace {
// Its presence tells a process that it is the child inside the desktop, and its value is the
// address of the private bus.
const char kInside[] = "VARO_DESKTOP_BUS";
}

QString desktopBusAddress() { return qEnvironmentVariable(kInside); }

int runInDesktop(int argc, char** argv, DesktopParts parts,
                 const std::function<int(int, char**)>& suite) {
    // The child takes this branch before any application object exists, so the suite can create
    // its own.
    if (qEnvironmentVariableIsSet(kInside)) return suite(argc, argv);
    // Needs no display, and is declared before the session so that it outlives the session's
    // processes.
    QCoreApplication app(argc, argv);
    DesktopSession desktop;
    // A braced list is evaluated from left to right, so the display and the bus are up before the
    // notification daemon. A failure does not stop the later steps, and one run reports all the
    // problems.
    QStringList problems{desktop.startDisplay(), desktop.startBus(),
                         desktop.startNotificationDaemon()};
    if (parts.trayHost) problems << desktop.startTrayHost();
    // Each step answers with an empty string on success; what remains are the failures.
    problems.removeAll(QString());
    if (!problems.isEmpty()) {
        qCritical("The suite's desktop could not be set up: %s", qPrintable(problems.join(u';')));
        return 1;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), desktop.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The child's DBUS_SESSION_BUS_ADDRESS stays as inherited; tests find the private bus through
    // desktopBusAddress().
    env.insert(QString::fromLatin1(kInside), desktop.busAddress());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // mid(1) drops the program name, so test names and options given to the parent reach the
    // suite.
    child.start(QCoreApplication::applicationFilePath(), app.arguments().mid(1));
    if (!child.waitForStarted(10000) || !child.waitForFinished(280000)) {
        child.kill();
        child.waitForFinished(2000);
        return 1;
    }
    // exitCode() means nothing after a crash, so that case is reported as 1.
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
}
