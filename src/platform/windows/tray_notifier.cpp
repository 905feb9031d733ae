#include "platform/windows/tray_notifier.h"

#include "core/log_categories.h"

std::unique_ptr<DesktopNotifier> createDesktopNotifier() {
    return std::make_unique<TrayNotifier>();
}

bool TrayNotifier::notify(const QString& title, const QString& body) {
    // Windows shows a notice only from an icon that is in the notification area.
    if (!_icon || !_icon->isVisible() || !QSystemTrayIcon::supportsMessages()) {
        qCInfo(lcUi) << "No tray icon to show the notice from: notice not shown:" << title;
        return false;
    }
    // Plain text: the system reads no markup, so a car number's "<" or "&" shows as it is. The
    // time it stays is the user's own setting for every program.
    _icon->showMessage(title, body, QSystemTrayIcon::Information);
    return true;
}
