#pragma once
// The agent's icon in the desktop's tray: its picture and tooltip say how the agent is doing,
// its menu shows the window, the last few reports with their marks, and quits. While a tray
// holds the icon, closing the window only hides it and printing goes on; without one, closing
// quits as it always did.

#include <QIcon>
#include <QObject>
#include <QPointer>

#include "features/home/application/agent_status.h"

class QMenu;
class QSystemTrayIcon;
class QWidget;
class DesktopNotices;
class Navigator;
namespace state {
class Scope;
}

class AgentTray : public QObject {
    Q_OBJECT
public:
    static constexpr int kRecentReports = 5;

    AgentTray(state::Scope& scope, QWidget* window, Navigator* navigator,
              QObject* parent = nullptr);
    ~AgentTray() override;

    // Whether a tray is there to hold the agent when its window goes away.
    bool holdsTheAgent() const;
    QSystemTrayIcon* icon() const { return _icon; }
    QMenu* menu() const { return _menu; }
    AgentStatus status() const { return _status; }

    void showWindow();
    static QIcon iconFor(AgentState state);

Q_SIGNALS:
    void quitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _refreshStatus();
    void _rebuildMenu();
    bool _signedIn() const;

    state::Scope& _scope;
    QPointer<QWidget> _window;
    QPointer<Navigator> _navigator;
    QMenu* _menu;
    QPointer<QMenu> _pauseMenu;
    QSystemTrayIcon* _icon;
    AgentStatus _status;
    QString _toolTip;
    bool _hasStatus = false;
};
