// A desktop without a tray: closing the window quits the agent as it always did, and a start by
// the session shows the window, since there is nowhere else to wait.

#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include "app/agent_tray.h"
#include "app/my_app.h"
#include "platform/autostart_entry.h"
#include "tray_agent.h"

class TestTrayAbsent : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void closingQuits() {
        TrayAgent agent;
        QCOMPARE(agent.start(true), QString());
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(!agent.agent().tray()->holdsTheAgent());
        MyApp* window = agent.agent().window();
        QTimer::singleShot(0, window, [window] { window->close(); });
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(7); });
        // The event loop as the program runs it ends with the window.
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!window->isVisible());
        QCOMPARE(noticesOn(desktopBusAddress()).size(), 0);
        QTest::qWait(100);  // an exchange still on the wire ends before its agent does
    }

    void aStartWithTheSessionShowsTheWindow() {
        TrayAgent agent;
        QCOMPARE(agent.start(false), QString());
        QVERIFY(!agent.agent().startsInTray(
            {QStringLiteral("varo-printer"), AutostartEntry::startedAtLoginArgument()}));
    }
};

int main(int argc, char** argv) {
    return runInDesktop(argc, argv, DesktopParts{false}, [](int count, char** arguments) {
        QApplication app(count, arguments);
        TestTrayAbsent suite;
        return QTest::qExec(&suite, count, arguments);
    });
}

#include "tst_tray_absent.moc"
