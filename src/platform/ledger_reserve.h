#pragma once
// The room kept beside the report ledger for a full disk: a file of zeros that is let go when
// SQLite finds the disk full, so that what is printed meanwhile still reaches the ledger, even if
// the agent is killed before the disk has room again. Its first block is kept: it holds, written
// in place so that it needs no room of its own, the mark of writes that could not be made, which
// tells the next start where its ledger is incomplete.

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "platform/ledger_records.h"

class LedgerReserve {
public:
    static constexpr qint64 kBytes = 1024 * 1024;
    static constexpr qint64 kMarkBlock = 4096;

    // Writes that could not be made: since when, and for which accounts.
    struct Lost {
        QDateTime since;
        QList<LedgerAccount> accounts;
        bool operator==(const Lost&) const = default;
    };

    explicit LedgerReserve(QString path) : _path(std::move(path)) {}

    QString path() const { return _path; }
    // Grows the file back to kBytes of real blocks when the disk has that much room; true once
    // it holds them all.
    bool fill();
    // Gives back all but the mark's block; false when there was nothing to give.
    bool release();
    std::optional<Lost> readMark() const;
    // False when the mark could not be written.
    bool writeMark(const Lost& lost);
    void clearMark();

private:
    bool _writeBlock(const QByteArray& block);

    QString _path;
};
