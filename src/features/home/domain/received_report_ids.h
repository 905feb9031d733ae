#pragma once
// The ids of the reports taken for the signed-in account, each kept with the time it was taken
// for as long as its ledger row lives. A server may list a report long after its end (one entered
// late), and then in two overlapping windows, so an id is never forgotten on its report's end.
// An absent id counts as one value of its own.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <optional>

class ReceivedReportIds {
public:
    // As long as the ledger keeps a row.
    static constexpr int kKeptDays = 30;

    bool contains(const std::optional<QString>& id) const {
        return id ? _taken.contains(*id) : _absentTaken;
    }
    // The absent id, and an id without a taking time, are kept for the whole run: they have
    // nothing to be matched against later.
    void insert(const std::optional<QString>& id, const QDateTime& takenAt = {});
    // Forgets the ids taken over kKeptDays before `now`. Gives how many were forgotten.
    qsizetype forgetExpired(const QDateTime& now);

    qsizetype size() const { return _taken.size() + (_absentTaken ? 1 : 0); }
    void clear() {
        _taken.clear();
        _absentTaken = false;
    }
    // The account the ids belong to. Another account starts from none of them.
    const QString& account() const { return _account; }
    void startAccount(const QString& account) {
        if (account == _account) return;
        clear();
        _account = account;
    }

    // Reads "yyyy-MM-dd HH:mm:ss" (or with a T, fractions or a zone) as local time; invalid when
    // the text is anything else.
    static QDateTime parseEnd(const QString& text);

private:
    QHash<QString, QDateTime> _taken;
    bool _absentTaken = false;
    QString _account;
};

// The process-wide set.
ReceivedReportIds& receivedReportIds();
