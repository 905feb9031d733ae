// The program started twice by the same user, as two real processes: the second start brings
// the first one's window forward and ends with status 0, whatever runtime folder each start was
// given; a start after the first one was killed takes over its lock and becomes the agent; another
// user's start runs an agent of its own. Each user is one of the test's own making.

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

#include "platform/linux/user_lock_folder.h"
#include "platform/single_instance.h"

namespace {

const QString kForwarded =
    QStringLiteral("VARO Printer is already running: its window was brought forward");
const QString kAsked = QStringLiteral("Another start asked for the window");

// A user of the PC: an id no account has, so that its lock is this test's alone, and a home
// the user owns. Only root can start a program as another user.
class User {
public:
    User() : _uid(nextUid()) { ::chown(QFile::encodeName(_home.path()).constData(), _uid, _uid); }
    ~User() { QDir(userLockFolderOf(_uid)).removeRecursively(); }
    User(const User&) = delete;
    User& operator=(const User&) = delete;

    uid_t uid() const { return _uid; }
    QString home() const { return _home.path(); }
    bool ready() const { return _home.isValid(); }

    // The agent of this user holds its lock and listens.
    bool isListening() const {
        SingleInstance probe(userLockFolderOf(_uid));
        return QFile::exists(probe.serverName());
    }

private:
    static uid_t nextUid() {
        static uid_t next = 2000000000u + uid_t(QCoreApplication::applicationPid() % 100000) * 10u;
        return next++;
    }

    uid_t _uid;
    QTemporaryDir _home;
};

// One session of a user: a runtime folder of its own, which a terminal and the desktop's
// autostart may well name differently.
class Session {
public:
    explicit Session(const User& user) : _user(user) {
        ::chown(QFile::encodeName(_runtime.path()).constData(), user.uid(), user.uid());
    }
    bool ready() const { return _user.ready() && _runtime.isValid(); }

    std::unique_ptr<QProcess> start() {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QDir home(_user.home());
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        // The test's own bus belongs to root: the user's agent finds no keyring, as on a desktop
        // whose keyring is not up yet.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(env);
        const uid_t uid = _user.uid();
        process->setChildProcessModifier([uid] {
            // Between fork and exec: system calls only.
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
                ::_exit(126);
        });
        process->start(QStringLiteral(VARO_PROGRAM), {});
        return process;
    }

private:
    const User& _user;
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
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        if (geteuid() != 0) QSKIP("starting the program as users of the test's own needs root");
    }

    // A terminal and the desktop's autostart of the same user may name different runtime
    // folders: still one agent.
    void secondStartBringsTheFirstForward_data() {
        QTest::addColumn<bool>("sameRuntimeFolder");
        QTest::newRow("the same runtime folder") << true;
        QTest::newRow("another runtime folder") << false;
    }

    void secondStartBringsTheFirstForward() {
        QFETCH(bool, sameRuntimeFolder);
        User user;
        Session session(user);
        Session terminal(user);
        QVERIFY(session.ready() && terminal.ready());
        std::unique_ptr<QProcess> first = session.start();
        QVERIFY(first->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(user.isListening(), 20000);

        std::unique_ptr<QProcess> second = (sameRuntimeFolder ? session : terminal).start();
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
        User user;
        Session session(user);
        QVERIFY(session.ready());
        std::unique_ptr<QProcess> crashed = session.start();
        QVERIFY(crashed->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(user.isListening(), 20000);
        ::kill(pid_t(crashed->processId()), SIGKILL);
        QVERIFY(crashed->waitForFinished(5000));
        // The lock file and the socket stay behind, as after a crash.
        QVERIFY(user.isListening());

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
        User me;
        User colleague;
        Session mine(me);
        Session theirs(colleague);
        QVERIFY(mine.ready() && theirs.ready());
        std::unique_ptr<QProcess> first = mine.start();
        QVERIFY(first->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(me.isListening(), 20000);

        std::unique_ptr<QProcess> other = theirs.start();
        QVERIFY(other->waitForStarted());
        QVERIFY(!other->waitForFinished(3000));
        QTRY_VERIFY_WITH_TIMEOUT(colleague.isListening(), 20000);
        stop(*other);
        stop(*first);
    }
};

QTEST_GUILESS_MAIN(TestOneInstance)
#include "tst_one_instance.moc"
