#pragma once
// The disk under the agent's ledger and log: real SQLite files in the simulation's folder. A
// full disk is modelled as the ledger's own test models it: triggers, put on the files through a
// connection of the simulation's own, refuse every insert and update with "disk full" (reads and
// deletes still work, as they do on a full disk); freeing the disk drops them.

#include <QString>

class SimDisk {
public:
    explicit SimDisk(QString folder);

    QString ledgerPath() const;
    QString logPath() const;
    QString settingsPath() const;
    const QString& folder() const { return _folder; }

    // False while the file does not exist yet: there is nothing to fill then.
    bool fill();
    void free();
    bool full() const { return _full; }

private:
    bool _run(const QString& path, const QStringList& statements);

    QString _folder;
    bool _full = false;
};
