#pragma once
// A stand-in for the error-tracking service on loopback: it takes every envelope that arrives,
// checks it against the protocol and keeps it for the test to look at.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

class QTcpServer;
class QTcpSocket;

class SentryReceiver : public QObject {
    Q_OBJECT
public:
    static constexpr auto publicKey = "publickey";
    static constexpr auto projectId = "42";

    struct ReceivedEnvelope {
        QJsonObject header;
        QList<QPair<QJsonObject, QJsonObject>> items;  // item header, payload
        QByteArray rawBody;
        QMap<QByteArray, QByteArray> httpHeaders;  // names in lower case
        QString path;
        QString method;
        int answeredStatus = 200;
        QStringList errors;  // every way the request broke the protocol; empty when it is sound
    };

    explicit SentryReceiver(QObject* parent = nullptr);
    ~SentryReceiver() override;

    quint16 port() const;
    QString dsn() const;  // "http://publickey@127.0.0.1:PORT/42"

    QList<ReceivedEnvelope> envelopes() const { return _envelopes; }
    QList<QJsonObject> events() const;  // the payloads of all event items, in arrival order
    QStringList errors() const;         // of all envelopes so far
    bool hasErrors() const { return !errors().isEmpty(); }

    // Answers the next envelope with this status, and Retry-After and X-Sentry-Rate-Limits when
    // given; later ones get 200.
    void setNextStatus(int status, QByteArray retryAfter = {}, QByteArray rateLimits = {});
    void clear() { _envelopes.clear(); }
    // Stops listening and drops every open connection, as a server that went away.
    void close();

Q_SIGNALS:
    void envelopeReceived();

private:
    void _accept();
    void _read(QTcpSocket* socket);
    void _answer(QTcpSocket* socket, ReceivedEnvelope envelope);

    QTcpServer* _server;
    QHash<QTcpSocket*, QByteArray> _buffers;
    QList<ReceivedEnvelope> _envelopes;
    int _nextStatus = 0;
    QByteArray _nextRetryAfter;
    QByteArray _nextRateLimits;
};
