#pragma once
// What the report ledger holds, as values: the account a row belongs to, a report's row and what
// a start reads back.

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// How a taken report's print ended; pending until it is known. A job that completes after the
// print limit is printed late: on paper, though the row showed a cross meanwhile.
enum class LedgerOutcome { pending = 0, printed = 1, failed = 2, printedLate = 3 };

struct LedgerAccount {
    QString companyId;
    QString userId;
    bool operator==(const LedgerAccount&) const = default;
};

struct LedgerRow {
    QString reportId;
    QJsonObject fields;  // as the server sent them
    QDateTime takenAt;   // or listed, while not taken
    LedgerOutcome outcome = LedgerOutcome::pending;
    // False for a report that was listed but never taken for printing: the rest of a batch cut
    // short, or one that finished while the agent was closed.
    bool taken = true;
    // The print job of its last hand-over, as the printing service names it; empty before.
    QString printer = {};
    QString jobId = {};
    // How often it was printed again by hand, from its row.
    int reprints = 0;
};

struct LedgerSnapshot {
    QList<LedgerRow> newest;  // oldest first
    // Every row listed and never taken that has no outcome either, oldest first: the reports
    // that wait for the user, however many rows came after them.
    QList<LedgerRow> waiting;
    QHash<QString, QDateTime> ids;  // every report id the account still has a row for, with
                                    // the time it was taken
    std::optional<QDateTime> windowStart;
    // A run before this one ended while writes for this account could not be made: from this
    // moment on the rows may lack reports that it took and printed.
    std::optional<QDateTime> incompleteSince;
    // False when the file could not be read at all (another program holds it, or it cannot be
    // opened): nothing of it is known beyond what this run still has to write.
    bool available = true;
};
