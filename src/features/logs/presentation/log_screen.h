#pragma once
// The screen the bar's log button pushes: "My Logs" with a back button and a clear-all
// action above the log viewer.

#include <QWidget>
#include <memory>

class LogStore;
class LogViewer;
namespace state {
class Scope;
}

class LogScreen : public QWidget {
    Q_OBJECT
public:
    explicit LogScreen(state::Scope& scope, QWidget* parent = nullptr);

    LogViewer* viewer() const { return _viewer; }

private:
    std::shared_ptr<LogStore> _store;
    LogViewer* _viewer;
};
