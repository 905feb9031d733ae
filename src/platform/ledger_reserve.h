#pragma once
// The room kept beside the report ledger for a full disk: a file of zeros that is let go when
// SQLite finds the disk full, so that what is printed meanwhile still reaches the ledger, even if
// the agent is killed before the disk has room again. Its first block is kept: it holds, written
// in place so that it needs no room of its own, the mark of writes that could not be made, which
// tells the next start where its ledger is incomplete, and after it the journal of the writes
// that wait.

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "platform/ledger_records.h"

class LedgerReserve {
public:
    static constexpr qint64 kBytes = 1024 * 1024;
    static constexpr qint64 kMarkBlock = 4096;
    // After the mark, kept too: the writes that wait, written over blocks the file already has,
    // so that a kill on a full disk loses none of them. The rest is what a release gives back.
    static constexpr qint64 kJournalBytes = 256 * 1024;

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
    // False when the region does not hold real blocks yet or the text does not fit.
    bool writeJournal(const QByteArray& text);
    QByteArray readJournal() const;
    void clearJournal();

private:
    bool _writeBlock(const QByteArray& block, qint64 at = 0);

    QString _path;
};
