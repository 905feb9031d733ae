#pragma once
// The agent's one way onto the network, for the server and for error tracking alike: every
// request names the agent, and no cookie is ever kept, so nothing a server set during one
// session rides along with a later one (the server's protocol has no cookies).

#include <QByteArray>
#include <QNetworkAccessManager>

class NetworkAccess : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit NetworkAccess(QObject* parent = nullptr);

    // "VARO-Printer/<version> (<operating system name and version>)".
    static QByteArray userAgent();

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;
};
