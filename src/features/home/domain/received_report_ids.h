#pragma once
// The ids of every report taken in this run. It outlives logouts; an absent id counts as one
// value of its own.

#include <QSet>
#include <QString>
#include <optional>

class ReceivedReportIds {
public:
    bool contains(const std::optional<QString>& id) const {
        return id ? _ids.contains(*id) : _absentTaken;
    }
    void insert(const std::optional<QString>& id) {
        if (id)
            _ids.insert(*id);
        else
            _absentTaken = true;
    }
    qsizetype size() const { return _ids.size() + (_absentTaken ? 1 : 0); }
    void clear() {
        _ids.clear();
        _absentTaken = false;
    }

private:
    QSet<QString> _ids;
    bool _absentTaken = false;
};

// The process-wide set.
ReceivedReportIds& receivedReportIds();
