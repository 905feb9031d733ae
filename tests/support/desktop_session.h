#pragma once
// A desktop of the test's own: a virtual X display, a session bus, a notification daemon (dunst)
// and, when asked, a tray host (trayer). Every suite gets its own, so suites run side by side;
// everything started here is stopped when the session goes.

#include <QDBusConnection>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

struct ReceivedNotice {
    QString summary;
    QString body;
    QString appName;
};

class DesktopSession {
public:
    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Each gives the reason when its part could not be started, else an empty text.
    QString startDisplay();
    QString startBus();
    QString startNotificationDaemon();  // needs the display and the bus
    QString startTrayHost();            // needs the display

    QString display() const { return _display; }
    QString busAddress() const { return _busAddress; }
    // A connection of the test to its session's bus.
    QDBusConnection bus() const;

    // What the daemon received so far, oldest first.
    QList<ReceivedNotice> notices();
    void clearNotices();

    // For a test's main: the display and bus this process's QApplication must use.
    void exportToEnvironment() const;

private:
    QProcess* _start(const QString& program, const QStringList& arguments);

    QTemporaryDir _dir;
    QString _display;
    QString _busAddress;
    QString _busName;
    std::vector<std::unique_ptr<QProcess>> _processes;
};

// What the notification daemon on the bus at `busAddress` received so far, oldest first.
QList<ReceivedNotice> noticesOn(const QString& busAddress);
void clearNoticesOn(const QString& busAddress);

// A suite whose QApplication must live on a desktop of its own: the process starts the display,
// the bus with its notification daemon and, when asked, the tray host, then runs `suite` in a
// child process of itself on that display and gives back the child's status. In the child,
// `desktopBusAddress()` names the bus of the notification daemon.
struct DesktopParts {
    bool trayHost = false;
};
int runInDesktop(int argc, char** argv, DesktopParts parts,
                 const std::function<int(int, char**)>& suite);
QString desktopBusAddress();
