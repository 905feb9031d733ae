#pragma once
// A look at an SQLite file from outside the store that owns it, as a support person would take.

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

// Runs one statement on the file through a connection of the test's own; the first column of
// the first row, or an invalid value.
inline QVariant sqlOnDisk(const QString& path, const QString& statement) {
    QVariant result;
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(statement) && query.next()) result = query.value(0);
            if (query.lastError().isValid()) qWarning() << query.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    return result;
}
