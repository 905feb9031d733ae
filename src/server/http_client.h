#pragma once
// The client of every authorized request: it adds the stored token, the language and the content
// types to the request, then sends it. It adds no time limit of its own.

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <memory>

#include <QCoroTask>

#include "core/failure.h"
#include "server/failed_exchange.h"
#include "server/token_helper.h"

class QNetworkAccessManager;
class QNetworkReply;
class SettingsStore;

struct HttpResponse {
    int statusCode = 0;
    QByteArray body;
    QByteArray contentType;  // the Content-Type header as received
    QByteArray date;         // the Date header as received: the server's clock at its answer
    // The request it answers, for reporting a failure.
    QByteArray method;
    QUrl url;
    qint64 elapsedMs = -1;

    // This exchange as a failure's report may tell it: no secrets, the body cut short. Inline, so
    // that what reads an answer needs nothing of the client itself.
    FailedExchange failedExchange() const {
        return ::failedExchange(method.isEmpty() ? QByteArray("GET") : method, url, statusCode,
                                body, elapsedMs);
    }
};

class HttpClient {
public:
    HttpClient(QNetworkAccessManager* inner, TokenHelper tokenHelper, SettingsStore* settings);

    // GETs the request's address. Throws Failure on a transport error (refused, unresolved,
    // aborted); any status is a response. Safe to destroy the client while a request is out.
    QCoro::Task<HttpResponse> send(QNetworkRequest request);
    // Adds the five headers, replacing any of the same name.
    QCoro::Task<void> headersForRequest(QNetworkRequest& request);
    // Aborts the request in flight, if any: its send() then fails.
    void abort();

private:
    QNetworkAccessManager* _inner;
    TokenHelper _tokenHelper;
    SettingsStore* _settings;
    std::shared_ptr<QPointer<QNetworkReply>> _inFlight;
};

// Waits until `reply` has ended and gives its answer, whatever the status; the reply is deleted
// later. Throws Failure on a transport error (refused, unresolved, aborted, TLS), carrying the
// exchange as far as it got.
QCoro::Task<HttpResponse> awaitResponse(QNetworkReply* reply);

// The language code sent with every request: "lang_code", or "ja" when it was never stored.
QCoro::Task<QString> getLocale(SettingsStore& settings);
