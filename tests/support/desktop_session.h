#pragma once
// A desktop of the test's own: a virtual X display, a session bus, a notification daemon (dunst)
// and, when asked, a tray host (trayer). Every suite gets its own, so suites run side by side;
// everything started here is stopped when the session goes.

#include <QDBusConnection>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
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

    // For a test's main: the display and bus this process's QApplication must use.
    void exportToEnvironment() const;

private:
    QProcess* _start(const QString& program, const QStringList& arguments);
    QString _run(const QStringList& arguments, QByteArray* output);

    QTemporaryDir _dir;
    QString _display;
    QString _busAddress;
    QString _busName;
    std::vector<std::unique_ptr<QProcess>> _processes;
};
