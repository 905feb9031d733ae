#include "platform/reachability.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <memory>

#include "core/async.h"

namespace {

struct Lookup {
    async::Latch latch;
    QHostInfo info;
    bool done = false;
};

// Tunnel drivers name their links this way on Linux and the BSDs; Windows reports its tunnel
// adapters with the virtual type instead.
ConnectionKind kindOf(const QNetworkInterface& link) {
    const QString name = link.name().toLower();
    for (const char* prefix : {"tun", "tap", "wg", "ppp", "ipsec"}) {
        if (name.startsWith(QLatin1String(prefix))) return ConnectionKind::vpn;
    }
    switch (link.type()) {
        case QNetworkInterface::Virtual:
            return ConnectionKind::vpn;
        case QNetworkInterface::Ethernet:
            return ConnectionKind::ethernet;
        case QNetworkInterface::Wifi:
            return ConnectionKind::wifi;
        case QNetworkInterface::Phonet:
        case QNetworkInterface::Ieee80216:
            return ConnectionKind::mobile;
        default:
            return ConnectionKind::other;
    }
}

}  // namespace

QCoro::Task<QList<QHostAddress>> SystemReachability::lookupHost(QString host) {
    // Shared with the callback: Qt may deliver the answer after this frame is gone.
    auto lookup = std::make_shared<Lookup>();
    QHostInfo::lookupHost(host, &lookup->latch, [lookup](const QHostInfo& info) {
        lookup->info = info;
        lookup->done = true;
        Q_EMIT lookup->latch.fired();
    });
    if (!lookup->done) co_await qCoro(&lookup->latch, &async::Latch::fired);
    if (lookup->info.error() != QHostInfo::NoError) {
        throw SocketFailure(
            QStringLiteral("Failed host lookup: '%1' (%2)").arg(host, lookup->info.errorString()));
    }
    co_return lookup->info.addresses();
}

QCoro::Task<QList<ConnectionKind>> SystemReachability::connectivity() {
    QList<ConnectionKind> kinds;
    for (const QNetworkInterface& link : QNetworkInterface::allInterfaces()) {
        const QNetworkInterface::InterfaceFlags flags = link.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        // Kinds, not links: two tunnels are still "only a VPN".
        const ConnectionKind kind = kindOf(link);
        if (!kinds.contains(kind)) kinds.append(kind);
    }
    if (kinds.isEmpty()) kinds.append(ConnectionKind::none);
    co_return kinds;
}
