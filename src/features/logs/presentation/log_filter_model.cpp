/*
 * Tests each source row first against the chosen level and then against the search text, and
 * repeats the test for the whole list when either setting really changes.
 */
#include "features/logs/presentation/log_filter_model.h"

#include "features/logs/presentation/log_list_model.h"

LogFilterModel::LogFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {}

void LogFilterModel::setLevel(std::optional<LogLevel> level) {
    // An unchanged value returns early, which spares a pass over all rows.
    if (level == _level) return;
    _level = level;
    invalidateFilter();
}

void LogFilterModel::setSearch(const QString& search) {
    if (search == _search) return;
    _search = search;
    invalidateFilter();
}

bool LogFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (sourceParent.isValid()) return false;
    const QModelIndex index = sourceModel()->index(sourceRow, 0);
    if (_level && index.data(LogListModel::LevelRole).toInt() != int(*_level)) return false;
    return _search.isEmpty() ||
           index.data(LogListModel::MessageRole).toString().contains(_search, Qt::CaseInsensitive);
}
