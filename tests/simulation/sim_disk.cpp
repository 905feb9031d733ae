/*
 * Makes the SQLite files refuse inserts and updates by planting triggers in them, and lifts that
 * by dropping the same triggers. Both directions build a list of statements and run it through a
 * short-lived connection, while a flag remembers whether there is anything to lift.
 */
#include "sim_disk.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace {

const QString kConnection = QStringLiteral("simulation-disk");

// The verb fills %2 in both the name and the event: logs with INSERT gives sim_full_logs_INSERT,
// fired before INSERT on logs. releases() has to build the same names.
QStringList refusals(const QStringList& tables) {
    QStringList statements;
    for (const QString& table : tables)
        for (const QString& verb : {QStringLiteral("INSERT"), QStringLiteral("UPDATE")})
            statements << QStringLiteral(
                              "CREATE TRIGGER IF NOT EXISTS sim_full_%1_%2 BEFORE %2 ON %1 "
                              "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
                              .arg(table, verb);
    return statements;
}

QStringList releases(const QStringList& tables) {
    QStringList statements;
    for (const QString& table : tables)
        for (const QString& verb : {QStringLiteral("INSERT"), QStringLiteral("UPDATE")})
            statements << QStringLiteral("DROP TRIGGER IF EXISTS sim_full_%1_%2").arg(table, verb);
    return statements;
}

}  // namespace

SimDisk::SimDisk(QString folder) : _folder(std::move(folder)) {}

QString SimDisk::ledgerPath() const { return _folder + QStringLiteral("/ledger.sqlite"); }
QString SimDisk::logPath() const { return _folder + QStringLiteral("/logs.sqlite"); }
QString SimDisk::settingsPath() const { return _folder + QStringLiteral("/settings.ini"); }

bool SimDisk::_run(const QString& path, const QStringList& statements) {
    // Opening a missing file would make SQLite create it, so absence is ruled out first.
    if (!QFileInfo::exists(path)) return false;
    bool ok = true;
    {
        // The inner block destroys the query and the handle before removeDatabase(), which needs
        // the connection to be out of use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
        db.setDatabaseName(path);
        ok = db.open();
        if (ok) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("PRAGMA busy_timeout=2000"));
            // exec() stands left of && so that one failed statement does not keep the later ones
            // from running.
            for (const QString& statement : statements) ok = query.exec(statement) && ok;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(kConnection);
    return ok;
}

bool SimDisk::fill() {
    if (!_run(ledgerPath(), refusals({QStringLiteral("reports"), QStringLiteral("windows")})))
        return false;
    _run(logPath(), refusals({QStringLiteral("logs")}));
    _full = true;
    return true;
}

void SimDisk::free() {
    if (!_full) return;
    _run(ledgerPath(), releases({QStringLiteral("reports"), QStringLiteral("windows")}));
    _run(logPath(), releases({QStringLiteral("logs")}));
    _full = false;
}
