// The log store keeps the printing log across restarts, stays within its retention, survives a
// database it cannot use, and never makes the UI thread wait for SQLite.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "platform/log_store.h"
#include "sql_probe.h"
#include "task_run.h"

namespace {

// Writes log entries through LogStore and checks them both in memory and in the SQLite file behind
// it. Entries, queries and signals are expected to reflect a write or clear at once, while the
// file catches up on the store's own thread; flush waits for that, and so does closing the store.
// Most tests therefore open several stores in turn on one path, each reading what the one before
// left behind. When the file cannot be used, the same calls must go on working from memory, with a
// single failure signal.
void flush(LogStore& store) {
    await(store.flush());
}

QStringList messages(const QList<LogEntry>& entries) {
    QStringList out;
    for (const auto& entry : entries) out << entry.message;
    return out;
}

}  // namespace

class TstLogStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        QVERIFY(_dir.emplace().isValid());
        // Neither folder level exists yet, so the store has to create both before it can open the
        // file.
        _path = _dir->filePath(QStringLiteral("nested/folder/logs.sqlite"));
    }

    void cleanup() { _dir.reset(); }

    void defaultPathIsInTheAppDataFolder() {
        QCOMPARE(LogStore::defaultPath(),
                 QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                     "/logs.sqlite");
    }

    void entriesSurviveARestart_data() {
        // Both runs expect the same entries afterwards: flushing first may change when they reach
        // the disk, not whether they do.
        QTest::addColumn<bool>("flushFirst");
        QTest::newRow("flushed") << true;
        // Shutting down must not lose what is still queued for the writer.
        QTest::newRow("closed right after writing") << false;
    }

    void entriesSurviveARestart() {
        QFETCH(bool, flushFirst);
        QList<LogEntry> written;
        {
            LogStore store(_path);
            QVERIFY(store.entries().isEmpty());
            QSignalSpy added(&store, &LogStore::entryAdded);
            Logger(&store).info(QStringLiteral("Printing report 17"));
            Logger(&store).error(QStringLiteral("Print job of report 17 failed: 印刷できません"));
            // No event loop has run since the two calls, so the signal has to be emitted during
            // the write itself.
            QCOMPARE(added.count(), 2);
            QCOMPARE(added.at(1).at(0).value<LogEntry>().message,
                     QStringLiteral("Print job of report 17 failed: 印刷できません"));
            // Copied before the store closes, to have the ids and times to compare with after the
            // restart.
            written = store.entries();
            if (flushFirst) flush(store);
        }
        QVERIFY(QFile::exists(_path));

        LogStore reopened(_path);
        const auto entries = reopened.entries();
        QCOMPARE(entries.size(), 2);
        for (int i = 0; i < entries.size(); ++i) {
            QCOMPARE(entries[i].id, written[i].id);
            QCOMPARE(entries[i].level, written[i].level);
            QCOMPARE(entries[i].message, written[i].message);
            // Compared as milliseconds since the epoch, so only the moment counts and not how the
            // time zone is expressed.
            QCOMPARE(entries[i].time.toMSecsSinceEpoch(), written[i].time.toMSecsSinceEpoch());
        }
        QCOMPARE(entries[0].level, LogLevel::info);
        QCOMPARE(entries[1].level, LogLevel::error);
        QVERIFY(entries[0].id < entries[1].id);

        // New entries follow the reloaded ones.
        reopened.write(LogLevel::info, QStringLiteral("after restart"));
        // Numbering has to go on above the highest reloaded id; starting over would break the
        // rising order that ids keep across restarts.
        QVERIFY(reopened.entries().last().id > entries[1].id);
        QVERIFY(reopened.storageError().isEmpty());
    }

    void levelNames() {
        QCOMPARE(logLevelName(LogLevel::info), QStringLiteral("info"));
        QCOMPARE(logLevelName(LogLevel::error), QStringLiteral("error"));
    }

    void clearEmptiesForGood() {
        {
            LogStore store(_path);
            for (int i = 0; i < 3; ++i) store.write(LogLevel::info, QString("before %1").arg(i));
            flush(store);
        }
        {
            LogStore store(_path);
            QCOMPARE(store.entries().size(), 3);
            QSignalSpy cleared(&store, &LogStore::cleared);
            store.clear();
            QCOMPARE(cleared.count(), 1);
            QVERIFY(store.entries().isEmpty());
            // The clear and this write have to reach the file in the order they were made. The
            // other way round, the next store would find nothing.
            store.write(LogLevel::error, QStringLiteral("after clear"));
            flush(store);
        }
        {
            LogStore store(_path);
            QCOMPARE(messages(store.entries()), QStringList{"after clear"});
            store.clear();  // closed without waiting: the clear still reaches the disk
        }
        LogStore store(_path);
        QVERIFY(store.entries().isEmpty());
    }

    void retentionKeepsTheNewest() {
        // Fifty more than the store may keep, so entries 1 to 50 have to go and entry 51 becomes
        // the oldest.
        constexpr int total = LogStore::kRetention + 50;
        {
            LogStore store(_path);
            QSignalSpy removed(&store, &LogStore::entriesRemoved);
            for (int i = 1; i <= total; ++i)
                store.write(LogLevel::info, QString("entry %1").arg(i));
            QCOMPARE(store.entries().size(), LogStore::kRetention);
            QCOMPARE(store.entries().first().message, QStringLiteral("entry 51"));
            int removedCount = 0;
            // Each signal carries how many entries went, so the counts are added up: the test does
            // not depend on whether they go singly or in batches.
            for (const auto& args : removed) removedCount += args.at(0).toInt();
            QCOMPARE(removedCount, 50);
            flush(store);
        }
        {
            LogStore store(_path);
            const auto entries = store.entries();
            QCOMPARE(entries.size(), LogStore::kRetention);
            QCOMPARE(entries.first().message, QStringLiteral("entry 51"));
            QCOMPARE(entries.last().message, QString("entry %1").arg(total));
            // Ids must rise strictly from entry to entry, which rules out duplicates as well as a
            // wrong order.
            for (int i = 1; i < entries.size(); ++i) QVERIFY(entries[i - 1].id < entries[i].id);

            // Keep writing far past the limit: the file must not keep growing with it.
            for (int i = 1; i <= 2 * LogStore::kRetention; ++i)
                store.write(LogLevel::error, QString("more %1").arg(i));
            flush(store);
            // Twice the limit is written, so the second half remains and everything from earlier
            // is gone. With a limit of 100, that would be more 101 to more 200.
            QCOMPARE(store.entries().first().message,
                     QString("more %1").arg(LogStore::kRetention + 1));
        }
        // The file may run a little over the limit, by less than a tenth, so trimming need not
        // happen on every write. With a limit of 100, 100 to 109 rows would pass.
        const int rows = sqlOnDisk(_path, "SELECT COUNT(*) FROM logs").toInt();
        QVERIFY2(rows >= LogStore::kRetention && rows < LogStore::kRetention * 11 / 10,
                 qPrintable(QString::number(rows)));

        LogStore store(_path);
        // Loading applies the limit too: even if the file holds some rows more, exactly the newest
        // kRetention come back.
        QCOMPARE(store.entries().size(), LogStore::kRetention);
        QCOMPARE(store.entries().first().message, QString("more %1").arg(LogStore::kRetention + 1));
        QCOMPARE(store.entries().last().message, QString("more %1").arg(2 * LogStore::kRetention));
    }

    void queryFilters_data() {
        QTest::addColumn<std::optional<LogLevel>>("level");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("found");
        // An empty optional means no filter by level, just as an empty search text matches every
        // message.
        const std::optional<LogLevel> any;
        QTest::newRow("everything")
            << any << ""
            << QStringList{"Requesting PDF of report 3", "Print job of report 3 timed out",
                           "Printing on printer Office-2F", "PDF request failed: Exception: 500"};
        QTest::newRow("info only")
            << std::optional(LogLevel::info) << ""
            << QStringList{"Requesting PDF of report 3", "Printing on printer Office-2F"};
        QTest::newRow("errors only")
            << std::optional(LogLevel::error) << ""
            << QStringList{"Print job of report 3 timed out", "PDF request failed: Exception: 500"};
        QTest::newRow("text, any case")
            << any << "pdf"
            << QStringList{"Requesting PDF of report 3", "PDF request failed: Exception: 500"};
        // Both conditions have to hold: the info entry about a PDF is left out here.
        QTest::newRow("text and level") << std::optional(LogLevel::error) << "PDF"
                                        << QStringList{"PDF request failed: Exception: 500"};
        QTest::newRow("no match") << any << "scanner" << QStringList{};
    }

    void queryFilters() {
        QFETCH(std::optional<LogLevel>, level);
        QFETCH(QString, search);
        QFETCH(QStringList, found);
        LogStore store(_path);
        store.write(LogLevel::info, "Requesting PDF of report 3");
        store.write(LogLevel::error, "Print job of report 3 timed out");
        store.write(LogLevel::info, "Printing on printer Office-2F");
        store.write(LogLevel::error, "PDF request failed: Exception: 500");
        // Asked without a flush, so the answer has to include entries that may not be on disk yet.
        // Results keep the order of writing.
        QCOMPARE(messages(store.query(level, search)), found);
    }

    void unusableStorageKeepsWorkingInMemory_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("read-only folder") << "read-only";
        QTest::newRow("folder path is a file") << "file";
        QTest::newRow("database path is a folder") << "folder";
        QTest::newRow("file is not a database") << "garbage";
        // Opens and reads fine, but every insert is refused: failure after failure, one signal.
        QTest::newRow("writes refused") << "refused";
    }

    void unusableStorageKeepsWorkingInMemory() {
        QFETCH(QString, kind);
        QString path;
        if (kind == "read-only") {
            const QString folder = _dir->filePath("locked");
            QVERIFY(QDir().mkpath(folder));
            // Without the owner's write permission no file can be created in the folder.
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
            // Root is not held back by permissions, so the folder is tried out first; if the probe
            // opens, this case would prove nothing.
            QFile probe(folder + "/probe");
            if (probe.open(QIODevice::WriteOnly)) {
                // Done before the skip, which leaves the function at once, so that cleanup can
                // delete the folder.
                QFile::setPermissions(folder,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                QSKIP("permissions do not bind this user (root)");
            }
            path = folder + "/logs.sqlite";
        } else if (kind == "file") {
            QFile blocker(_dir->filePath("blocker"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            path = blocker.fileName() + "/logs.sqlite";
        } else if (kind == "folder") {
            // A folder already bears the database's name, so SQLite cannot open it as a file.
            path = _dir->filePath("logs.sqlite");
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "refused") {
            path = _path;
            {
                // Creates the logs table that the trigger attaches to, and leaves one entry that
                // must still be readable afterwards. Closing the store writes it out.
                LogStore store(path);
                store.write(LogLevel::info, "from before");
            }
            // The trigger stays in the file and aborts each insert, while opening and reading go
            // on as usual.
            sqlOnDisk(path,
                      "CREATE TRIGGER refuse BEFORE INSERT ON logs "
                      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
        } else {
            path = _dir->filePath("logs.sqlite");
            QFile garbage(path);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write(QByteArray(4096, 'x'));
        }

        {
            LogStore store(path);
            QSignalSpy failed(&store, &LogStore::storageFailed);
            if (kind == "refused") QCOMPARE(store.entries().first().message, "from before");
            store.write(LogLevel::info, "kept in memory");
            store.write(LogLevel::error, "this one too");
            // Compares just the last two, because in the refused case the entry from before stands
            // ahead of them.
            QCOMPARE(messages(store.entries()).mid(store.entries().size() - 2),
                     (QStringList{"kept in memory", "this one too"}));
            // The failure comes to light on the store's thread, so the signal can arrive some time
            // after the writes.
            QTRY_COMPARE(failed.count(), 1);
            QVERIFY(!failed.at(0).at(0).toString().isEmpty());
            QVERIFY(!store.storageError().isEmpty());

            // Storage has already failed here. Further writes must neither block the flush nor
            // raise the signal again.
            for (int i = 0; i < 3; ++i) {
                store.write(LogLevel::info, "still going");
                flush(store);  // must complete, not hang
            }
            store.clear();
            store.write(LogLevel::info, "after clear");
            flush(store);
            // Lets queued signals through first; otherwise a repeated one could go unnoticed by
            // the count.
            QCoreApplication::processEvents();
            QCOMPARE(failed.count(), 1);
            // After the clear the memory holds the one new entry, and in the refused case the
            // entry loaded from the file is gone as well.
            QCOMPARE(messages(store.query(std::nullopt, "")), QStringList{"after clear"});
        }
        // Gives the write permission back so that the temporary folder can be removed. In the
        // other cases there is no such folder and the call has no effect.
        QFile::setPermissions(_dir->filePath("locked"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Writes, clears and queries on the UI thread must never run SQLite there: every connection
    // the store makes belongs to its own thread.
    void uiThreadNeverHoldsAConnection() {
        // Connections that exist already are not the store's; they are taken out of the list below
        // and must be all that is left at the end.
        const QStringList before = QSqlDatabase::connectionNames();
        {
            LogStore store(_path);
            for (int i = 0; i < 1000; ++i) store.write(LogLevel::info, QString("line %1").arg(i));
            store.clear();
            store.write(LogLevel::error, "last");
            // Finds the entry in spite of the different case, and before any flush, so the answer
            // cannot depend on the writer having caught up.
            QCOMPARE(store.query(LogLevel::error, "LAST").size(), 1);
            flush(store);

            QStringList mine = QSqlDatabase::connectionNames();
            for (const auto& name : before) mine.removeAll(name);
            // With an empty list the loop below would check nothing and the test would pass
            // without proof.
            QVERIFY(!mine.isEmpty());
            for (const auto& name : mine) {
                // Announced anew for each name, since one announcement covers one message.
                QTest::ignoreMessage(QtWarningMsg,
                                     "QSqlDatabasePrivate::database: requested database does not "
                                     "belong to the calling thread.");
                // Passing false keeps Qt from opening the connection; asked for from a foreign
                // thread, it comes back invalid.
                QVERIFY2(!QSqlDatabase::database(name, false).isValid(), qPrintable(name));
            }
        }
        // The connection goes with the store.
        QCOMPARE(QSqlDatabase::connectionNames(), before);
    }

private:
    // Optional, so that init can build a new folder for each test and cleanup can delete it
    // straight after.
    std::optional<QTemporaryDir> _dir;
    QString _path;
};

QTEST_GUILESS_MAIN(TstLogStore)
#include "tst_log_store.moc"
