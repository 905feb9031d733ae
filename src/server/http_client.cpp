#include "server/http_client.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "core/async.h"
#include "core/failure.h"
#include "core/time_source.h"
#include "platform/config.h"
#include "platform/settings_store.h"
#include "server/failed_exchange.h"

namespace {

// Takes the helper and the request by value and reference from a frame that outlives it, so
// nothing here points back into an HttpClient that may be gone by the time the token is read.
QCoro::Task<void> addHeaders(TokenHelper tokenHelper, SettingsStore* settings,
                             QNetworkRequest& request) {
    std::optional<PersonalToken> token;
    const bool toSession = isSessionOrigin(request.url());
    if (toSession) token = co_await tokenHelper.retrieve();
    const QString locale = co_await getLocale(*settings);
    if (token) request.setRawHeader("Authorization", token->toString().toUtf8());
    // Whatever the caller put there, no credential leaves for another host.
    if (!toSession) request.setRawHeader("Authorization", QByteArray());
    request.setRawHeader("Content-Language", locale.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("ngrok-skip-browser-warning", "true");
}

// What happened to a reply on its way that its own error cannot tell.
struct ReplyWatch {
    std::optional<QUrl> refusedRedirect;
    int redirectStatus = 0;
    bool overLimit = false;
};

QString originText(const std::optional<Origin>& origin) {
    if (!origin) return QStringLiteral("no configured server");
    return QStringLiteral("%1://%2:%3").arg(origin->scheme, origin->host).arg(origin->port);
}

void watchReply(QNetworkReply* reply, const std::shared_ptr<ReplyWatch>& watch, bool toSession,
                qint64 bodyLimit) {
    // Qt would follow a redirect with every header of the request, the token included: one
    // that leaves the session's origin ends the exchange instead.
    if (toSession) {
        QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, watch](const QUrl& to) {
            const QUrl target = reply->url().resolved(to);
            if (isSessionOrigin(target)) {
                Q_EMIT reply->redirectAllowed();
                return;
            }
            watch->refusedRedirect = target;
            watch->redirectStatus =
                reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            reply->abort();
        });
    }
    if (bodyLimit > 0) {
        const auto overLimit = [reply, watch] {
            if (watch->overLimit) return;
            watch->overLimit = true;
            reply->abort();
        };
        // A declared length says it before any of the body is read; a body without one is
        // stopped once it has grown past the limit.
        QObject::connect(
            reply, &QNetworkReply::metaDataChanged, reply, [reply, bodyLimit, overLimit] {
                const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                if (length.isValid() && length.toLongLong() > bodyLimit) overLimit();
            });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [bodyLimit, overLimit](qint64 received, qint64) {
                             if (received > bodyLimit) overLimit();
                         });
    }
}

QString overLimitText(const QUrl& asked, qint64 bodyLimit) {
    return QStringLiteral("The answer from %1 is larger than %2 bytes; it was not read")
        .arg(addressWithoutSecrets(asked))
        .arg(bodyLimit);
}

QCoro::Task<HttpResponse> awaitWatched(QNetworkReply* reply, std::shared_ptr<ReplyWatch> watch,
                                       bool toSession, qint64 bodyLimit) {
    const QUrl asked = reply->url();
    HttpResponse response;
    try {
        response = co_await awaitResponse(reply);
    } catch (const Failure& failure) {
        // A broken connection keeps its own failure, raised where it was seen: it carries no
        // status that could be taken for a refusal.
        if (!watch->refusedRedirect && !watch->overLimit) throw;
        FailedExchange exchange = failure.exchange().value_or(
            FailedExchange{"GET", addressWithoutSecrets(asked), 0, {}, -1, toSession});
        exchange.sessionOrigin = toSession;
        if (watch->overLimit) throw Failure(overLimitText(asked, bodyLimit), exchange);
        exchange.status = watch->redirectStatus;
        throw Failure(
            QStringLiteral("Redirect from %1 to %2 not followed: the token is sent to "
                           "%3 alone")
                .arg(addressWithoutSecrets(asked), addressWithoutSecrets(*watch->refusedRedirect),
                     originText(sessionOrigin())),
            exchange);
    }
    response.sessionOrigin = toSession;
    // An answer that came in one piece may be whole before anything could stop it.
    if (bodyLimit > 0 && response.body.size() > bodyLimit)
        throw Failure(overLimitText(asked, bodyLimit), response.failedExchange());
    co_return response;
}

int defaultPort(const QString& scheme) {
    if (scheme == QLatin1String("http")) return 80;
    if (scheme == QLatin1String("https")) return 443;
    return -1;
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
                       SettingsStore* settings, TimeSource* time)
    : _inner(inner),
      _tokenHelper(tokenHelper),
      _settings(settings),
      _time(time),
      _inFlight(std::make_shared<QPointer<QNetworkReply>>()) {}

QCoro::Task<HttpResponse> HttpClient::send(QNetworkRequest request) {
    // Everything the request needs lives in this frame: the client may be dropped meanwhile.
    const QPointer<QNetworkAccessManager> inner = _inner;
    const TokenHelper tokenHelper = _tokenHelper;
    SettingsStore* const settings = _settings;
    const std::shared_ptr<QPointer<QNetworkReply>> inFlight = _inFlight;
    const QPointer<TimeSource> time = _time;
    const std::chrono::milliseconds timeLimit = _timeLimit;
    const qint64 bodyLimit = _bodyLimit;

    co_await addHeaders(tokenHelper, settings, request);
    if (!inner) throw Failure(QStringLiteral("The network access is gone"));
    const bool toSession = isSessionOrigin(request.url());
    if (toSession) {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::UserVerifiedRedirectPolicy);
    }
    QNetworkReply* reply = inner->get(request);
    *inFlight = reply;
    const auto watch = std::make_shared<ReplyWatch>();
    watchReply(reply, watch, toSession, bodyLimit);
    if (!time || timeLimit <= std::chrono::milliseconds::zero())
        co_return co_await awaitWatched(reply, watch, toSession, bodyLimit);

    const QPointer<QNetworkReply> guard(reply);
    async::TimeLimited<HttpResponse> outcome = co_await async::withTimeoutOrOverrun(
        *time, awaitWatched(reply, watch, toSession, bodyLimit), timeLimit);
    if (outcome.value) co_return std::move(*outcome.value);
    // The clock may have jumped past the limit at once (a computer waking from sleep, a test
    // moving it by minutes): an answer already on its way gets a moment of real time to land.
    SystemTimeSource realTime;
    std::optional<HttpResponse> late =
        co_await async::withTimeout(realTime, outcome.overrun->result(), kLateAnswerGrace);
    if (late) co_return std::move(*late);
    // A server that took the request and says nothing holds one of the few connections Qt
    // keeps to its host: letting go of it keeps the next requests from queuing behind.
    if (guard) guard->abort();
    const qint64 limitMs = timeLimit.count();
    throw Failure(
        QStringLiteral("No answer from %1 within %2 seconds")
            .arg(addressWithoutSecrets(request.url()))
            .arg(double(limitMs) / 1000.0),
        FailedExchange{"GET", addressWithoutSecrets(request.url()), 0, {}, limitMs, toSession});
}

QCoro::Task<void> HttpClient::headersForRequest(QNetworkRequest& request) {
    return addHeaders(_tokenHelper, _settings, request);
}

void HttpClient::abort() {
    if (QNetworkReply* reply = *_inFlight) reply->abort();
}

std::optional<Origin> Origin::of(const QUrl& address) {
    if (!address.isValid() || address.scheme().isEmpty() || address.host().isEmpty())
        return std::nullopt;
    Origin origin;
    origin.scheme = address.scheme().toLower();
    origin.host = address.host().toLower();
    origin.port = address.port(defaultPort(origin.scheme));
    return origin;
}

std::optional<Origin> sessionOrigin() {
    if (!Config::isLoaded()) return std::nullopt;
    const std::optional<QString> base = Config::get(QStringLiteral("BASE_URL"));
    return base ? Origin::of(QUrl(*base)) : std::nullopt;
}

bool isSessionOrigin(const QUrl& address) {
    const std::optional<Origin> session = sessionOrigin();
    return session && Origin::of(address) == session;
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
