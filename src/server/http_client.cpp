#include "server/http_client.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "core/async.h"
#include "core/failure.h"
#include "platform/settings_store.h"
#include "server/failed_exchange.h"

namespace {

// Takes the helper and the request by value and reference from a frame that outlives it, so
// nothing here points back into an HttpClient that may be gone by the time the token is read.
QCoro::Task<void> addHeaders(TokenHelper tokenHelper, SettingsStore* settings,
                             QNetworkRequest& request) {
    const std::optional<PersonalToken> token = co_await tokenHelper.retrieve();
    const QString locale = co_await getLocale(*settings);
    if (token) request.setRawHeader("Authorization", token->toString().toUtf8());
    request.setRawHeader("Content-Language", locale.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("ngrok-skip-browser-warning", "true");
}

// Below 200 Qt reports failures of the connection itself (refused, TLS, aborted, time-out,
// proxy); from 200 on the server did answer, only with a status that Qt counts as an error.
bool isTransportError(QNetworkReply::NetworkError error) {
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

QByteArray verbOf(const QNetworkReply& reply) {
    switch (reply.operation()) {
        case QNetworkAccessManager::HeadOperation:
            return "HEAD";
        case QNetworkAccessManager::GetOperation:
            return "GET";
        case QNetworkAccessManager::PutOperation:
            return "PUT";
        case QNetworkAccessManager::PostOperation:
            return "POST";
        case QNetworkAccessManager::DeleteOperation:
            return "DELETE";
        default:
            return reply.request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    }
}

}  // namespace

HttpClient::HttpClient(QNetworkAccessManager* inner, TokenHelper tokenHelper,
                       SettingsStore* settings)
    : _inner(inner),
      _tokenHelper(tokenHelper),
      _settings(settings),
      _inFlight(std::make_shared<QPointer<QNetworkReply>>()) {}

QCoro::Task<HttpResponse> HttpClient::send(QNetworkRequest request) {
    // Everything the request needs lives in this frame: the client may be dropped meanwhile.
    const QPointer<QNetworkAccessManager> inner = _inner;
    const TokenHelper tokenHelper = _tokenHelper;
    SettingsStore* const settings = _settings;
    const std::shared_ptr<QPointer<QNetworkReply>> inFlight = _inFlight;

    co_await addHeaders(tokenHelper, settings, request);
    if (!inner) throw Failure(QStringLiteral("The network access is gone"));
    QNetworkReply* reply = inner->get(request);
    *inFlight = reply;
    co_return co_await awaitResponse(reply);
}

QCoro::Task<void> HttpClient::headersForRequest(QNetworkRequest& request) {
    return addHeaders(_tokenHelper, _settings, request);
}

void HttpClient::abort() {
    if (QNetworkReply* reply = *_inFlight) reply->abort();
}

QCoro::Task<HttpResponse> awaitResponse(QNetworkReply* reply) {
    QElapsedTimer clock;  // started with the request, which was sent just before
    clock.start();
    QPointer<QNetworkReply> guard(reply);
    if (!reply->isFinished()) {
        // A reply deleted with its manager never says finished; waking on destroyed as well
        // keeps this frame from waiting forever.
        async::Latch latch;
        QObject::connect(reply, &QNetworkReply::finished, &latch, &async::Latch::fired);
        QObject::connect(reply, &QObject::destroyed, &latch, &async::Latch::fired);
        co_await qCoro(&latch, &async::Latch::fired);
    }
    if (!guard) throw Failure(QStringLiteral("The request was dropped before it ended"));
    guard->deleteLater();

    const QVariant status = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    HttpResponse response;
    response.statusCode = status.toInt();
    response.body = guard->readAll();
    response.contentType = guard->rawHeader("Content-Type");
    response.date = guard->rawHeader("Date");
    response.method = verbOf(*guard);
    response.url = guard->url();
    response.elapsedMs = clock.elapsed();
    if (isTransportError(guard->error()) || !status.isValid()) {
        throw Failure(guard->error() == QNetworkReply::NoError
                          ? QStringLiteral("The server gave no status line")
                          : guard->errorString(),
                      response.failedExchange());
    }
    co_return response;
}

QCoro::Task<QString> getLocale(SettingsStore& settings) {
    co_return settings.getString(SettingsKey::langCode).value_or(QStringLiteral("ja"));
}
