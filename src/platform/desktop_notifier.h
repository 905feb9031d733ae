#pragma once
// The desktop's own notification service: a title and a line of text that the desktop shows
// beside the other programs' notices, even while the agent's window is hidden. Linux speaks the
// freedesktop protocol on the session bus; the Windows port brings its own.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <optional>

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Hands the notice to the desktop without waiting for it; false when there is nobody to
    // hand it to.
    virtual bool notify(const QString& title, const QString& body) = 0;
};

class FreedesktopNotifier final : public DesktopNotifier {
    Q_OBJECT
public:
    // On the session bus, reached at the first notice rather than at start-up.
    explicit FreedesktopNotifier(QObject* parent = nullptr);
    explicit FreedesktopNotifier(QDBusConnection bus, QObject* parent = nullptr);
    bool notify(const QString& title, const QString& body) override;

private:
    void _send(const QString& title, const QString& body);
    std::optional<QDBusConnection> _bus;
    std::optional<bool> _bodyMarkup;  // known after the daemon's first answer
};
