// On Linux the credential store is the Secret Service on the session bus. Without a bus the
// keyring library would try to launch one and block the UI thread while it waits: Qt's own
// connection, which never does, is asked first.

#include <QDBusConnection>
#include <QDBusError>

#include "core/failure.h"
#include "platform/keyring_reachable.h"

void requireKeyringReachable() {
    if (!QDBusConnection::sessionBus().isConnected())
        throw Failure(QStringLiteral("The credential store cannot be reached: no session bus (%1)")
                          .arg(QDBusConnection::sessionBus().lastError().message()));
}
