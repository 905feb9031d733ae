#pragma once
// The desktop's own notification service: a title and a line of text that the desktop shows
// beside the other programs' notices, even while the agent's window is hidden. Each system
// brings its own (platform/<system>/).

#include <QObject>
#include <QString>
#include <memory>

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Hands the notice to the desktop without waiting for it; false when there is nobody to
    // hand it to.
    virtual bool notify(const QString& title, const QString& body) = 0;
    // The agent's tray icon, for a system whose notices come from it (Windows); the tray owns
    // it. Others ignore it.
    virtual void useTrayIcon(QObject* icon) { Q_UNUSED(icon); }
};

// The system's own notifier, as the program uses it.
std::unique_ptr<DesktopNotifier> createDesktopNotifier();
