#pragma once
// The viewer of the log store: its title, a level filter and a search field over a scrolling
// list of the entries, oldest first, each drawn as a card.

#include <QWidget>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class LogEntryDelegate;
class LogFilterModel;
class LogListModel;
class LogStore;

class LogViewer : public QWidget {
    Q_OBJECT
public:
    explicit LogViewer(std::shared_ptr<LogStore> store, QWidget* parent = nullptr);

    // Texts of the filter and the search field in the current language.
    void retranslate();
    // The selected entries, oldest first, one a line with time and level: what Copy puts on
    // the clipboard.
    QString selectedText() const;
    void copySelected();

    QListView* list() const { return _list; }
    LogListModel* model() const { return _model; }
    LogFilterModel* filter() const { return _filter; }
    LogEntryDelegate* delegate() const { return _delegate; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _applyLevel();
    bool _atBottom() const;

    LogListModel* _model;
    LogFilterModel* _filter;
    LogEntryDelegate* _delegate;
    QLabel* _title;
    QComboBox* _level;
    QLineEdit* _search;
    QListView* _list;
    QAction* _copy = nullptr;
    bool _followTail = true;
    bool _shownOnce = false;
};
