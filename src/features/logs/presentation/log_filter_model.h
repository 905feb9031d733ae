#pragma once
// Narrows the log list to one level and to messages containing a search text, keeping the
// store's order.

#include <QSortFilterProxyModel>
#include <optional>

#include "platform/log_store.h"

class LogFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit LogFilterModel(QObject* parent = nullptr);

    // No level: every level.
    void setLevel(std::optional<LogLevel> level);
    // Case-insensitive part of the message; empty matches everything.
    void setSearch(const QString& search);

    std::optional<LogLevel> level() const { return _level; }
    QString search() const { return _search; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    std::optional<LogLevel> _level;
    QString _search;
};
