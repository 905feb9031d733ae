/*
 * Turns each request of a process into a reply and carries it through virtual time. createRequest
 * starts the time limit, _send takes one of the host's connections or queues the request,
 * SimNet::route picks the answer, and _deliver completes the reply or sends the next redirect hop
 * through _send again. A reply that ends, or a hop whose redirect is followed, gives its
 * connection to the next request in the queue. The answer is fixed when the request is sent; only
 * its arrival is delayed.
 */
#include "sim_network.h"

#include <QNetworkRequest>

namespace {

// Fills in 443 for https and 80 for any other scheme, so an https address with no port equals the
// same one with :443.
int defaultPort(const QUrl& url) {
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// The agent only gets and posts; anything else says its own verb.
QByteArray verbOf(QNetworkAccessManager::Operation operation, const QNetworkRequest& request) {
    if (operation == QNetworkAccessManager::GetOperation) return "GET";
    if (operation == QNetworkAccessManager::PostOperation) return "POST";
    const QByteArray custom = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    return custom.isEmpty() ? QByteArray("OTHER") : custom;
}

// As Qt's HTTP backend names the statuses it counts as errors.
QNetworkReply::NetworkError errorOfStatus(int status) {
    switch (status) {
        case 400:
        case 418:
            return QNetworkReply::ProtocolInvalidOperationError;
        case 401:
            return QNetworkReply::AuthenticationRequiredError;
        case 403:
            return QNetworkReply::ContentAccessDenied;
        case 404:
            return QNetworkReply::ContentNotFoundError;
        case 405:
            return QNetworkReply::ContentOperationNotPermittedError;
        case 407:
            return QNetworkReply::ProxyAuthenticationRequiredError;
        case 409:
            return QNetworkReply::ContentConflictError;
        case 410:
            return QNetworkReply::ContentGoneError;
        case 500:
            return QNetworkReply::InternalServerError;
        case 501:
            return QNetworkReply::OperationNotImplementedError;
        case 503:
            return QNetworkReply::ServiceUnavailableError;
        default:
            // Statuses without a case of their own fall by range: 502 is an unknown server error,
            // 422 an unknown content error, and anything below 400, redirects included, no error.
            if (status > 500) return QNetworkReply::UnknownServerError;
            if (status >= 400) return QNetworkReply::UnknownContentError;
            return QNetworkReply::NoError;
    }
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

SimNet::SimNet(SimServer& server, QUrl mirror, QUrl files)
    : _server(server), _mirror(std::move(mirror)), _files(std::move(files)) {}

bool SimNet::sameOrigin(const QUrl& a, const QUrl& b) const {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && defaultPort(a) == defaultPort(b);
}

SimAnswer SimNet::route(const SimRequest& request) {
    SimAnswer answer;
    if (down) {
        // A refused answer has no HTTP status to show: _deliver turns it into HostNotFoundError,
        // for a dead network and an unknown origin alike.
        answer.refused = true;
        answer.note = QStringLiteral("network down");
        return answer;
    }
    if (sameOrigin(request.url, _server.origin())) return _server.answer(request);
    if (sameOrigin(request.url, _mirror)) return _server.answer(request, true);
    if (sameOrigin(request.url, _files)) {
        // A store of files: no token needed, none checked.
        const QString path = request.url.path();
        // The id is the last path segment up to its first dot: /a/b/42.x.pdf gives 42, and a path
        // ending in a slash gives an empty id.
        const QString id = path.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
        if (const SimReport* report = _server.report(id)) {
            answer.body = SimServer::pdfOf(*report, QStringLiteral("digitacho"));
            answer.headers = {{"Content-Type", "application/pdf"}};
            answer.latencyMs = 200;
            answer.note = QStringLiteral("200 pdf %1 from the file store").arg(id);
            return answer;
        }
        answer.status = 404;
        answer.note = QStringLiteral("404");
        return answer;
    }
    answer.refused = true;
    answer.note = QStringLiteral("no such host");
    return answer;
}

SimNetwork::SimNetwork(SimNet& net, SimScheduler& scheduler, int owner)
    : _net(net), _scheduler(scheduler), _owner(owner) {}

QNetworkRequest::RedirectPolicy SimNetwork::_policyOf(const QNetworkRequest& request) const {
    const QVariant policy = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
    // An unset attribute must be told apart here, because toInt would turn it into 0, which is
    // ManualRedirectPolicy.
    if (policy.isValid()) return QNetworkRequest::RedirectPolicy(policy.toInt());
    return redirectPolicy();
}

QNetworkReply* SimNetwork::createRequest(Operation operation, const QNetworkRequest& request,
                                         QIODevice* outgoingData) {
    // What NetworkAccess adds to every request before it goes.
    QNetworkRequest named(request);
    if (!named.hasRawHeader("User-Agent"))
        named.setHeader(QNetworkRequest::UserAgentHeader, NetworkAccess::userAgent());
    auto* reply = new SimReply(this, operation, named, _scheduler);
    SimRequest sent;
    sent.method = verbOf(operation, named);
    sent.url = named.url();
    for (const QByteArray& name : named.rawHeaderList())
        sent.headers.append({name, named.rawHeader(name)});
    // Read in full now, so that queued and redirected hops carry the body without going back to
    // the device.
    if (outgoingData) sent.body = outgoingData->readAll();
    // A frozen process gets a reply with neither timer nor answer; it stays open unless it is
    // aborted.
    if (_frozen) return reply;
    // The request's own limit wins over the manager's, and without a positive one no timer is set.
    // The timer is not restarted later, so it spans the time in the queue and all redirect hops
    // together.
    const int limit = named.transferTimeout() > 0 ? named.transferTimeout() : transferTimeout();
    if (limit > 0) {
        const QPointer<SimReply> guard(reply);
        reply->timeLimit = _scheduler.after(limit, _owner, [guard] {
            if (!guard || guard->isFinished()) return;
            // This timer is firing now, so its key is forgotten before fail, which cancels
            // whatever key is still set.
            guard->timeLimit.reset();
            guard->fail(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
        });
    }
    _send(reply, sent, named.maximumRedirectsAllowed(), false);
    return reply;
}

namespace {
// Folds case and fills in the port, so two spellings of one origin share their six connections,
// while http and https on one host are counted apart.
QString hostKey(const QUrl& url) {
    return url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() +
           QLatin1Char(':') + QString::number(defaultPort(url));
}
}  // namespace

// Starts at most one waiting request, oldest first, since only one connection came free. Replies
// that were deleted or ended while queued are skipped; they held no connection.
void SimNetwork::_free(const QString& host) {
    _connections[host] = std::max(0, _connections.value(host) - 1);
    QList<Waiting>& queue = _waiting[host];
    while (!queue.isEmpty()) {
        Waiting next = queue.takeFirst();
        if (!next.reply || next.reply->isFinished()) continue;
        _send(next.reply, next.request, next.redirectsLeft, next.redirected);
        return;
    }
}

void SimNetwork::_send(SimReply* reply, SimRequest request, int redirectsLeft, bool redirected) {
    if (_frozen) return;
    const QString host = hostKey(request.url);
    if (_connections.value(host) >= kConnectionsPerHost) {
        // A queued reply has no release set, so if its time limit ends it here, it gives back no
        // connection that it never took.
        _waiting[host].append(Waiting{reply, request, redirectsLeft, redirected});
        return;
    }
    ++_connections[host];
    // Bound to this hop's host, so after a redirect elsewhere each host gets back its own
    // connection.
    reply->release = [this, host] { _free(host); };
    const SimAnswer answer = _net.route(request);
    // Called after route, so that the record holds the chosen answer, but before anything reaches
    // the reply.
    if (_net.onSent)
        _net.onSent(SimNet::Sent{_scheduler.now(), _owner, request.method, request.url,
                                 request.header("Authorization"), redirected, answer});
    // With no arrival scheduled, the reply keeps its connection until its time limit or an abort
    // ends it.
    if (answer.hang) return;
    const QPointer<SimReply> guard(reply);
    reply->arrival = _scheduler.after(answer.latencyMs, _owner, [this, guard, request, answer,
                                                                 redirectsLeft] {
        if (guard) guard->arrival.reset();
        _deliver(guard, request, answer, redirectsLeft);
    });
}

void SimNetwork::_deliver(QPointer<SimReply> reply, SimRequest request, SimAnswer answer,
                          int redirectsLeft) {
    if (!reply || reply->isFinished()) return;
    if (answer.refused) {
        reply->fail(QNetworkReply::HostNotFoundError,
                    QStringLiteral("Host %1 not found").arg(request.url.host()));
        return;
    }
    QByteArray location;
    for (const auto& [name, value] : answer.headers)
        if (name.compare("Location", Qt::CaseInsensitive) == 0) location = value;
    // A redirect status without a Location is handed over as a plain answer, and not as an error.
    if (!isRedirect(answer.status) || location.isEmpty()) {
        reply->deliver(answer, request.url);
        return;
    }
    // A relative Location is resolved against this hop's address, not the first one: at /a/b, "c"
    // leads to /a/c.
    const QUrl target = request.url.resolved(QUrl::fromEncoded(location));
    const QNetworkRequest::RedirectPolicy policy = _policyOf(reply->request());
    // The redirect is this hop's whole answer: its connection is free for the next request.
    if (policy != QNetworkRequest::ManualRedirectPolicy) reply->releaseConnection();
    if (policy == QNetworkRequest::ManualRedirectPolicy) {
        // Set before deliver, whose signals may make the caller read the target.
        reply->setTarget(target);
        reply->deliver(answer, request.url);
        return;
    }
    // Each followed hop uses up one: with 2 allowed, two redirects are followed and a third fails.
    if (redirectsLeft <= 0) {
        reply->fail(QNetworkReply::TooManyRedirectsError, QStringLiteral("Too many redirects"));
        return;
    }
    bool allowed = true;
    // The first policy refuses only the step from https down to http. The second compares with the
    // hop just answered, not with the address first asked for.
    if (policy == QNetworkRequest::NoLessSafeRedirectPolicy)
        allowed = !(request.url.scheme() == QLatin1String("https") &&
                    target.scheme() == QLatin1String("http"));
    else if (policy == QNetworkRequest::SameOriginRedirectPolicy)
        allowed = _net.sameOrigin(request.url, target);
    if (!allowed) {
        reply->fail(QNetworkReply::InsecureRedirectError,
                    QStringLiteral("Insecure redirect to %1").arg(target.toString()));
        return;
    }
    // Qt goes on with the same request, headers and all, at the new address.
    SimRequest next = request;
    next.url = target;
    // A POST answered with 302 goes on as a GET without a body, and a 303 does this to any method;
    // 307 and 308 keep both method and body.
    if (answer.status == 303 ||
        ((answer.status == 301 || answer.status == 302) && request.method == "POST")) {
        next.method = "GET";
        next.body.clear();
    }
    // The next hop waits for redirectAllowed. The handler is connected before redirected is
    // emitted, so permission given inside that signal's slot is not missed.
    if (policy == QNetworkRequest::UserVerifiedRedirectPolicy) {
        reply->setTarget(target);
        auto* connection = new QMetaObject::Connection;
        *connection = connect(reply, &QNetworkReply::redirectAllowed, this,
                              [this, reply, next, redirectsLeft, connection] {
                                  disconnect(*connection);
                                  delete connection;
                                  if (reply && !reply->isFinished())
                                      _send(reply, next, redirectsLeft - 1, true);
                              });
        Q_EMIT reply->redirected(target);
        return;
    }
    Q_EMIT reply->redirected(target);
    // A slot on redirected may have aborted or deleted the reply, so it is checked again.
    if (reply && !reply->isFinished()) _send(reply, next, redirectsLeft - 1, true);
}

SimReply::SimReply(QObject* parent, QNetworkAccessManager::Operation operation,
                   const QNetworkRequest& request, SimScheduler& scheduler)
    : QNetworkReply(parent), _scheduler(scheduler) {
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

// Both deliver and fail pass through here before the reply counts as finished. Releasing the
// connection may send a queued request at once; cancelling the keys keeps timers from firing for
// an ended reply.
void SimReply::_ended() {
    releaseConnection();
    if (timeLimit) _scheduler.cancel(*timeLimit);
    if (arrival) _scheduler.cancel(*arrival);
    timeLimit.reset();
    arrival.reset();
}

void SimReply::deliver(const SimAnswer& answer, const QUrl& finalUrl) {
    if (isFinished()) return;
    _ended();
    setUrl(finalUrl);
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, answer.status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QByteArray("Simulated"));
    for (const auto& [name, value] : answer.headers) setRawHeader(name, value);
    setHeader(QNetworkRequest::ContentLengthHeader, qint64(answer.body.size()));
    _content = answer.body;
    _offset = 0;
    const NetworkError error = errorOfStatus(answer.status);
    // An error status still delivers its headers and body; the error is set before the signals so
    // that their slots can read it.
    if (error != NoError)
        setError(error, QStringLiteral("Error transferring %1 - server replied: %2")
                            .arg(finalUrl.toString(), QString::number(answer.status)));
    Q_EMIT metaDataChanged();
    if (!_content.isEmpty()) Q_EMIT readyRead();
    setFinished(true);
    if (error != NoError) Q_EMIT errorOccurred(error);
    Q_EMIT finished();
}

void SimReply::fail(NetworkError error, const QString& text) {
    if (isFinished()) return;
    _ended();
    setError(error, text);
    setFinished(true);
    Q_EMIT errorOccurred(error);
    Q_EMIT finished();
}

// Gives the same error and text as the time limit, so the caller cannot tell the two apart by
// them.
void SimReply::abort() {
    if (isFinished()) return;
    fail(OperationCanceledError, QStringLiteral("Operation canceled"));
}

qint64 SimReply::bytesAvailable() const {
    // QIODevice may hold bytes of its own, such as ones put back by ungetChar, which _content does
    // not count.
    return (_content.size() - _offset) + QIODevice::bytesAvailable();
}

qint64 SimReply::readData(char* data, qint64 maxSize) {
    // With nothing left, 0 means that more may come, and -1 that the data has ended.
    if (_offset >= _content.size()) return isFinished() ? -1 : 0;
    const qint64 count = std::min<qint64>(maxSize, _content.size() - _offset);
    std::memcpy(data, _content.constData() + _offset, size_t(count));
    _offset += count;
    return count;
}
