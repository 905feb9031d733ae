// The program started twice by the same user, as two real processes: the second start brings
// the first one's window forward and ends with status 0; a start after the first one was killed
// takes over its lock and becomes the agent.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

#include "platform/single_instance.h"

namespace {

const QString kForwarded =
    QStringLiteral("VARO Printer is already running: its window was brought forward");
const QString kAsked = QStringLiteral("Another start asked for the window");

// One user's session: a home and a runtime folder of its own, shared by every start in it.
class Session {
public:
    bool ready() const { return _home.isValid() && _runtime.isValid(); }
    QString runtimeFolder() const { return _runtime.path(); }

    std::unique_ptr<QProcess> start() {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), _home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), _home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(VARO_PROGRAM), {});
        return process;
    }

    // The agent holds its lock and listens.
    bool isListening() const {
        SingleInstance probe(_runtime.path());
        return QFile::exists(probe.serverName());
    }

private:
    QTemporaryDir _home;
    QTemporaryDir _runtime;
};

QString outputOf(QProcess& process) {
    return QString::fromUtf8(process.readAllStandardOutput());
}

void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

}  // namespace

class TestOneInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void secondStartBringsTheFirstForward() {
        Session session;
        QVERIFY(session.ready());
        std::unique_ptr<QProcess> first = session.start();
        QVERIFY(first->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(session.isListening(), 20000);

        std::unique_ptr<QProcess> second = session.start();
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        // It said what it did and nothing else: no session check, fetch or print of its own.
        QCOMPARE(QString::fromUtf8(second->readAllStandardOutput()).trimmed(), kForwarded);

        QString firstOutput;
        QTRY_VERIFY_WITH_TIMEOUT((firstOutput += outputOf(*first)).contains(kAsked), 10000);
        QCOMPARE(first->state(), QProcess::Running);
        stop(*first);
    }

    void killedAgentsLockIsTakenOver() {
        Session session;
        QVERIFY(session.ready());
        std::unique_ptr<QProcess> crashed = session.start();
        QVERIFY(crashed->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(session.isListening(), 20000);
        ::kill(pid_t(crashed->processId()), SIGKILL);
        QVERIFY(crashed->waitForFinished(5000));
        // The lock file and the socket stay behind, as after a crash.
        QVERIFY(session.isListening());

        std::unique_ptr<QProcess> successor = session.start();
        QVERIFY(successor->waitForStarted());
        // The successor keeps running as the agent rather than asking the dead one.
        QVERIFY(!successor->waitForFinished(3000));
        QCOMPARE(successor->state(), QProcess::Running);

        std::unique_ptr<QProcess> later = session.start();
        QVERIFY(later->waitForFinished(20000));
        QCOMPARE(later->exitCode(), 0);
        QCOMPARE(QString::fromUtf8(later->readAllStandardOutput()).trimmed(), kForwarded);
        QString successorOutput;
        QTRY_VERIFY_WITH_TIMEOUT((successorOutput += outputOf(*successor)).contains(kAsked), 10000);
        stop(*successor);
    }

    void otherUsersSessionsStartTheirOwn() {
        Session mine;
        Session theirs;
        QVERIFY(mine.ready() && theirs.ready());
        std::unique_ptr<QProcess> first = mine.start();
        QVERIFY(first->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(mine.isListening(), 20000);

        std::unique_ptr<QProcess> other = theirs.start();
        QVERIFY(other->waitForStarted());
        QVERIFY(!other->waitForFinished(3000));
        QTRY_VERIFY_WITH_TIMEOUT(theirs.isListening(), 20000);
        stop(*other);
        stop(*first);
    }
};

QTEST_GUILESS_MAIN(TestOneInstance)
#include "tst_one_instance.moc"
