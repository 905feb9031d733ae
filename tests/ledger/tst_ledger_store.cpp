// The report ledger on a real SQLite file: what was taken and how it ended survives a restart,
// accounts stay apart, rows leave after 30 days, a broken file is moved aside for a new one, and
// a write that fails tells it once and blocks nothing.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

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
            // Creates the reports table, which the triggers need, and one row: an update trigger
            // fires per row, so without it the updates would not be refused.
            LedgerStore store(_path);
            QVERIFY(await(store.taken(kAcme, {row("before", kNow)})));
        }
        // Triggers are part of the file, so the store opened next can open and read it but has its
        // writes refused.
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
        // Three refused inserts and three refused updates give a single signal. It may arrive
        // through the event loop, hence the wait.
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY(failed.at(0).at(0).toString().contains("disk full"));
        const LedgerSnapshot snapshot = load(store, kAcme);
        QCOMPARE(idsOf(snapshot.newest), QStringList{"before"});
        QCOMPARE(snapshot.newest.first().outcome, LedgerOutcome::pending);
        // Delivers whatever is still queued, so that a second signal would show in the count.
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 1);
    }

    void unusableFolderGivesAnEmptyStore() {
        // A plain file stands where the folder should be, so the path below it can be neither
        // created nor opened.
        QFile blocker(_dir->filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        LedgerStore store(blocker.fileName() + "/ledger.sqlite");
        QSignalSpy failed(&store, &LedgerStore::writeFailed);
        QVERIFY(!await(store.taken(kAcme, {row("r1", kNow)})));
        const LedgerSnapshot snapshot = load(store, kAcme);
        QVERIFY(snapshot.newest.isEmpty());
        QTRY_COMPARE(failed.count(), 1);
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
