/*
 * Mirrors the log store in a list of its own, which is copied once at construction and from then
 * on changed only by the store's three signals. Each change is wrapped in the matching begin and
 * end calls, so views and proxies on top learn of it row by row.
 */
#include "features/logs/presentation/log_list_model.h"

LogListModel::LogListModel(std::shared_ptr<LogStore> store, QObject* parent)
    : QAbstractListModel(parent), _store(std::move(store)) {
    _entries = _store->entries();
    // Detach now, while it is one copy, rather than on the first append.
    _entries.detach();
    connect(_store.get(), &LogStore::entryAdded, this, &LogListModel::_append);
    connect(_store.get(), &LogStore::entriesRemoved, this, &LogListModel::_dropOldest);
    connect(_store.get(), &LogStore::cleared, this, &LogListModel::_clear);
}

int LogListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_entries.size());
}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
    // An index that is invalid, out of range or from another model yields an empty value instead
    // of reaching at().
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const LogEntry& e = _entries.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case MessageRole:
            return e.message;
        case Qt::ToolTipRole:
            // The card cuts long messages; the whole text stays one hover away.
            return e.message;
        case LevelRole:
            return int(e.level);
        case SubtitleRole:
            return subtitle(e.level);
        case TimeRole:
            return e.time;
        default:
            return {};
    }
}

QString LogListModel::subtitle(LogLevel level) {
    return QStringLiteral("Level.") + logLevelName(level);
}

void LogListModel::_append(const LogEntry& entry) {
    const int row = int(_entries.size());
    beginInsertRows({}, row, row);
    _entries.append(entry);
    endInsertRows();
}

void LogListModel::_dropOldest(int count) {
    // The clamp keeps the removal within the rows that exist. The last row is inclusive, so a
    // count of 2 removes rows 0 to 1, and a count of 0 must return early because it would announce
    // the range 0 to -1.
    count = std::min(count, int(_entries.size()));
    if (count <= 0) return;
    beginRemoveRows({}, 0, count - 1);
    // Removing from the front of a QList only moves its start.
    _entries.remove(0, count);
    endRemoveRows();
}

void LogListModel::_clear() {
    // A reset makes views drop their selection and current item along with the rows.
    beginResetModel();
    _entries.clear();
    endResetModel();
}
