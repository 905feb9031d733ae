#pragma once
// Desktop notices on Linux: the freedesktop notification protocol on the session bus.

#include <QDBusConnection>
#include <optional>

#include "platform/desktop_notifier.h"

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
