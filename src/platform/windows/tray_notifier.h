#pragma once
// The notices on Windows: a balloon (a toast on Windows 10 and later) from the agent's tray
// icon, which is how Qt reaches the system's notification area.

#include <QPointer>
#include <QSystemTrayIcon>

#include "platform/desktop_notifier.h"

class TrayNotifier final : public DesktopNotifier {
    Q_OBJECT
public:
    using DesktopNotifier::DesktopNotifier;
    // The icon the notices come from; the tray that shows it owns it.
    void useTrayIcon(QObject* icon) override { _icon = qobject_cast<QSystemTrayIcon*>(icon); }
    bool notify(const QString& title, const QString& body) override;

private:
    QPointer<QSystemTrayIcon> _icon;
};
