/*
 * Shows notices through D-Bus calls that never wait for the answer. While it is unknown whether
 * the daemon reads markup, a notice first asks for its capabilities and is sent from the reply's
 * handler; once known, notices are sent directly. That answer, kept for the notifier's lifetime,
 * decides whether the body is escaped. A refusal by the daemon reaches only the log, since the
 * caller has long had its result by then.
 */
#include "platform/linux/freedesktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "core/console.h"
#include "core/log_categories.h"

std::unique_ptr<DesktopNotifier> createDesktopNotifier() {
    return std::make_unique<FreedesktopNotifier>();
}

FreedesktopNotifier::FreedesktopNotifier(QObject* parent) : DesktopNotifier(parent) {}

// A bus given here is used as it is: notify() turns to the session bus only while none is set.
FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus, QObject* parent)
    : DesktopNotifier(parent), _bus(std::move(bus)) {}

// False means there was no connected bus; true means only that a call was sent off, not that the
// notice was shown.
bool FreedesktopNotifier::notify(const QString& title, const QString& body) {
    if (!_bus) _bus = QDBusConnection::sessionBus();
    // Without a bus the call would try to start one and block the event loop.
    if (!_bus->isConnected()) {
        qCInfo(lcUi) << "No session bus: notice not shown:" << title;
        return false;
    }
    // Asks whether the answer is known, not what it is: a known "no markup" also sends at once.
    if (_bodyMarkup) {
        _send(title, body);
        return true;
    }
    // A daemon that reads markup would take a car number's "<" or "&" from the server as markup:
    // ask once what it reads before the first notice.
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
    // The notifier owns the watcher, so a notice still waiting for its answer is dropped when the
    // notifier is destroyed.
    auto* watcher = new QDBusPendingCallWatcher(_bus->asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, title, body](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<QStringList> capabilities = *w;
                // Several notices may ask before the first answer arrives; the first good answer
                // stands. After an error it stays unknown: this notice still goes out, unescaped,
                // and the next one asks again.
                if (!_bodyMarkup && !capabilities.isError())
                    _bodyMarkup = capabilities.value().contains(QStringLiteral("body-markup"));
                _send(title, body);
                w->deleteLater();
            });
    return true;
}

// Only the body is escaped, and only for a daemon known to read markup; another would show the
// escapes as text. The arguments must keep the order and exact integer types of Notify's
// signature. The 0 after the program's name makes this a new notice rather than a replacement.
void FreedesktopNotifier::_send(const QString& title, const QString& body) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("varo-printer"));
    // -1: the server's own display time, as the user set it for every program.
    call << QStringLiteral("VARO Printer") << quint32(0) << QStringLiteral("printer") << title
         << (_bodyMarkup.value_or(false) ? body.toHtmlEscaped() : body) << QStringList() << hints
         << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(_bus->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [title](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<quint32> reply = *w;
        if (reply.isError())
            qCInfo(lcUi) << "The desktop did not take the notice" << title << ":"
                         << reply.error().message();
        w->deleteLater();
    });
}
