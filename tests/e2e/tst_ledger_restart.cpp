// The agent as a process of its own over the stand-in server and the virtual printer, ended the
// hard way (SIGKILL) or closed, and started again on the same files: what it printed before is
// shown and never printed again, a print cut short shows failed, what finished meanwhile waits for
// the user's "Print them", a broken ledger is started anew, and a second start prints nothing.
// Prints are counted as jobs on the suite's own CUPS queue.

#include <cups/cups.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <algorithm>
#include <functional>

#include "cups_fixture.h"
#include "manual_time_source.h"
#include "observed_printing.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "report_server.h"
#include "server/token_helper.h"
#include "task_run.h"
#include "test_env.h"

namespace {

const QString kToken = QStringLiteral("token-of-restarts");
const QString kMissedAction = QStringLiteral("snackbarAction");

// One run of the agent, spoken to over its standard input and output.
class Child {
public:
    QString start(const QString& folder, const QString& keyring, const QDateTime& clock,
                  const QString& runtime) {
        _process.setProgram(QStringLiteral(AGENT_CHILD));
        if (waitsAtExit) {
            // A fetch waiting out its delay when the run ends is still suspended then, as in the
            // program, where the system takes its memory back: no leak for the sanitized run.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("LSAN_OPTIONS"),
                               environment.value(QStringLiteral("LSAN_OPTIONS")) +
                                   QStringLiteral(":detect_leaks=0"));
            _process.setProcessEnvironment(environment);
        }
        _process.setArguments({folder, keyring, clock.toString(Qt::ISODateWithMs), runtime});
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        _process.start();
        if (!_process.waitForStarted(10000)) return _process.errorString();
        _clockStart = clock;
        _sinceStart.start();
        _advancedMs = 0;
        return {};
    }

    // Where its clock is now, as far as this side can tell without asking: it follows real time
    // and every advance the test sent.
    QDateTime clockNow() const {
        return _clockStart.addMSecs(_sinceStart.elapsed() + _advancedMs);
    }

    // Lines it wrote on its own, up to `line`; false when it did not come within `ms`.
    bool waitFor(const QString& line, int ms = 20000) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < ms) {
            while (!_lines.isEmpty())
                if (_lines.takeFirst() == line) return true;
            if (!_read(100) && _process.state() == QProcess::NotRunning) return false;
        }
        return false;
    }

    // The answer to one command, without its closing "end".
    QStringList ask(const QString& command) {
        if (command.startsWith(QLatin1String("advance ")))
            _advancedMs += qint64(command.section(QLatin1Char(' '), 1, 1).toDouble() * 1000);
        _lines.clear();
        _process.write(command.toUtf8() + '\n');
        QStringList answer;
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 20000) {
            while (!_lines.isEmpty()) {
                const QString line = _lines.takeFirst();
                if (line == QLatin1String("end")) return answer;
                answer << line;
            }
            if (!_read(100) && _process.state() == QProcess::NotRunning) break;
        }
        return answer << QStringLiteral("no answer to ") + command;
    }

    QStringList table() { return ask(QStringLiteral("table")); }
    QDateTime now() {
        return QDateTime::fromString(ask(QStringLiteral("now")).value(0).mid(4), Qt::ISODateWithMs);
    }

    void kill() {
        ::kill(pid_t(_process.processId()), SIGKILL);
        _process.waitForFinished(10000);
    }

    // As a user quits it: the end of its input ends its event loop.
    bool close() {
        _process.closeWriteChannel();
        return _process.waitForFinished(20000) && _process.exitStatus() == QProcess::NormalExit &&
               _process.exitCode() == 0;
    }

    QString console() const { return _console; }
    QProcess& process() { return _process; }
    // Set before start: the run ends with a fetch still waiting its delay.
    bool waitsAtExit = false;

    ~Child() {
        if (_process.state() != QProcess::NotRunning) kill();
    }

private:
    bool _read(int ms) {
        if (!_process.canReadLine() && !_process.waitForReadyRead(ms)) return false;
        while (_process.canReadLine()) {
            const QString line = QString::fromUtf8(_process.readLine()).trimmed();
            if (line.startsWith(QLatin1String("child: ")))
                _lines << line.mid(7);
            else
                _console += line + QLatin1Char('\n');
        }
        return true;
    }

    QProcess _process;
    QStringList _lines;
    QString _console;
    QDateTime _clockStart;
    QElapsedTimer _sinceStart;
    qint64 _advancedMs = 0;
};

bool waitUntil(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > ms) return false;
        QTest::qWait(20);
    }
    return true;
}

QStringList rowsWith(const QStringList& table, const QString& mark) {
    QStringList ids;
    for (const QString& row : table)
        if (row.endsWith(QLatin1Char(' ') + mark)) ids << row.section(QLatin1Char(' '), 1, 1);
    return ids;
}

}  // namespace

class TestLedgerRestart : public QObject {
    Q_OBJECT

    CupsFixture _cups;
    std::unique_ptr<ReportServer> _server;
    std::unique_ptr<QTemporaryDir> _folder;
    std::unique_ptr<QTemporaryDir> _runtime;
    QString _keyring;
    QString _queue;
    int _jobsBefore = 0;
    const QDateTime _firstStart = QDateTime(QDate(2026, 12, 15), QTime(10, 0));

    QString folder() const { return _folder->path(); }

    // A signed-in account with its printer chosen and no delay, as a previous run left it.
    void signedIn(const QString& delay = QStringLiteral("0")) {
        QVERIFY(!TestEnv().baseUrl(_server->baseUrl()).writeTo(folder()).isEmpty());
        ManualTimeSource time;
        std::unique_ptr<SettingsStore> settings =
            SettingsStore::createAt(folder() + QStringLiteral("/settings.ini"));
        KeychainSecretStore secrets(_keyring, &time, std::chrono::seconds(10));
        await(TokenHelper(settings.get(), &secrets).save(kToken));
        settings->setStringList(SettingsKey::userInfoList, {"c1", "u1"});
        settings->setBool(SettingsKey::startService, true);
        settings->setString(SettingsKey::selectedPrinter, _queue);
        settings->setString(SettingsKey::delay, delay);
    }

    void startOn(Child& child, const QDateTime& clock) {
        QCOMPARE(child.start(folder(), _keyring, clock, _runtime->path()), QString());
        QVERIFY2(child.waitFor(QStringLiteral("ready")), qPrintable(child.console()));
    }

    // A start fetches once at once and only lists what it gets: the tests' reports come after
    // that fetch and the first cycle.
    void settle(Child& child) {
        const qsizetype before = askedWindows().size();
        child.ask(QStringLiteral("advance 61"));
        QVERIFY(waitUntil([&] { return askedWindows().size() >= before + 2; }));
        QTest::qWait(300);
    }

    QString finish(const QString& id, const QDateTime& end) {
        ServerReport report;
        report.id = id;
        report.carNumber = QStringLiteral("品川 300 あ ") + id;
        report.driverName = QStringLiteral("Driver ") + id;
        report.start = end.addSecs(-600);
        report.end = end;
        report.duration = 10;
        return _server->addReport(report);
    }

    QList<CupsJob> jobs() const { return _cups.jobs(_queue, _jobsBefore); }
    int completedJobs() const {
        int count = 0;
        for (const CupsJob& job : jobs()) count += job.state == IPP_JSTATE_COMPLETED;
        return count;
    }

    QStringList askedWindows() const {
        QStringList windows;
        for (const RecordedRequest& request : _server->requests())
            if (request.path == QLatin1String("/auth/latest-services"))
                windows << request.query.queryItemValue(QStringLiteral("datetime"));
        return windows;
    }

    // One poll: the clock a minute on, then until `done`.
    bool poll(Child& child, const std::function<bool()>& done) {
        child.ask(QStringLiteral("advance 60"));
        return waitUntil(done);
    }

private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        if (const QString missing = _cups.missingSetup(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        _queue = _cups.testPrinter();
    }

    void init() {
        _server = std::make_unique<ReportServer>();
        QVERIFY(_server->listen());
        _server->addAccount(QStringLiteral("c1"), QStringLiteral("u1"), QStringLiteral("pw"),
                            kToken);
        _folder = std::make_unique<QTemporaryDir>();
        _runtime = std::make_unique<QTemporaryDir>();
        _keyring = QStringLiteral("VARO Printer restart test ") +
                   QUuid::createUuid().toString(QUuid::WithoutBraces);
        _jobsBefore = _cups.newestJob(_queue);
        signedIn();
    }

    void cleanup() {
        for (const CupsJob& job : jobs())
            if (job.state < IPP_JSTATE_CANCELED) CupsFixture::cancelJob(job.id);
        _cups.enableQueue(_queue);
        _server.reset();
    }

    void killedMidBatch() {
        auto first = std::make_unique<Child>();
        startOn(*first, _firstStart);
        settle(*first);
        const QStringList batch{"b1", "b2", "b3", "b4", "b5"};
        // Ended after the start: what ended before it waits for the user instead.
        const QDateTime startedAt = first->now();
        for (int i = 0; i < batch.size(); ++i) finish(batch[i], startedAt.addSecs(1 + i));
        first->ask(QStringLiteral("advance 60"));
        // Once the first page is out the printer stops taking jobs: the next one waits at the
        // queue, taken and without an outcome, when the agent dies.
        QVERIFY2(waitUntil([&] { return !rowsWith(first->table(), "printed").isEmpty(); }),
                 qPrintable(first->table().join(", ") + "\n" + first->console()));
        QCOMPARE(_cups.disableQueue(_queue), QString());
        QVERIFY(waitUntil([&] {
            const QList<CupsJob> all = jobs();
            return std::any_of(all.cbegin(), all.cend(), [](const CupsJob& job) {
                return job.state == IPP_JSTATE_PENDING || job.state == IPP_JSTATE_HELD;
            });
        }));
        const QStringList seenPrinted = rowsWith(first->table(), "printed");
        QTest::qWait(300);
        const QDateTime killedAt = first->now();
        first->kill();
        QCOMPARE(first->process().exitStatus(), QProcess::CrashExit);
        const int completed = completedJobs();
        // What the agent may call printed: a job that came out under CUPS, a job the spooler
        // took under Qt's print support.
        const int outOfReach = printingThroughCups() ? completed : int(jobs().size());
        for (const CupsJob& job : jobs())
            if (job.state < IPP_JSTATE_CANCELED)
                QCOMPARE(CupsFixture::cancelJob(job.id), QString());
        QCOMPARE(_cups.enableQueue(_queue), QString());
        const int submitted = jobs().size();

        Child second;
        startOn(second, killedAt.addSecs(5));
        const QStringList table = second.table();
        QCOMPARE(table.size(), qsizetype(5));
        const QStringList printed = rowsWith(table, "printed");
        const QStringList failed = rowsWith(table, "failed");
        const QStringList listed = rowsWith(table, "none");
        // In batch order: those the agent had seen complete, the one or two in flight, the rest
        // never begun. A page can come out while the agent still holds the one before it; it
        // shows failed then, never printed without having been printed.
        QVERIFY2(printed.size() >= seenPrinted.size() && printed.size() <= outOfReach,
                 qPrintable(table.join(", ")));
        QCOMPARE(printed, batch.mid(0, printed.size()));
        QVERIFY2(failed.size() >= 1 && failed.size() <= 2 + outOfReach - printed.size(),
                 qPrintable(table.join(", ")));
        QCOMPARE(failed, batch.mid(printed.size(), failed.size()));
        QVERIFY2(!listed.isEmpty(), qPrintable(table.join(", ")));
        QVERIFY2(listed == batch.mid(printed.size() + failed.size()), qPrintable(table.join(", ")));

        // The server lists all five again in the next windows: nothing is printed on its own.
        for (int cycle = 0; cycle < 2; ++cycle) poll(second, [] { return true; });
        QTest::qWait(500);
        QCOMPARE(jobs().size(), qsizetype(submitted));
        QCOMPARE(second.table(), table);

        // The bar offers the rest, and prints each of them once.
        const QStringList bars = second.ask(QStringLiteral("bars"));
        QVERIFY2(bars.join('\n').contains(QStringLiteral("%1 reports finished").arg(listed.size())),
                 qPrintable(bars.join('\n')));
        QCOMPARE(second.ask(QStringLiteral("press ") + kMissedAction),
                 QStringList{QStringLiteral("pressed")});
        QVERIFY(waitUntil([&] { return rowsWith(second.table(), "none").isEmpty(); }));
        const QStringList after = second.table();
        QVERIFY2(rowsWith(after, "printed") == printed + listed,
                 qPrintable(after.join(", ") + " after " + table.join(", ") + "\n" +
                            second.ask(QStringLiteral("logs")).join('\n')));
        QCOMPARE(jobs().size(), qsizetype(submitted + listed.size()));
        // Qt's print support calls a report printed once the spooler has it, before it is out.
        if (!printingThroughCups())
            QVERIFY(waitUntil([&] { return completedJobs() == completed + int(listed.size()); }));
        QCOMPARE(completedJobs(), completed + int(listed.size()));
        QVERIFY(second.close());
    }

    // The report of a cycle still waiting its two-minute delay when the agent ends is not lost:
    // the next start offers it, and "Print them" prints it once.
    void stoppedDuringATwoMinuteDelay_data() {
        QTest::addColumn<bool>("killed");
        QTest::newRow("killed") << true;
        QTest::newRow("closed") << false;
    }
    void stoppedDuringATwoMinuteDelay() {
        QFETCH(bool, killed);
        signedIn(QStringLiteral("2"));
        auto first = std::make_unique<Child>();
        first->waitsAtExit = true;
        startOn(*first, _firstStart);
        settle(*first);
        finish(QStringLiteral("waiting"), first->now().addSecs(1));
        const qsizetype asked = askedWindows().size();
        first->ask(QStringLiteral("advance 60"));
        QVERIFY(waitUntil([&] { return askedWindows().size() > asked; }));
        first->ask(QStringLiteral("advance 30"));  // half a minute into the delay
        QTest::qWait(300);
        QCOMPARE(first->table(), QStringList());
        const QDateTime stoppedAt = first->now();
        if (killed)
            first->kill();
        else
            QVERIFY(first->close());
        first.reset();
        QCOMPARE(jobs().size(), qsizetype(0));

        Child second;
        second.waitsAtExit = true;
        startOn(second, stoppedAt.addSecs(60));
        QVERIFY2(waitUntil([&] { return second.table() == QStringList{"row waiting none"}; }),
                 qPrintable(second.table().join(", ") + "\n" + second.console()));
        QVERIFY(waitUntil([&] {
            return second.ask(QStringLiteral("bars")).join('\n').contains(QStringLiteral("1 reports"));
        }));
        poll(second, [] { return true; });
        QCOMPARE(jobs().size(), qsizetype(0));
        QCOMPARE(second.ask(QStringLiteral("press ") + kMissedAction),
                 QStringList{QStringLiteral("pressed")});
        QVERIFY(waitUntil([&] { return second.table() == QStringList{"row waiting printed"}; }));
        QVERIFY(waitUntil([&] { return completedJobs() == 1; }));
        QCOMPARE(jobs().size(), qsizetype(1));
        QVERIFY(second.close());
    }

    // The server's clock 45 s behind the PC's: reports that end just after each exchange, on the
    // server's clock, are all printed once.
    void serverClockBehindLosesNothing() {
        Child child;
        startOn(child, _firstStart);
        _server->setClock([&child] { return child.clockNow().addSecs(-45); });
        settle(child);
        QStringList finished;
        for (int minute = 0; minute < 4; ++minute) {
            const QDateTime serverNow = child.clockNow().addSecs(-45);
            for (const int after : {1, 20})
                finished << finish(QStringLiteral("r%1-%2").arg(minute).arg(after),
                                   serverNow.addSecs(after));
            child.ask(QStringLiteral("advance 60"));
            QTest::qWait(200);
        }
        for (int quiet = 0; quiet < 2; ++quiet) poll(child, [] { return true; });
        QStringList expected;
        for (const QString& id : finished) expected << QStringLiteral("row %1 printed").arg(id);
        QVERIFY2(waitUntil([&] { return child.table() == expected; }, 30000),
                 qPrintable(child.table().join(", ")));
        QVERIFY(waitUntil([&] { return completedJobs() == int(finished.size()); }));
        QCOMPARE(jobs().size(), finished.size());
        QVERIFY(child.close());
    }

    void closedWhileThreeFinished() {
        Child first;
        startOn(first, _firstStart);
        settle(first);
        finish(QStringLiteral("before"), first.now().addSecs(1));
        QVERIFY(poll(first, [&] { return first.table() == QStringList{"row before printed"}; }));
        const QDateTime closedAt = first.now();
        QVERIFY(first.close());
        QCOMPARE(jobs().size(), qsizetype(1));
        for (int i = 1; i <= 3; ++i) finish(QString("m%1").arg(i), closedAt.addSecs(i * 120));

        Child second;
        startOn(second, closedAt.addSecs(10 * 60));
        const QStringList listed{"row before printed", "row m1 none", "row m2 none", "row m3 none"};
        QVERIFY(poll(second, [&] { return second.table() == listed; }));
        QVERIFY(waitUntil([&] {
            return second.ask(QStringLiteral("bars"))
                .contains(QStringLiteral(
                    "bar 3 reports finished while the agent was closed. They were not "
                    "printed."));
        }));
        poll(second, [] { return true; });
        QCOMPARE(jobs().size(), qsizetype(1));

        QCOMPARE(second.ask(QStringLiteral("press ") + kMissedAction),
                 QStringList{QStringLiteral("pressed")});
        QVERIFY(waitUntil([&] { return completedJobs() == 4; }));
        const bool allMarked =
            waitUntil([&] { return rowsWith(second.table(), "printed").size() == 4; });
        QVERIFY2(allMarked, qPrintable(second.table().join(", ")));
        // Pressed once, printed once: neither the bar nor a cycle brings them back.
        QCOMPARE(second.ask(QStringLiteral("press ") + kMissedAction),
                 QStringList{QStringLiteral("no such button")});
        poll(second, [] { return true; });
        QTest::qWait(500);
        QCOMPARE(jobs().size(), qsizetype(4));
        QVERIFY(second.close());
    }

    void brokenLedgerIsStartedAnew() {
        {
            QFile broken(folder() + QStringLiteral("/ledger.sqlite"));
            QVERIFY(broken.open(QIODevice::WriteOnly));
            broken.write(QByteArray(8192, 'x'));
        }
        Child child;
        startOn(child, _firstStart);
        QVERIFY(waitUntil([&] {
            return child.ask(QStringLiteral("bars"))
                .contains(
                    QStringLiteral("bar The print history could not be read and was started anew. "
                                   "Printing continues."));
        }));
        settle(child);
        const QStringList aside =
            QDir(folder()).entryList({QStringLiteral("ledger.sqlite.broken-*")});
        QVERIFY2(!aside.isEmpty(), qPrintable(QDir(folder()).entryList().join(", ")));

        finish(QStringLiteral("a"), child.now().addSecs(1));
        QVERIFY2(poll(child, [&] { return child.table() == QStringList{"row a printed"}; }),
                 qPrintable(child.table().join(", ") + "\n" + child.console()));
        // Under Qt's print support a report is printed once spooled; the page follows.
        waitUntil([&] { return completedJobs() >= 1; });
        QCOMPARE(completedJobs(), 1);
        QVERIFY(child.close());
    }

    void closedThirtyHours() {
        Child first;
        startOn(first, _firstStart);
        QVERIFY(poll(first, [&] { return !askedWindows().isEmpty(); }));
        const QDateTime closedAt = first.now();
        QVERIFY(first.close());

        const QDateTime restart = closedAt.addSecs(30 * 3600);
        finish(QStringLiteral("older"), restart.addSecs(-25 * 3600));
        finish(QStringLiteral("within"), restart.addSecs(-23 * 3600));
        _server->clearRequests();
        Child second;
        startOn(second, restart);
        QVERIFY(poll(second, [&] { return second.table() == QStringList{"row within none"}; }));
        // A day back from the start, not from where the last run left off.
        const QDateTime asked = QDateTime::fromString(askedWindows().value(0), Qt::ISODateWithMs);
        QVERIFY2(asked.isValid(), qPrintable(askedWindows().join(", ")));
        const qint64 from = restart.addDays(-1).msecsTo(asked);
        QVERIFY2(from >= 0 && from < 10000, qPrintable(askedWindows().join(", ")));
        QCOMPARE(jobs().size(), qsizetype(0));
        QVERIFY(second.close());
    }

    void secondStartPrintsNothing() {
        Child first;
        startOn(first, _firstStart);
        settle(first);
        Child second;
        QCOMPARE(second.start(folder(), _keyring, _firstStart, _runtime->path()), QString());
        QVERIFY(second.process().waitForFinished(20000));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QVERIFY(QString::fromUtf8(second.process().readAllStandardOutput())
                    .contains(QStringLiteral("VARO Printer is already running: its window was "
                                             "brought forward")));
        QVERIFY(waitUntil([&] {
            first.ask(QStringLiteral("now"));
            return first.console().contains(QStringLiteral("Another start asked for the window"));
        }));

        // Three cycles, a report each, every window overlapping the last.
        QStringList expected;
        for (int cycle = 1; cycle <= 3; ++cycle) {
            const QString id = QStringLiteral("c%1").arg(cycle);
            finish(id, first.now().addSecs(1));
            expected << QStringLiteral("row %1 printed").arg(id);
            QVERIFY(poll(first, [&] { return first.table() == expected; }));
        }
        poll(first, [] { return true; });
        QTest::qWait(500);
        QCOMPARE(jobs().size(), qsizetype(3));
        waitUntil([&] { return completedJobs() >= 3; });
        QCOMPARE(completedJobs(), 3);
        QVERIFY(first.close());
    }
};

QTEST_MAIN(TestLedgerRestart)
#include "tst_ledger_restart.moc"
