#pragma once
// The ids of the reports taken in this run, each kept with its report's end time until the fetch
// window has left that report a day behind. It outlives logouts; an absent id counts as one value
// of its own.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <optional>

class ReceivedReportIds {
public:
    bool contains(const std::optional<QString>& id) const {
        return id ? _ends.contains(*id) : _absentTaken;
    }
    // `end` is the report's end as the server wrote it; an id whose end cannot be read is kept
    // for the whole run, as is the absent id, which has nothing to be matched against later.
    void insert(const std::optional<QString>& id, const std::optional<QString>& end = {});
    // The server is asked only for reports that ended at or after `windowStart`, so an id whose
    // report ended a day before that cannot be asked for again. Gives how many were forgotten.
    qsizetype forgetPassed(const QDateTime& windowStart);

    qsizetype size() const { return _ends.size() + (_absentTaken ? 1 : 0); }
    void clear() {
        _ends.clear();
        _absentTaken = false;
    }

    // Reads "yyyy-MM-dd HH:mm:ss" (or with a T, fractions or a zone) as local time; invalid when
    // the text is anything else.
    static QDateTime parseEnd(const QString& text);

private:
    QHash<QString, QDateTime> _ends;  // an invalid end: kept for the whole run
    bool _absentTaken = false;
};

// The process-wide set.
ReceivedReportIds& receivedReportIds();
