#include "server/connectivity_checks.h"

#include "platform/config.h"
#include "platform/reachability.h"

namespace {

// Resolves `host` and tells whether the first answer is a usable address; a name that cannot be
// resolved is the SocketFailure the callers turn into "no network".
QCoro::Task<bool> resolves(Reachability& reachability, QString host) {
    const QList<QHostAddress> addresses = co_await reachability.lookupHost(host);
    co_return !addresses.isEmpty() && !addresses.first().toString().isEmpty();
}

QString configuredHost(const QString& key, const char* fallback) {
    return Config::value(key, QString::fromUtf8(fallback));
}

}  // namespace

QCoro::Task<bool> hasNetwork(Reachability& reachability) {
    const QString host = configuredHost(QStringLiteral("SERVICE_HOST"), kDefaultServiceHost);
    try {
        co_return co_await resolves(reachability, host);
    } catch (const SocketFailure&) {
        co_return false;
    }
}

QCoro::Task<bool> connectivityIsOnline(Reachability& reachability) {
    const QList<ConnectionKind> kinds = co_await reachability.connectivity();
    if (kinds.contains(ConnectionKind::none)) co_return false;
    // A tunnel alone carries nothing when the link beneath it is down.
    if (kinds.size() == 1 && kinds.first() == ConnectionKind::vpn) co_return false;
    co_return true;
}

QCoro::Task<bool> checkInternet(Reachability& reachability) {
    const QString host = configuredHost(QStringLiteral("PUBLIC_HOST"), kDefaultPublicHost);
    bool online = false;
    bool resolved = false;
    try {
        // The resolution is asked even when the connection kinds already say offline.
        online = co_await connectivityIsOnline(reachability);
        resolved = co_await resolves(reachability, host);
    } catch (const SocketFailure&) {
        co_return false;
    }
    co_return resolved&& online;
}
