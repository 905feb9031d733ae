/*
 * Sends a notice to the freedesktop notification service over the session bus without waiting for
 * the answer. The result of notify says whether there was a connected bus to send it on; a refusal
 * arrives later on the event loop and is just logged.
 */
#include "platform/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "core/console.h"
#include "core/log_categories.h"

FreedesktopNotifier::FreedesktopNotifier(QObject* parent) : DesktopNotifier(parent) {}

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus, QObject* parent)
    : DesktopNotifier(parent), _bus(std::move(bus)) {}

bool FreedesktopNotifier::notify(const QString& title, const QString& body) {
    // A connection given to the constructor is used; otherwise the session bus is fetched on the
    // first notice and kept.
    if (!_bus) _bus = QDBusConnection::sessionBus();
    // Without a bus the call would try to start one and block the event loop.
    if (!_bus->isConnected()) {
        qCInfo(lcUi) << "No session bus: notice not shown:" << title;
        return false;
    }
    // QtDBus derives the signature from the C++ types, so the argument order and the quint32 and
    // qint32 casts are part of the call.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("varo-printer"));
    // -1: the server's own display time, as the user set it for every program.
    call << QStringLiteral("VARO Printer") << quint32(0) << QStringLiteral("printer") << title
         << body << QStringList() << hints << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(_bus->asyncCall(call), this);
    // The title is captured by value because the answer comes after notify has returned.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [title](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<quint32> reply = *w;
        if (reply.isError())
            qCInfo(lcUi) << "The desktop did not take the notice" << title << ":"
                         << reply.error().message();
        w->deleteLater();
    });
    return true;
}
