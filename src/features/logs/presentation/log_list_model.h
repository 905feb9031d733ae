#pragma once
// The log store's entries as a list model, oldest first. It follows the store's signals row by
// row, so a new entry costs one inserted row even when 10000 are already shown.

#include <QAbstractListModel>
#include <memory>

#include "platform/log_store.h"

class LogListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        MessageRole = Qt::UserRole + 1,
        LevelRole,     // LogLevel as an int
        SubtitleRole,  // "Level.info"
        TimeRole,      // QDateTime
    };

    explicit LogListModel(std::shared_ptr<LogStore> store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    static QString subtitle(LogLevel level);

private:
    void _append(const LogEntry& entry);
    void _dropOldest(int count);
    void _clear();

    // The model holds the store so that the viewer can outlive the screen that opened it.
    std::shared_ptr<LogStore> _store;
    // A copy of our own: sharing the store's list would make its next append copy all of it.
    QList<LogEntry> _entries;
};
