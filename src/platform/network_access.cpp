/*
 * Every request made through this manager passes createRequest, which adds the agent's name unless
 * the caller has set one, while the jar installed at construction refuses cookies in both
 * directions.
 */
#include "platform/network_access.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkRequest>
#include <QSysInfo>

namespace {

// Takes whatever a server sets and keeps none of it.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;

    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
    bool insertCookie(const QNetworkCookie&) override { return false; }
    bool updateCookie(const QNetworkCookie&) override { return false; }
};

}  // namespace

NetworkAccess::NetworkAccess(QObject* parent) : QNetworkAccessManager(parent) {
    // The manager takes ownership of the jar; without this call Qt's default jar would hold
    // cookies in memory and send them back.
    setCookieJar(new NoCookieJar(this));
}

QByteArray NetworkAccess::userAgent() {
    QString system = QSysInfo::prettyProductName();
    // Where Qt cannot name the system, kernel type and version stand in, giving something like
    // "linux 6.1.0".
    if (system.isEmpty() || system == QLatin1String("unknown"))
        system = QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion();
    return QByteArrayLiteral("VARO-Printer/" VARO_VERSION "." VARO_BUILD_NUMBER " (") +
           system.toUtf8() + ')';
}

QNetworkReply* NetworkAccess::createRequest(Operation operation, const QNetworkRequest& request,
                                            QIODevice* outgoingData) {
    // The request arrives const, so the header goes on a copy.
    QNetworkRequest named(request);
    // Without one Qt would send its own, which says nothing about who is asking.
    if (!named.hasRawHeader("User-Agent"))
        named.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    return QNetworkAccessManager::createRequest(operation, named, outgoingData);
}
