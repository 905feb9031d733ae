// The report ledger on a real SQLite file: what was taken and how it ended survives a restart,
// accounts stay apart, rows leave after 30 days, a broken file is moved aside for a new one and
// never deleted, a file another program holds is waited for, a write that fails tells it once,
// blocks nothing and is made once the file takes it, and a full disk gets the room kept for it.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

#include "full_disk.h"
#include "manual_time_source.h"
#include "platform/ledger_reserve.h"
#include "platform/ledger_store.h"
#include "sql_probe.h"
#include "task_run.h"

namespace {

// Drives a LedgerStore over a SQLite file in a temporary folder that is made anew for each test.
// Rows go in through taken, listed and setOutcome and come back through load as one snapshot: the
// newest rows, the known ids and the window start. The calls whose result is not awaited are
// checked by a later load, so the store has to apply calls in the order they were made. A restart
// is played by letting one store go out of scope and opening another on the same path. sqlOnDisk
// goes round the store, to read the file or to plant triggers in it.
const LedgerAccount kAcme{QStringLiteral("1001"), QStringLiteral("demo")};
const LedgerAccount kOther{QStringLiteral("2002"), QStringLiteral("demo")};
const LedgerAccount kSameCompany{QStringLiteral("1001"), QStringLiteral("clerk")};
// Handed to load as the current time, so the age of a row does not depend on the machine's clock.
// Whole seconds in UTC let times be compared for equality after a round trip.
const QDateTime kNow = QDateTime(QDate(2026, 12, 15), QTime(9, 0), Qt::UTC);

// The taken flag is left at its default; a test that wants a merely listed report clears it
// itself. The fields mix Japanese text with a number, so both encoding and JSON types are put to
// the test.
LedgerRow row(const QString& id, const QDateTime& taken,
              LedgerOutcome outcome = LedgerOutcome::pending) {
    QJsonObject fields{{QStringLiteral("id"), id},
                       {QStringLiteral("car_number"), QStringLiteral("品川 300 あ ") + id},
                       {QStringLiteral("duration"), 45}};
    return LedgerRow{id, fields, taken, outcome};
}

// Keeps the order of the rows, so comparing the result checks the sorting as well as the
// membership.
QStringList idsOf(const QList<LedgerRow>& rows) {
    QStringList ids;
    for (const LedgerRow& r : rows) ids << r.reportId;
    return ids;
}

LedgerSnapshot load(LedgerStore& store, const LedgerAccount& account, int newest = 49,
                    const QDateTime& now = kNow) {
    return await(store.load(account, now, newest));
}

// A load of a held file waits between its tries on the store's clock, beside the store's own
// retry timer: its next try is due when the clock moves.
bool loadSleeps(const ManualTimeSource& time) {
    return time.activeTimerCount() >= 2;
}

// Moves the clock each time the load waits for its next try, until it has its answer. Each try
// waits for the file in real time first.
bool untilLoaded(ManualTimeSource& time, const TaskRun<LedgerSnapshot>& loading) {
    QElapsedTimer clock;
    clock.start();
    while (!loading.done && clock.elapsed() < 20000) {
        if (loadSleeps(time)) time.advance(LedgerStore::kOpenRetry);
        QTest::qWait(2);
    }
    return loading.done;
}

// A connection that holds the file as another program can: exclusively, until it is closed.
QSqlDatabase holdExclusively(const QString& path) {
    QSqlDatabase db =
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
    db.setDatabaseName(path);
    if (!db.open()) return db;
    QSqlQuery query(db);
    query.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"));
    query.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS held (x)"));
    query.exec(QStringLiteral("COMMIT"));
    return db;
}

}  // namespace

// Lets an account be a column of test data. The macro has to stand outside any namespace and ahead
// of the first addColumn or QFETCH with this type.
Q_DECLARE_METATYPE(LedgerAccount)

class TstLedgerStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Moves the standard locations to Qt's test folders, away from the user's real application
    // data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        QVERIFY(_dir.emplace().isValid());
        // The data folder does not exist yet: the store has to create it before it can open the
        // file.
        _path = _dir->filePath(QStringLiteral("data/ledger.sqlite"));
    }

    // Deletes the folder with the database in it. The stores are locals of the test functions, so
    // they are closed by then.
    void cleanup() { _dir.reset(); }

    void livesBesideTheLogStore() {
        QCOMPARE(LedgerStore::defaultPath(),
                 QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                     "/ledger.sqlite");
    }

    void takenAndOutcomesSurviveARestart_data() {
        QTest::addColumn<int>("outcome");
        QTest::newRow("pending: ended mid-print") << int(LedgerOutcome::pending);
        QTest::newRow("printed") << int(LedgerOutcome::printed);
        QTest::newRow("failed") << int(LedgerOutcome::failed);
        QTest::newRow("printed late") << int(LedgerOutcome::printedLate);
    }

    void takenAndOutcomesSurviveARestart() {
        QFETCH(int, outcome);
        {
            LedgerStore store(_path);
            QVERIFY(await(
                store.taken(kAcme, {row("r1", kNow.addSecs(-120)), row("r2", kNow.addSecs(-60))})));
            // Pending is what row() stores to begin with, so that case makes no call and checks
            // that an untouched outcome comes back as it was.
            if (outcome != int(LedgerOutcome::pending))
                store.setOutcome(kAcme, "r2", LedgerOutcome(outcome));
            // Lies between the two rows, which are 120 and 60 seconds old. Both are still expected
            // below: the window start is stored and returned, but does not filter the rows.
            store.setWindowStart(kAcme, kNow.addSecs(-90));
            // Closed right away: what was queued still lands.
        }
        LedgerStore store(_path);
        const LedgerSnapshot snapshot = load(store, kAcme);
        QCOMPARE(idsOf(snapshot.newest), (QStringList{"r1", "r2"}));
        // Stays pending in every case, which shows that setOutcome touches the named report alone.
        QCOMPARE(snapshot.newest.at(0).outcome, LedgerOutcome::pending);
        QCOMPARE(snapshot.newest.at(1).outcome, LedgerOutcome(outcome));
        QCOMPARE(snapshot.newest.at(1).takenAt, kNow.addSecs(-60));
        QCOMPARE(snapshot.newest.at(1).fields.value("car_number").toString(),
                 QStringLiteral("品川 300 あ r2"));
        QCOMPARE(snapshot.newest.at(1).fields.value("duration").toInt(), 45);
        QCOMPARE(snapshot.ids.value("r1"), kNow.addSecs(-120));
        QCOMPARE(snapshot.ids.value("r2"), kNow.addSecs(-60));
        QCOMPARE(snapshot.ids.size(), qsizetype(2));
        QCOMPARE(snapshot.windowStart, std::optional<QDateTime>(kNow.addSecs(-90)));
        QVERIFY(store.replacedReason().isEmpty());
        QVERIFY(!store.takeReplacementNotice());
        // WAL mode is recorded in the database file itself, so a separate connection sees it too.
        QCOMPARE(sqlOnDisk(_path, "PRAGMA journal_mode").toString(), QStringLiteral("wal"));
    }

    void aReportIsTakenOnce() {
        LedgerStore store(_path);
        QVERIFY(await(store.taken(kAcme, {row("r1", kNow.addSecs(-60))})));
        store.setOutcome(kAcme, "r1", LedgerOutcome::printed);
        // Printing a row again by hand records nothing new about its taking.
        QVERIFY(await(store.taken(kAcme, {row("r1", kNow)})));
        const LedgerSnapshot snapshot = load(store, kAcme);
        QCOMPARE(snapshot.newest.size(), qsizetype(1));
        // The second call succeeds but leaves the row alone: the time does not move to kNow, and
        // the pending outcome it carried does not overwrite printed.
        QCOMPARE(snapshot.newest.first().takenAt, kNow.addSecs(-60));
        QCOMPARE(snapshot.newest.first().outcome, LedgerOutcome::printed);
    }

    void aListedReportBecomesTakenOnce() {
        LedgerStore store(_path);
        LedgerRow listed = row("r1", kNow.addSecs(-60));
        listed.taken = false;
        store.listed(kAcme, {listed});
        LedgerSnapshot snapshot = load(store, kAcme);
        QCOMPARE(snapshot.newest.size(), qsizetype(1));
        QVERIFY(!snapshot.newest.first().taken);
        // A listed report counts among the known ids even before it is taken.
        QVERIFY(snapshot.ids.contains("r1"));

        QVERIFY(await(store.taken(kAcme, {row("r1", kNow)})));
        store.setOutcome(kAcme, "r1", LedgerOutcome::printed);
        // Listing it again later changes nothing.
        store.listed(kAcme, {listed});
        snapshot = load(store, kAcme);
        QCOMPARE(snapshot.newest.size(), qsizetype(1));
        QVERIFY(snapshot.newest.first().taken);
        // Going from listed to taken replaces the time, here from a minute ago to kNow. Taking a
        // report that is already taken does not.
        QCOMPARE(snapshot.newest.first().takenAt, kNow);
        QCOMPARE(snapshot.newest.first().outcome, LedgerOutcome::printed);
    }

    // The PC's clock set back 45 days for a while, then right again: what was printed meanwhile
    // is still on record after the month's prune, so it is never printed a second time.
    void aClockSetBackDoesNotAgeWhatItRecorded() {
        {
            LedgerStore store(_path);
            QVERIFY(await(store.taken(kAcme, {row("before", kNow)})));
            QVERIFY(await(store.taken(kAcme, {row("while-back", kNow.addDays(-45))})));
            store.listed(kAcme, {row("listed-while-back", kNow.addDays(-45).addSecs(60))});
            await(store.flush());
        }
        LedgerStore reopened(_path);
        const LedgerSnapshot snapshot = load(reopened, kAcme, 49, kNow.addSecs(3600));
        QVERIFY2(snapshot.ids.contains("while-back"), qPrintable(snapshot.ids.keys().join(u',')));
        QVERIFY(snapshot.ids.contains("listed-while-back"));
        QVERIFY(snapshot.ids.contains("before"));
    }

    void newestComeOldestFirst() {
        LedgerStore store(_path);
        QList<LedgerRow> rows;
        // One second apart, from r0 at 600 seconds ago to r59 at 541, so the order by time has no
        // ties.
        for (int i = 0; i < 60; ++i) rows << row(QString("r%1").arg(i), kNow.addSecs(i - 600));
        QVERIFY(await(store.taken(kAcme, rows)));
        const LedgerSnapshot snapshot = load(store, kAcme, 49);
        QCOMPARE(snapshot.newest.size(), qsizetype(49));
        // Of 60 rows the newest 49 remain, so the first 11, r0 to r10, are cut. The limit holds
        // for the newest rows only; the ids still cover all 60.
        QCOMPARE(snapshot.newest.first().reportId, QStringLiteral("r11"));
        QCOMPARE(snapshot.newest.last().reportId, QStringLiteral("r59"));
        QCOMPARE(snapshot.ids.size(), qsizetype(60));
    }

    void accountsStayApart_data() {
        QTest::addColumn<LedgerAccount>("other");
        QTest::newRow("another company, same user id") << kOther;
        QTest::newRow("same company, another user") << kSameCompany;
    }

    void accountsStayApart() {
        QFETCH(LedgerAccount, other);
        LedgerStore store(_path);
        // Both rows carry the same time. The order expected further down shows that ties come back
        // in the order they were given.
        QVERIFY(await(store.taken(kAcme, {row("shared-id", kNow), row("acme-only", kNow)})));
        store.setWindowStart(kAcme, kNow);
        const LedgerSnapshot theirs = load(store, other);
        QVERIFY(theirs.newest.isEmpty());
        QVERIFY(theirs.ids.isEmpty());
        QVERIFY(!theirs.windowStart);

        // The same report id in another account is a row of its own.
        QVERIFY(await(store.taken(other, {row("shared-id", kNow)})));
        store.setOutcome(other, "shared-id", LedgerOutcome::failed);
        store.setWindowStart(other, kNow.addSecs(-3600));
        const LedgerSnapshot mine = load(store, kAcme);
        QCOMPARE(idsOf(mine.newest), (QStringList{"shared-id", "acme-only"}));
        // The failed outcome and the earlier window start set for the other account must not reach
        // this one, although the report id is the same.
        QCOMPARE(mine.newest.first().outcome, LedgerOutcome::pending);
        QCOMPARE(mine.windowStart, std::optional<QDateTime>(kNow));
    }

    void rowsLeaveAfterThirtyDays() {
        LedgerStore store(_path);
        QVERIFY(await(
            store.taken(kAcme, {row("old", kNow.addDays(-30).addSecs(-1)),
                                row("edge", kNow.addDays(-30).addSecs(1)), row("new", kNow)})));
        const LedgerSnapshot snapshot = load(store, kAcme);
        QCOMPARE(idsOf(snapshot.newest), (QStringList{"edge", "new"}));
        QCOMPARE(QSet<QString>(snapshot.ids.keyBegin(), snapshot.ids.keyEnd()),
                 (QSet<QString>{"edge", "new"}));
        await(store.flush());
        // Counts the rows in the file itself, which shows that the old one was deleted and not
        // just left out of the snapshot. The flush before it makes sure the deletion has landed.
        QCOMPARE(sqlOnDisk(_path, "SELECT COUNT(*) FROM reports").toInt(), 2);
    }

    void brokenFileIsMovedAsideForANewOne_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not a database") << QByteArray(8192, 'x');
        QByteArray header("SQLite format 3");
        // SQLite's header string is 16 bytes long including its closing zero, which QByteArray
        // leaves out when built from a literal.
        header.append('\0');
        header.append(QByteArray(4096, char(0xA5)));
        QTest::newRow("a database header over garbage") << header;
    }

    void brokenFileIsMovedAsideForANewOne() {
        QFETCH(QByteArray, content);
        QVERIFY(QDir().mkpath(QFileInfo(_path).absolutePath()));
        {
            // The scope closes the file, so its bytes are on disk before the store opens it.
            QFile broken(_path);
            QVERIFY(broken.open(QIODevice::WriteOnly));
            broken.write(content);
        }
        LedgerStore store(_path);
        // Attached once the constructor has returned, so the replacement has to be signalled after
        // that to be counted.
        QSignalSpy replaced(&store, &LedgerStore::replaced);
        QSignalSpy failed(&store, &LedgerStore::writeFailed);
        // Still a working store.
        QVERIFY(await(store.taken(kAcme, {row("r1", kNow)})));
        QCOMPARE(idsOf(load(store, kAcme).newest), QStringList{"r1"});
        QCOMPARE(replaced.count(), 1);
        QVERIFY(!store.replacedReason().isEmpty());
        // The user hears of it once.
        QVERIFY(store.takeReplacementNotice());
        QVERIFY(!store.takeReplacementNotice());
        const QString movedTo = replaced.at(0).at(1).toString();
        QCOMPARE(store.movedAsidePath(), movedTo);
        QVERIFY(movedTo.startsWith(_path));
        QFile kept(movedTo);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The old file is kept byte for byte under its new name, with nothing repaired or cut.
        QCOMPARE(kept.readAll(), content);
        QCOMPARE(failed.count(), 0);
    }

    void failedWritesAreToldOnceAndBlockNothing() {
        {
            LedgerStore store(_path);
            QVERIFY(await(store.taken(kAcme, {row("before", kNow)})));
        }
        sqlOnDisk(_path,
                  "CREATE TRIGGER refuse_insert BEFORE INSERT ON reports "
                  "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        sqlOnDisk(_path,
                  "CREATE TRIGGER refuse_update BEFORE UPDATE ON reports "
                  "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        LedgerStore store(_path);
        QSignalSpy failed(&store, &LedgerStore::writeFailed);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(!await(store.taken(kAcme, {row(QString("r%1").arg(i), kNow)})));
            store.setOutcome(kAcme, "before", LedgerOutcome::printed);
            await(store.flush());  // completes, never hangs
        }
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY(failed.at(0).at(0).toString().contains("disk full"));
        QVERIFY(store.failing());
        // Nothing of it reached the file, yet this run still knows all of it.
        QCOMPARE(sqlOnDisk(_path, "SELECT COUNT(*) FROM reports").toInt(), 1);
        QCOMPARE(sqlOnDisk(_path, "SELECT outcome FROM reports WHERE id = 'before'").toInt(),
                 int(LedgerOutcome::pending));
        const LedgerSnapshot snapshot = load(store, kAcme);
        QCOMPARE(idsOf(snapshot.newest), (QStringList{"before", "r0", "r1", "r2"}));
        QCOMPARE(snapshot.newest.first().outcome, LedgerOutcome::printed);
        QCOMPARE(snapshot.ids.size(), qsizetype(4));
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 1);
    }

    void unusableFolderGivesAnEmptyStore() {
        QFile blocker(_dir->filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        LedgerStore store(blocker.fileName() + "/ledger.sqlite");
        QSignalSpy failed(&store, &LedgerStore::writeFailed);
        QVERIFY(!await(store.taken(kAcme, {row("r1", kNow)})));
        const LedgerSnapshot snapshot = load(store, kAcme);
        QVERIFY(!snapshot.available);
        // Only what this run took, kept for when the file can be written.
        QCOMPARE(idsOf(snapshot.newest), QStringList{"r1"});
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY(!QFileInfo::exists(blocker.fileName() + "/ledger.sqlite"));
    }

    // What waits for the user is restored however many rows came after it; a row that has an
    // outcome waits no more, taken or not.
    void waitingRowsComeOnTheirOwn() {
        LedgerStore store(_path);
        QList<LedgerRow> waiting;
        for (int i = 0; i < 60; ++i) {
            LedgerRow listed = row(QString("w%1").arg(i), kNow.addSecs(i - 900));
            listed.taken = false;
            waiting << listed;
        }
        store.listed(kAcme, waiting);
        // Printed from its row: an outcome, never taken.
        store.setOutcome(kAcme, "w5", LedgerOutcome::printed);
        QList<LedgerRow> later;
        for (int i = 0; i < 60; ++i) later << row(QString("t%1").arg(i), kNow.addSecs(i - 300));
        QVERIFY(await(store.taken(kAcme, later)));
        const LedgerSnapshot snapshot = load(store, kAcme, 49);
        QCOMPARE(snapshot.newest.size(), qsizetype(49));
        QCOMPARE(snapshot.newest.first().reportId, QStringLiteral("t11"));
        QStringList expected;
        for (int i = 0; i < 60; ++i)
            if (i != 5) expected << QString("w%1").arg(i);
        QCOMPARE(idsOf(snapshot.waiting), expected);
        QVERIFY(!snapshot.waiting.first().taken);
        QCOMPARE(load(store, kOther).waiting.size(), qsizetype(0));
    }

    void theJobIsKeptWithItsRow() {
        {
            LedgerStore store(_path);
            QVERIFY(await(store.taken(kAcme, {row("r1", kNow), row("r2", kNow)})));
            store.setJob(kAcme, "r1", "Front_Desk", "417");
            // A later hand-over of the same report names its own job.
            store.setJob(kAcme, "r2", "Front_Desk", "418");
            store.setJob(kAcme, "r2", "Back_Office", "502");
        }
        LedgerStore store(_path);
        const LedgerSnapshot snapshot = load(store, kAcme);
        QCOMPARE(snapshot.newest.at(0).printer, QStringLiteral("Front_Desk"));
        QCOMPARE(snapshot.newest.at(0).jobId, QStringLiteral("417"));
        QCOMPARE(snapshot.newest.at(1).printer, QStringLiteral("Back_Office"));
        QCOMPARE(snapshot.newest.at(1).jobId, QStringLiteral("502"));
        QCOMPARE(snapshot.newest.at(0).outcome, LedgerOutcome::pending);
    }

    // A file an older agent wrote: without the job columns (version 0), or with them and without
    // the count of prints by hand (version 1). Its rows are read, the columns are added, and the
    // older agent's own statements still work on it afterwards.
    void anOlderFileKeepsWorking_data() {
        QTest::addColumn<int>("version");
        QTest::newRow("without jobs") << 0;
        QTest::newRow("without prints by hand") << 1;
    }
    void anOlderFileKeepsWorking() {
        QFETCH(int, version);
        QVERIFY(QDir().mkpath(QFileInfo(_path).absolutePath()));
        const QString jobColumns = version >= 1 ? QStringLiteral(
                                                      ", printer TEXT NOT NULL DEFAULT '', "
                                                      "job TEXT NOT NULL DEFAULT ''")
                                                : QString();
        sqlOnDisk(_path,
                  "CREATE TABLE reports (seq INTEGER PRIMARY KEY, company TEXT NOT NULL, "
                  "user TEXT NOT NULL, id TEXT NOT NULL, fields TEXT NOT NULL, at INTEGER NOT "
                  "NULL, taken INTEGER NOT NULL, outcome INTEGER NOT NULL" +
                      jobColumns + ", UNIQUE (company, user, id))");
        sqlOnDisk(_path, QString("PRAGMA user_version = %1").arg(version));
        sqlOnDisk(_path,
                  QString("INSERT INTO reports (company, user, id, fields, at, outcome, taken) "
                          "VALUES ('1001', 'demo', 'old', '{\"id\":\"old\"}', %1, 1, 1)")
                      .arg(kNow.addSecs(-60).toMSecsSinceEpoch()));
        {
            LedgerStore store(_path);
            LedgerSnapshot snapshot = load(store, kAcme);
            QCOMPARE(idsOf(snapshot.newest), QStringList{"old"});
            QCOMPARE(snapshot.newest.first().outcome, LedgerOutcome::printed);
            QVERIFY(snapshot.newest.first().jobId.isEmpty());
            QCOMPARE(snapshot.newest.first().reprints, 0);
            QVERIFY(await(store.taken(kAcme, {row("new", kNow)})));
            store.setJob(kAcme, "new", "Front_Desk", "9");
            store.reprinted(kAcme, "old");
            snapshot = load(store, kAcme);
            QCOMPARE(snapshot.newest.last().jobId, QStringLiteral("9"));
            QCOMPARE(snapshot.newest.first().reprints, 1);
            QVERIFY(store.replacedReason().isEmpty());
        }
        QCOMPARE(sqlOnDisk(_path, "PRAGMA user_version").toInt(), 2);
        QCOMPARE(sqlOnDisk(_path, "SELECT reprints FROM reports WHERE id = 'old'").toInt(), 1);
        // What the older agent writes, with the columns it knows.
        const QString olderInsert =
            version >= 1 ? QStringLiteral(
                               "INSERT INTO reports (company, user, id, fields, at, "
                               "outcome, taken, printer, job) VALUES ('1001', 'demo', "
                               "'older-agent', '{}', %1, 0, 1, 'Front_Desk', '10') "
                               "RETURNING seq")
                         : QStringLiteral(
                               "INSERT INTO reports (company, user, id, fields, at, "
                               "outcome, taken) VALUES ('1001', 'demo', "
                               "'older-agent', '{}', %1, 0, 1) RETURNING seq");
        QCOMPARE(sqlOnDisk(_path, olderInsert.arg(kNow.toMSecsSinceEpoch())).isValid(), true);
        LedgerStore store(_path);
        QCOMPARE(idsOf(load(store, kAcme).newest), (QStringList{"old", "new", "older-agent"}));
    }

    // Each print by hand counts once, kept like the rest of the row through a restart; the
    // history of days gives it with its printer, with or without a job.
    void printsByHandAreCounted() {
        {
            LedgerStore store(_path);
            QVERIFY(await(store.taken(kAcme, {row("r1", kNow), row("r2", kNow)})));
            store.setJob(kAcme, "r1", "Front_Desk", "1");
            for (int press = 0; press < 3; ++press) store.reprinted(kAcme, "r1");
            store.reprinted(kOther, "r1");
        }
        LedgerStore store(_path);
        const LedgerSnapshot snapshot = load(store, kAcme);
        QCOMPARE(snapshot.newest.at(0).reprints, 3);
        QCOMPARE(snapshot.newest.at(1).reprints, 0);
        store.reprinted(kAcme, "r2");
        // Qt's print support names no job: the printer is kept all the same.
        store.setJob(kAcme, "r2", "Back_Office", QString());
        const QList<LedgerRow> days =
            await(store.history(kAcme, kNow.addSecs(-3600), kNow.addSecs(3600)));
        QCOMPARE(idsOf(days), (QStringList{"r1", "r2"}));
        QCOMPARE(days.at(0).printer, QStringLiteral("Front_Desk"));
        QCOMPARE(days.at(0).reprints, 3);
        QCOMPARE(days.at(1).reprints, 1);
        QCOMPARE(days.at(1).printer, QStringLiteral("Back_Office"));
        // Bounded by when the rows were recorded, the end left out.
        QVERIFY(await(store.history(kAcme, kNow.addSecs(1), kNow.addSecs(3600))).isEmpty());
        QVERIFY(await(store.history(kAcme, kNow.addSecs(-3600), kNow)).isEmpty());
        QVERIFY(await(store.history(kOther, kNow.addSecs(-3600), kNow.addSecs(3600))).isEmpty());
    }

    // Another program holds the file (a viewer, a backup) when the agent starts: it is waited for,
    // in the store's clock, and then used as it is, never taken for a broken one.
    void aHeldFileIsWaitedForNotMovedAside() {
        {
            LedgerStore store(_path);
            QVERIFY(await(store.taken(kAcme, {row("r1", kNow)})));
            store.setWindowStart(kAcme, kNow.addSecs(-90));
        }
        ManualTimeSource time(kNow);
        auto holder = holdExclusively(_path);
        QVERIFY(holder.isOpen());
        LedgerStore store(_path, &time, std::chrono::milliseconds(20));
        QSignalSpy replaced(&store, &LedgerStore::replaced);
        QSignalSpy failed(&store, &LedgerStore::writeFailed);
        const auto loading = runTask(store.load(kAcme, kNow, 49));
        // Asked again and again while it is held.
        for (int i = 0; i < 3; ++i) {
            QTRY_VERIFY(loadSleeps(time));
            QVERIFY(!loading->done);
            time.advance(LedgerStore::kOpenRetry);
        }
        holder.close();
        holder = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
        QVERIFY(untilLoaded(time, *loading));
        QVERIFY(loading->done);
        QCOMPARE(idsOf(loading->value->newest), QStringList{"r1"});
        QCOMPARE(loading->value->windowStart, std::optional<QDateTime>(kNow.addSecs(-90)));
        QCOMPARE(replaced.count(), 0);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(QDir(_dir->filePath("data")).entryList({"ledger.sqlite.broken-*"}), QStringList());
    }

    // Held past the start's patience: the start goes on without it and says so; what was taken
    // meanwhile is written once the file is free, into the file as it was.
    void aFileHeldForLongIsWrittenOnceFree() {
        {
            LedgerStore store(_path);
            QVERIFY(await(store.taken(kAcme, {row("before", kNow.addSecs(-60))})));
        }
        ManualTimeSource time(kNow);
        auto holder = holdExclusively(_path);
        LedgerStore store(_path, &time, std::chrono::milliseconds(20));
        QSignalSpy failed(&store, &LedgerStore::writeFailed);
        QSignalSpy resumed(&store, &LedgerStore::writesResumed);
        const auto loading = runTask(store.load(kAcme, kNow, 49));
        QVERIFY(untilLoaded(time, *loading));
        QVERIFY(loading->done);
        QVERIFY(!loading->value->available);
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY(failed.at(0).at(0).toString().contains("database is locked"));
        QVERIFY(!await(store.taken(kAcme, {row("meanwhile", kNow)})));
        store.setOutcome(kAcme, "meanwhile", LedgerOutcome::printed);

        holder.close();
        holder = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
        time.advance(LedgerStore::kRetryEvery);
        await(store.flush());
        QTRY_COMPARE(resumed.count(), 1);
        QVERIFY(!store.failing());
        const LedgerSnapshot snapshot = load(store, kAcme);
        QCOMPARE(idsOf(snapshot.newest), (QStringList{"before", "meanwhile"}));
        QCOMPARE(snapshot.newest.last().outcome, LedgerOutcome::printed);
        QCOMPARE(QDir(_dir->filePath("data")).entryList({"ledger.sqlite.broken-*"}), QStringList());
    }

    // A broken file that cannot be moved aside stays as it is: the agent prints on without a
    // history and says so, and the file is never deleted.
    void aBrokenFileThatCannotBeMovedIsKept() {
        QVERIFY(QDir().mkpath(QFileInfo(_path).absolutePath()));
        const QByteArray garbage(8192, 'x');
        {
            QFile broken(_path);
            QVERIFY(broken.open(QIODevice::WriteOnly));
            broken.write(garbage);
        }
        ManualTimeSource time(kNow);
        // Where it would go is taken: the rename fails.
        const QString aside =
            _path + ".broken-" + kNow.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        QVERIFY(QDir().mkpath(aside + "/occupied"));
        LedgerStore store(_path, &time);
        QSignalSpy replaced(&store, &LedgerStore::replaced);
        QSignalSpy failed(&store, &LedgerStore::writeFailed);
        QVERIFY(!await(store.taken(kAcme, {row("r1", kNow)})));
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY2(failed.at(0).at(0).toString().contains("left as it is"),
                 qPrintable(failed.at(0).at(0).toString()));
        QCOMPARE(replaced.count(), 0);
        QFile kept(_path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), garbage);
        // Tried again later, as long as the agent runs: once it can be moved, it is, whole.
        time.advance(LedgerStore::kRetryEvery);
        await(store.flush());
        QTRY_COMPARE(replaced.count(), 1);
        QFile moved(replaced.at(0).at(1).toString());
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), garbage);
        // And what was taken meanwhile is in the new file.
        QCOMPARE(idsOf(load(store, kAcme).newest), QStringList{"r1"});
    }

    // The disk fills up: the reserve beside the file makes room at once, so what was taken is on
    // disk even if the agent is killed before the disk has room again.
    void aFullDiskGetsTheRoomKeptForIt() {
        if (!FullDisk::simulated()) QSKIP("a full disk is simulated on Linux only");
        LedgerStore store(_path);
        QVERIFY(await(store.taken(kAcme, {row("r0", kNow.addSecs(-60))})));
        const QString reserve = _path + ".reserve";
        QCOMPARE(QFileInfo(reserve).size(), LedgerReserve::kBytes);
        FullDisk disk(QFileInfo(_path).absolutePath());
        disk.fill();
        QList<LedgerRow> rows;
        for (int i = 1; i <= 20; ++i) rows << row(QString("r%1").arg(i), kNow);
        QVERIFY(await(store.taken(kAcme, rows)));
        store.setOutcome(kAcme, "r20", LedgerOutcome::printed);
        await(store.flush());
        QVERIFY(disk.refusals() > 0);
        QCOMPARE(QFileInfo(reserve).size(), LedgerReserve::kMarkBlock + LedgerReserve::kJournalBytes);
        QCOMPARE(sqlOnDisk(_path, "SELECT COUNT(*) FROM reports").toInt(), 21);
        QCOMPARE(sqlOnDisk(_path, "SELECT outcome FROM reports WHERE id = 'r20'").toInt(),
                 int(LedgerOutcome::printed));
        QVERIFY(!LedgerReserve(reserve).readMark());
        QVERIFY(!store.failing());
    }

    // Full even after the reserve: the writes are kept, in memory and in the reserve's journal
    // (so no mark names a span), and once the disk has room they land, the journal is cleared and
    // the reserve is whole again.
    void keptWritesLandWhenTheDiskHasRoom() {
        if (!FullDisk::simulated()) QSKIP("a full disk is simulated on Linux only");
        ManualTimeSource time(kNow);
        LedgerStore store(_path, &time);
        QSignalSpy failed(&store, &LedgerStore::writeFailed);
        QSignalSpy resumed(&store, &LedgerStore::writesResumed);
        QVERIFY(await(store.taken(kAcme, {row("r0", kNow.addSecs(-60))})));
        const QString reserve = _path + ".reserve";
        FullDisk disk(QFileInfo(_path).absolutePath());
        disk.setCapacity(disk.used() - 2 * LedgerReserve::kBytes);
        time.advance(std::chrono::minutes(1));
        QVERIFY(!await(store.taken(kAcme, {row("r1", time.now())})));
        store.setOutcome(kAcme, "r1", LedgerOutcome::printed);
        // Taken, then given back (its download refused): it waits again once written.
        QVERIFY(!await(store.taken(kAcme, {row("r2", time.now())})));
        store.untake(kAcme, "r2");
        store.setWindowStart(kAcme, time.now().addSecs(-90));
        await(store.flush());
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(idsOf(load(store, kAcme, 49, time.now()).waiting), QStringList{"r2"});
        QCOMPARE(sqlOnDisk(_path, "SELECT COUNT(*) FROM reports").toInt(), 1);
        QVERIFY(!LedgerReserve(reserve).readMark());
        QVERIFY(LedgerReserve(reserve).readJournal().contains("\"r1\""));
        // A later write that fails too says nothing new.
        store.setOutcome(kAcme, "r0", LedgerOutcome::printed);
        await(store.flush());
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 1);

        disk.unlimited();
        time.advance(LedgerStore::kRetryEvery);
        await(store.flush());
        QTRY_COMPARE(resumed.count(), 1);
        QCOMPARE(sqlOnDisk(_path, "SELECT COUNT(*) FROM reports WHERE outcome = 1").toInt(), 2);
        QCOMPARE(sqlOnDisk(_path, "SELECT taken FROM reports WHERE id = 'r2'").toInt(), 0);
        QCOMPARE(sqlOnDisk(_path, "SELECT start FROM windows").toLongLong(),
                 time.now().addSecs(-90 - 60).toMSecsSinceEpoch());
        QVERIFY(!LedgerReserve(reserve).readMark());
        QVERIFY(LedgerReserve(reserve).readJournal().isEmpty());
        QCOMPARE(QFileInfo(reserve).size(), LedgerReserve::kBytes);
        // Nothing left: the retries stop.
        QCOMPARE(time.activeTimerCount(), 0);
    }

    // The disk is full: the history of the days still gives what was printed meanwhile, and
    // once it is written each print by hand still counts once.
    void theHistoryHoldsWhatWaitsToBeWritten() {
        if (!FullDisk::simulated()) QSKIP("a full disk is simulated on Linux only");
        ManualTimeSource time(kNow);
        LedgerStore store(_path, &time);
        QVERIFY(await(store.taken(kAcme, {row("r0", kNow.addSecs(-60))})));
        FullDisk disk(QFileInfo(_path).absolutePath());
        disk.setCapacity(disk.used() - 2 * LedgerReserve::kBytes);
        QVERIFY(!await(store.taken(kAcme, {row("r1", kNow)})));
        store.setOutcome(kAcme, "r1", LedgerOutcome::printed);
        store.setJob(kAcme, "r1", "Front_Desk", "7");
        store.setOutcome(kAcme, "r0", LedgerOutcome::failed);
        store.reprinted(kAcme, "r0");
        // Outside the span asked for.
        QVERIFY(!await(store.taken(kAcme, {row("later", kNow.addSecs(7200))})));
        const auto check = [&](const QList<LedgerRow>& days) {
            QCOMPARE(idsOf(days), (QStringList{"r0", "r1"}));
            QCOMPARE(days.at(0).outcome, LedgerOutcome::failed);
            QCOMPARE(days.at(0).reprints, 1);
            QCOMPARE(days.at(1).outcome, LedgerOutcome::printed);
            QCOMPARE(days.at(1).printer, QStringLiteral("Front_Desk"));
            QCOMPARE(days.at(1).reprints, 0);
        };
        check(await(store.history(kAcme, kNow.addSecs(-3600), kNow.addSecs(3600))));
        if (QTest::currentTestFailed()) return;
        QCOMPARE(sqlOnDisk(_path, "SELECT COUNT(*) FROM reports").toInt(), 1);

        disk.unlimited();
        time.advance(LedgerStore::kRetryEvery);
        await(store.flush());
        QTRY_VERIFY(!store.failing());
        QCOMPARE(sqlOnDisk(_path, "SELECT COUNT(*) FROM reports").toInt(), 3);
        check(await(store.history(kAcme, kNow.addSecs(-3600), kNow.addSecs(3600))));
    }

    // The run is killed on a full disk with writes still kept: the journal in the reserve has
    // them, and the next start finds them as if they had been written, with no span to tell.
    void aKillOnAFullDiskLosesNothingTheJournalHolds() {
        if (!FullDisk::simulated()) QSKIP("a full disk is simulated on Linux only");
        FullDisk disk(QFileInfo(_path).absolutePath());
        {
            ManualTimeSource time(kNow);
            LedgerStore store(_path, &time);
            QVERIFY(await(store.taken(kAcme, {row("r0", kNow.addSecs(-60))})));
            disk.setCapacity(disk.used() - 2 * LedgerReserve::kBytes);
            QVERIFY(!await(store.taken(kAcme, {row("kept", kNow)})));
            store.setJob(kAcme, "kept", "Front_Desk", "12");
            store.setOutcome(kAcme, "kept", LedgerOutcome::printed);
            store.setWindowStart(kAcme, kNow.addSecs(-30));
            await(store.flush());
        }
        {
            ManualTimeSource time(kNow.addSecs(120));
            LedgerStore store(_path, &time);
            // Still full: the rows come from the journal.
            const LedgerSnapshot full = load(store, kAcme, 49, time.now());
            QCOMPARE(full.incompleteSince, std::nullopt);
            QCOMPARE(idsOf(full.newest), (QStringList{"r0", "kept"}));
            QCOMPARE(full.newest.at(1).outcome, LedgerOutcome::printed);
            QCOMPARE(full.newest.at(1).jobId, QStringLiteral("12"));
            QCOMPARE(full.windowStart, std::optional<QDateTime>(kNow.addSecs(-30)));
            disk.unlimited();
            time.advance(LedgerStore::kRetryEvery);
            await(store.flush());
            QTRY_VERIFY(!store.failing());
        }
        // The file is read by another connection once the store that opened it full is gone.
        QCOMPARE(sqlOnDisk(_path, "SELECT outcome FROM reports WHERE id = 'kept'").toInt(),
                 int(LedgerOutcome::printed));
        QVERIFY(LedgerReserve(_path + ".reserve").readJournal().isEmpty());
    }

    // The writes outgrow the journal, then land: no older journal is left behind that a later
    // start would read back over what was written since.
    void aJournalOutgrownLeavesNothingBehind() {
        if (!FullDisk::simulated()) QSKIP("a full disk is simulated on Linux only");
        FullDisk disk(QFileInfo(_path).absolutePath());
        {
            ManualTimeSource time(kNow);
            LedgerStore store(_path, &time);
            QVERIFY(await(store.taken(kAcme, {row("r0", kNow.addSecs(-60))})));
            disk.setCapacity(disk.used() - 2 * LedgerReserve::kBytes);
            QVERIFY(!await(store.taken(kAcme, {row("r1", kNow)})));
            store.setOutcome(kAcme, "r1", LedgerOutcome::failed);
            await(store.flush());
            QVERIFY(!LedgerReserve(_path + ".reserve").readJournal().isEmpty());
            QList<LedgerRow> many;
            for (int i = 0; i < 2000; ++i) many << row(QString("m%1").arg(i), kNow);
            QVERIFY(!await(store.taken(kAcme, many)));
            QVERIFY(LedgerReserve(_path + ".reserve").readMark());
            disk.unlimited();
            time.advance(LedgerStore::kRetryEvery);
            await(store.flush());
            QTRY_VERIFY(!store.failing());
            store.setOutcome(kAcme, "r1", LedgerOutcome::printedLate);
            await(store.flush());
        }
        LedgerStore store(_path);
        const LedgerSnapshot snapshot = load(store, kAcme, 3000, kNow);
        QCOMPARE(snapshot.incompleteSince, std::nullopt);
        const auto r1 = std::find_if(snapshot.newest.cbegin(), snapshot.newest.cend(),
                                     [](const LedgerRow& r) { return r.reportId == "r1"; });
        QVERIFY(r1 != snapshot.newest.cend());
        QCOMPARE(r1->outcome, LedgerOutcome::printedLate);
    }

    // The run ended with writes still kept that not even the journal could hold (here a reserve
    // without its blocks): the next start is told where its rows are incomplete, for the
    // accounts concerned, until it has settled that.
    void theNextStartHearsWhatWasLost() {
        if (!FullDisk::simulated()) QSKIP("a full disk is simulated on Linux only");
        const QDateTime failedAt = kNow.addSecs(-600);
        {
            ManualTimeSource time(failedAt);
            // Outlives the store: it ends with the disk still full.
            FullDisk disk(QFileInfo(_path).absolutePath());
            LedgerStore store(_path, &time);
            QVERIFY(await(store.taken(kAcme, {row("r0", failedAt.addSecs(-60))})));
            QVERIFY(QFile::resize(_path + ".reserve", LedgerReserve::kMarkBlock));
            disk.setCapacity(disk.used() - 2 * LedgerReserve::kBytes);
            QVERIFY(!await(store.taken(kAcme, {row("lost", failedAt)})));
            // Ends with the disk still full: what it kept is gone, as with a kill.
        }
        ManualTimeSource time(kNow);
        {
            LedgerStore store(_path, &time);
            const LedgerSnapshot mine = load(store, kAcme);
            QCOMPARE(mine.incompleteSince, std::optional<QDateTime>(failedAt));
            QCOMPARE(idsOf(mine.newest), QStringList{"r0"});
            QCOMPARE(load(store, kOther).incompleteSince, std::nullopt);
            // Not settled: a start after this one is still told.
        }
        {
            LedgerStore store(_path, &time);
            QCOMPARE(load(store, kAcme).incompleteSince, std::optional<QDateTime>(failedAt));
            store.settleIncomplete(kAcme);
            await(store.flush());
            QCOMPARE(load(store, kAcme).incompleteSince, std::nullopt);
        }
        LedgerStore store(_path, &time);
        QCOMPARE(load(store, kAcme).incompleteSince, std::nullopt);
    }

    // The UI thread never holds a connection: every one belongs to the store's thread.
    void uiThreadNeverHoldsAConnection() {
        const QStringList before = QSqlDatabase::connectionNames();
        {
            LedgerStore store(_path);
            // Waiting for a write makes sure the connection has been opened before the names are
            // listed.
            QVERIFY(await(store.taken(kAcme, {row("r1", kNow)})));
            QStringList mine = QSqlDatabase::connectionNames();
            for (const auto& name : before) mine.removeAll(name);
            QCOMPARE(mine.size(), qsizetype(1));
            // Has to be announced before the call that triggers it; Qt Test fails the test if the
            // message does not come.
            QTest::ignoreMessage(QtWarningMsg,
                                 "QSqlDatabasePrivate::database: requested database does not "
                                 "belong to the calling thread.");
            QVERIFY(!QSqlDatabase::database(mine.first(), false).isValid());
        }
        // Closing the store must also remove its connection name, or names would pile up with
        // every store opened.
        QCOMPARE(QSqlDatabase::connectionNames(), before);
    }

private:
    std::optional<QTemporaryDir> _dir;
    QString _path;
};

QTEST_GUILESS_MAIN(TstLedgerStore)
#include "tst_ledger_store.moc"
