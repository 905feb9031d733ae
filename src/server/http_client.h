#pragma once
// The client of every authorized request: it adds the stored token, the language and the content
// types to the request, then sends it. The token goes to the origin of "BASE_URL" alone, a
// redirect off that origin is not followed, and an answer is bounded in size and, given a clock,
// in time.

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

#include <QCoroTask>

#include "core/failure.h"
#include "server/failed_exchange.h"
#include "server/token_helper.h"

class QNetworkAccessManager;
class QNetworkReply;
class SettingsStore;
class TimeSource;

struct HttpResponse {
    int statusCode = 0;
    QByteArray body;
    QByteArray contentType;  // the Content-Type header as received
    QByteArray date;         // the Date header as received: the server's clock at its answer
    // The request it answers, for reporting a failure.
    QByteArray method;
    QUrl url;
    qint64 elapsedMs = -1;
    // Asked of the origin of "BASE_URL": only then may a 401 mean the session was refused.
    bool sessionOrigin = true;

    // This exchange as a failure's report may tell it: no secrets, the body cut short. Inline, so
    // that what reads an answer needs nothing of the client itself.
    FailedExchange failedExchange() const {
        return ::failedExchange(method.isEmpty() ? QByteArray("GET") : method, url, statusCode,
                                body, elapsedMs, sessionOrigin);
    }
};

class HttpClient {
public:
    // No answer the agent expects comes near this: a report's PDF is some hundred kilobytes.
    static constexpr qint64 kBodyLimit = 32 * 1024 * 1024;
    // With a clock, an exchange gives up after this unless its caller sets its own limit.
    static constexpr std::chrono::seconds kTimeLimit{30};
    // Real time an answer still has once the clock says the limit has passed.
    static constexpr std::chrono::seconds kLateAnswerGrace{2};

    // Without `time` the client sets no time limit: the caller puts its own around send().
    HttpClient(QNetworkAccessManager* inner, TokenHelper tokenHelper, SettingsStore* settings,
               TimeSource* time = nullptr);

    // GETs the request's address. Throws Failure on a transport error (refused, unresolved,
    // aborted), a redirect to another origin, an answer over the body limit or one that does
    // not come within the time limit; any status is a response. Safe to destroy the client while
    // a request is out.
    QCoro::Task<HttpResponse> send(QNetworkRequest request);
    // Adds the five headers, replacing any of the same name; the token only when the request
    // goes to the origin of "BASE_URL".
    QCoro::Task<void> headersForRequest(QNetworkRequest& request);
    // Aborts the request in flight, if any: its send() then fails.
    void abort();

    // Needs the clock given at construction; zero or less: no limit.
    void setTimeLimit(std::chrono::milliseconds limit) { _timeLimit = limit; }
    void setBodyLimit(qint64 bytes) { _bodyLimit = bytes; }

private:
    QNetworkAccessManager* _inner;
    TokenHelper _tokenHelper;
    SettingsStore* _settings;
    QPointer<TimeSource> _time;
    std::chrono::milliseconds _timeLimit = kTimeLimit;
    qint64 _bodyLimit = kBodyLimit;
    std::shared_ptr<QPointer<QNetworkReply>> _inFlight;
};

// Scheme, host and port of an address, the port spelled out where the scheme implies it: what
// decides whether two addresses belong to the same server.
struct Origin {
    QString scheme;
    QString host;
    int port = -1;

    static std::optional<Origin> of(const QUrl& address);
    bool operator==(const Origin&) const = default;
};

// The origin of "BASE_URL", the one place the session's token may go; none when no usable
// address is configured.
std::optional<Origin> sessionOrigin();
// Whether `address` belongs to the origin of "BASE_URL".
bool isSessionOrigin(const QUrl& address);

// Waits until `reply` has ended and gives its answer, whatever the status; the reply is deleted
// later. Throws Failure on a transport error (refused, unresolved, aborted, TLS), carrying the
// exchange as far as it got.
QCoro::Task<HttpResponse> awaitResponse(QNetworkReply* reply);

// The language code sent with every request: "lang_code", or "ja" when it was never stored.
QCoro::Task<QString> getLocale(SettingsStore& settings);
