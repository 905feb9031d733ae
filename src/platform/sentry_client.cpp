/*
 * Turns failures into Sentry events and posts them one at a time. capture builds the finished JSON
 * at once, queues it and calls _sendNext, which posts the front of the queue when no request is
 * under way; _finished then reads the server's limits through _holdBack and starts the next. While
 * a limit runs, events are dropped, not kept for later. User, tags and breadcrumbs are shared
 * state that each new event copies, and init resets all of it, so it has to come before the
 * setters.
 */
#include "platform/sentry_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QSysInfo>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/secret_filter.h"
#include "core/time_source.h"

namespace {

// Used when a 429 reply names no wait that can be read.
constexpr std::chrono::seconds defaultHoldBack{60};
// A server that accepts the connection and never answers must not stop the queue for good.
constexpr std::chrono::seconds requestTimeout{30};

QString rfc3339(const QDateTime& moment) {
    return moment.toUTC().toString(Qt::ISODateWithMs);
}

QJsonObject sdkObject() {
    return {{QStringLiteral("name"), SentryClient::sdkName()},
            {QStringLiteral("version"), SentryClient::sdkVersion()}};
}

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// What a UTF-16 unit costs in the compact JSON text, escapes included.
qsizetype jsonBytes(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x20) return 6;
    if (u == u'"' || u == u'\\') return 2;
    if (u < 0x80) return 1;
    // Each half of a surrogate pair counts 2, which gives the 4 bytes the whole character takes in
    // UTF-8.
    if (u < 0x800 || c.isSurrogate()) return 2;
    return 3;
}

// Cuts at least `bytes` bytes off the end and marks the cut.
QString shortened(const QString& text, qsizetype bytes) {
    const QString ellipsis = QStringLiteral("\u2026");
    qsizetype keep = text.size();
    // Starts at -3 because the ellipsis adds three bytes. To save 2 bytes of "abcdefgh", five
    // letters go and "abc" plus the ellipsis remains: 6 bytes instead of 8.
    for (qsizetype cut = -3; keep > 0 && cut < bytes; --keep) cut += jsonBytes(text.at(keep - 1));
    // A cut through a surrogate pair would leave half a character, so its first half goes too.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate()) --keep;
    // With nothing kept there is no ellipsis either: _eventPayload needs the empty text to see
    // that no more can be cut.
    return keep > 0 ? text.left(keep) + ellipsis : QString();
}

QString hexAddress(quintptr address) {
    return QStringLiteral("0x") + QString::number(address, 16);
}

QJsonObject exchangeObject(const FailedExchange& exchange) {
    QJsonObject object{{QStringLiteral("type"), QStringLiteral("exchange")},
                       {QStringLiteral("method"), QString::fromLatin1(exchange.method)},
                       {QStringLiteral("url"), exchange.address},
                       {QStringLiteral("status_code"), exchange.status}};
    if (!exchange.bodyExcerpt.isEmpty())
        object.insert(QStringLiteral("body"), QString::fromUtf8(exchange.bodyExcerpt));
    // A negative time is left out; 0 ms is still reported.
    if (exchange.elapsedMs >= 0) object.insert(QStringLiteral("elapsed_ms"), exchange.elapsedMs);
    return object;
}

}  // namespace

std::optional<SentryDsn> SentryDsn::parse(const QString& dsn) {
    const QString text = dsn.trimmed();
    if (text.isEmpty()) return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.hasQuery() || url.hasFragment()) return std::nullopt;

    SentryDsn result;
    result.scheme = url.scheme().toLower();
    if (result.scheme != QLatin1String("http") && result.scheme != QLatin1String("https")) {
        return std::nullopt;
    }
    result.publicKey = url.userName(QUrl::FullyDecoded);
    result.secretKey = url.password(QUrl::FullyDecoded);
    result.host = url.host(QUrl::FullyEncoded);
    // -1 stands for no port given, and envelopeUrl passes it on unchanged, so the scheme's default
    // applies.
    result.port = url.port(-1);
    if (result.publicKey.isEmpty() || result.host.isEmpty()) return std::nullopt;

    const QString path = url.path(QUrl::FullyEncoded);
    // The last segment is the project and the rest a prefix: "/base/42" gives project 42 under
    // "/base", and "/42" gives an empty prefix. A trailing slash leaves no project and is refused
    // below.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return std::nullopt;
    result.projectId = path.mid(slash + 1);
    result.path = path.left(slash);
    const bool numeric = std::all_of(result.projectId.cbegin(), result.projectId.cend(),
                                     [](QChar c) { return c >= u'0' && c <= u'9'; });
    // The empty check is needed as well, because all_of is true for an empty text.
    if (result.projectId.isEmpty() || !numeric) return std::nullopt;
    return result;
}

QUrl SentryDsn::envelopeUrl() const {
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    url.setPort(port);
    // The prefix "/base" and project 42 become "/base/api/42/envelope/". parse took the path still
    // encoded; setPath's default mode would encode its percent signs a second time, so the
    // tolerant mode is used.
    url.setPath(path + QStringLiteral("/api/") + projectId + QStringLiteral("/envelope/"),
                QUrl::TolerantMode);
    return url;
}

SentryClient::SentryClient(QNetworkAccessManager* network, TimeSource* time, QObject* parent)
    : QObject(parent), _network(network), _time(time) {}

SentryClient::~SentryClient() {
    _abortInFlight();
}

void SentryClient::init(const SentryOptions& options) {
    // The running request goes first, so its reply cannot arrive among the new settings. Waiting
    // events are cleared without an envelopeDropped signal.
    _abortInFlight();
    _queue.clear();
    _breadcrumbs.clear();
    _user.reset();
    _heldBackUntil = {};
    _options = options;
    // Empty when the DSN is blank or cannot be read.
    _dsn = SentryDsn::parse(options.dsn);
    _tags.clear();
    _tags.insert(QStringLiteral("platform"), QSysInfo::kernelType());
}

std::optional<QString> SentryClient::captureException(const QString& type, const QString& value,
                                                      const StackTrace& trace) {
    SentryException exception;
    exception.type = type;
    exception.value = value;
    exception.trace = trace;
    return capture(exception);
}

std::optional<QString> SentryClient::capture(const SentryException& exception) {
    // Only a disabled client returns no id. A dropped event still returns its own, the same one
    // envelopeDropped carries.
    if (!isEnabled()) return std::nullopt;
    const QString eventId = QUuid::createUuid().toString(QUuid::Id128);
    if (_isHeldBack()) {
        Q_EMIT envelopeDropped(eventId);
        return eventId;
    }
    // Built now and not when it is sent, so the event shows the user, tags and breadcrumbs as they
    // were at the failure.
    QByteArray payload = _eventPayload(eventId, exception);
    if (payload.isEmpty()) {
        Q_EMIT envelopeDropped(eventId);
        return eventId;
    }
    // The newest failures say the most about the present state: the oldest waiting one goes.
    while ((pendingEnvelopes() >= maxPendingEnvelopes ||
            pendingBytes() + payload.size() > maxPendingBytes) &&
           !_queue.empty()) {
        // The id is copied and the entry removed before the signal, since a slot may capture again
        // and change the queue. Once the queue is empty the loop ends, and the new event is queued
        // whatever its size.
        const QString dropped = _queue.front().eventId;
        _queue.pop_front();
        Q_EMIT envelopeDropped(dropped);
    }
    _queue.push_back({eventId, std::move(payload)});
    _sendNext();
    return eventId;
}

qsizetype SentryClient::pendingBytes() const {
    qsizetype bytes = 0;
    // The event being sent is not counted, as _sendNext has already taken it out of the queue.
    for (const PendingEvent& event : _queue) bytes += event.payload.size();
    return bytes;
}

void SentryClient::addBreadcrumb(const QString& message) {
    if (!isEnabled()) return;
    // Filtered on entry, so _eventPayload can write the messages as they are.
    _breadcrumbs.append({_nowUtc(), textWithoutSecrets(message)});
    if (_breadcrumbs.size() > maxBreadcrumbs) {
        _breadcrumbs.remove(0, _breadcrumbs.size() - maxBreadcrumbs);
    }
}

void SentryClient::setTag(const QString& key, const QString& value) {
    if (!isEnabled()) return;
    // An empty value takes the tag away instead of sending it blank.
    if (value.isEmpty())
        _tags.remove(key);
    else
        _tags.insert(key, value);
}

void SentryClient::setUser(const QString& id, const QString& username) {
    if (!isEnabled()) return;
    // Only two empty values clear the user; with one of them given, the other is sent as an empty
    // text.
    if (id.isEmpty() && username.isEmpty()) {
        _user.reset();
    } else {
        _user = qMakePair(id, username);
    }
}

QDateTime SentryClient::_nowUtc() const {
    return _time ? _time->now().toUTC() : QDateTime::currentDateTimeUtc();
}

bool SentryClient::_isHeldBack() const {
    // An invalid time means no limit has been set. At the very moment it names, sending is allowed
    // again.
    return _heldBackUntil.isValid() && _nowUtc() < _heldBackUntil;
}

QByteArray SentryClient::_eventPayload(const QString& eventId,
                                       const SentryException& exception) const {
    // A failure that brings its own time keeps it, however much later it is reported.
    const QDateTime at = exception.timestamp.isValid() ? exception.timestamp : _nowUtc();
    QJsonObject event{
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("timestamp"), rfc3339(at)},
        {QStringLiteral("platform"), QStringLiteral("native")},
        {QStringLiteral("level"), exception.level},
        {QStringLiteral("sdk"), sdkObject()},
    };
    if (!_options.release.isEmpty()) event.insert(QStringLiteral("release"), _options.release);
    if (_options.environment) event.insert(QStringLiteral("environment"), *_options.environment);
    if (_user) {
        event.insert(QStringLiteral("user"),
                     QJsonObject{{QStringLiteral("id"), _user->first},
                                 {QStringLiteral("username"), _user->second}});
    }
    QJsonObject tags;
    for (auto it = _tags.cbegin(); it != _tags.cend(); ++it) tags.insert(it.key(), it.value());
    if (!tags.isEmpty()) event.insert(QStringLiteral("tags"), tags);
    if (exception.exchange) {
        event.insert(
            QStringLiteral("contexts"),
            QJsonObject{{QStringLiteral("exchange"), exchangeObject(*exception.exchange)}});
    }

    // Frame addresses are matched against the images the exception brings, and only without them
    // against those loaded now.
    const QList<LoadedImage> images = exception.images ? *exception.images : loadedImages();
    const QList<StackFrame>& frames = exception.trace.frames();
    // Holds pointers into images, which therefore must not change before the last lookup below.
    QSet<const LoadedImage*> framed;
    for (const StackFrame& frame : frames)
        if (const LoadedImage* image = imageAt(images, frame.address)) framed.insert(image);

    QJsonObject mechanism;
    if (!exception.mechanism.isEmpty()) {
        mechanism = {{QStringLiteral("type"), exception.mechanism},
                     {QStringLiteral("handled"), exception.handled}};
        // The signal is part of the mechanism, so it is not reported when the mechanism has no
        // type.
        if (exception.signal) {
            mechanism.insert(QStringLiteral("meta"),
                             QJsonObject{{QStringLiteral("signal"),
                                          QJsonObject{{QStringLiteral("number"), *exception.signal},
                                                      {QStringLiteral("name"), exception.type}}}});
        }
    }

    // These two counts say how many entries, taken from the end of each list, the next attempt
    // includes. The lists themselves stay whole.
    qsizetype breadcrumbCount = _breadcrumbs.size();
    qsizetype frameCount = frames.size();
    // A failure's text may quote a report address as the server wrote it, signed query and all.
    QString text = textWithoutSecrets(exception.value);
    // Over the size limit the oldest breadcrumbs go first, then the outermost frames, and only
    // then the end of the failure's text.
    for (;;) {
        QJsonArray frameValues;
        for (qsizetype i = frames.size() - frameCount; i < frames.size(); ++i) {
            const StackFrame& frame = frames.at(i);
            QJsonObject object{{QStringLiteral("instruction_addr"), hexAddress(frame.address)}};
            if (!frame.function.isEmpty())
                object.insert(QStringLiteral("function"), frame.function);
            const LoadedImage* image = imageAt(images, frame.address);
            if (image) {
                object.insert(QStringLiteral("package"), image->codeFile);
                object.insert(QStringLiteral("image_addr"), hexAddress(image->address));
            } else if (!frame.module.isEmpty()) {
                object.insert(QStringLiteral("package"), frame.module);
            }
            // Our own code is the program; Qt, glib and the C library are shared libraries.
            object.insert(QStringLiteral("in_app"), image != nullptr && image->isProgram);
            frameValues.append(object);
        }
        QJsonObject value{{QStringLiteral("type"), exception.type},
                          {QStringLiteral("value"), text}};
        if (!frameValues.isEmpty()) {
            value.insert(QStringLiteral("stacktrace"),
                         QJsonObject{{QStringLiteral("frames"), frameValues}});
        }
        if (!mechanism.isEmpty()) value.insert(QStringLiteral("mechanism"), mechanism);
        if (exception.threadId) value.insert(QStringLiteral("thread_id"), *exception.threadId);
        // insert replaces the value of the attempt before, so the event can be reused from one
        // turn to the next.
        event.insert(QStringLiteral("exception"),
                     QJsonObject{{QStringLiteral("values"), QJsonArray{value}}});

        QJsonArray imageValues;
        for (const LoadedImage& image : images) {
            if (image.buildId.isEmpty()) continue;
            // Only the images a frame points into: they are all a server needs to resolve the
            // frames, and a process maps a hundred others.
            if (framed.contains(&image)) imageValues.append(sentryDebugImage(image));
        }
        if (!imageValues.isEmpty()) {
            event.insert(QStringLiteral("debug_meta"),
                         QJsonObject{{QStringLiteral("images"), imageValues}});
        }

        QJsonArray crumbs;
        for (qsizetype i = _breadcrumbs.size() - breadcrumbCount; i < _breadcrumbs.size(); ++i) {
            const Breadcrumb& crumb = _breadcrumbs.at(i);
            crumbs.append(QJsonObject{{QStringLiteral("timestamp"), rfc3339(crumb.timestamp)},
                                      {QStringLiteral("message"), crumb.message},
                                      {QStringLiteral("category"), QStringLiteral("default")},
                                      {QStringLiteral("level"), QStringLiteral("info")}});
        }
        // Written even when the list is empty: otherwise the longer list of an earlier attempt
        // would stay in the event.
        event.insert(QStringLiteral("breadcrumbs"),
                     QJsonObject{{QStringLiteral("values"), crumbs}});

        QByteArray payload = compact(event);
        if (payload.size() <= maxEventBytes) return payload;
        if (breadcrumbCount > 0) {
            // Halving keeps the number of rebuilds small: 20 breadcrumbs become 10, 5, 2, 1 and 0.
            // Frames are touched only after that, and are halved in the same way.
            breadcrumbCount /= 2;
        } else if (frameCount > 0) {
            frameCount /= 2;
        } else if (!text.isEmpty()) {
            // Cuts by the excess of this attempt, and the size is then measured again. Each
            // further cut takes the earlier ellipsis and at least one more character, so the loop
            // comes to an end.
            text = shortened(text, payload.size() - maxEventBytes);
        } else {
            // Even without breadcrumbs, frames and text the event is too large. capture takes the
            // empty payload as a sign to drop it.
            return {};
        }
    }
}

QByteArray SentryClient::_envelope(const PendingEvent& event) const {
    // sent_at is the time of sending, while the event inside keeps the time of the failure; the
    // two differ by the wait in the queue.
    const QJsonObject header{{QStringLiteral("event_id"), event.eventId},
                             {QStringLiteral("sent_at"), rfc3339(_nowUtc())},
                             {QStringLiteral("dsn"), _options.dsn.trimmed()},
                             {QStringLiteral("sdk"), sdkObject()}};
    const QJsonObject itemHeader{{QStringLiteral("type"), QStringLiteral("event")},
                                 {QStringLiteral("length"), event.payload.size()}};
    // Three parts, each on its own line. Compact JSON contains no raw line breaks, so these two
    // are the only ones, and the length counts exactly the bytes of the payload.
    return compact(header) + '\n' + compact(itemHeader) + '\n' + event.payload;
}

void SentryClient::_sendNext() {
    if (!isEnabled()) return;
    // Checked on every turn: a slot on envelopeDropped may capture and start a send itself.
    while (!_inFlight && !_queue.empty()) {
        // Taken out of the queue before any signal or request, so a nested call cannot send the
        // same event twice.
        PendingEvent event = std::move(_queue.front());
        _queue.pop_front();
        // Asked again here because a reply may have set a limit after this event was queued. The
        // loop then drops the whole queue, one event per turn.
        if (_isHeldBack()) {
            Q_EMIT envelopeDropped(event.eventId);
            continue;
        }
        QNetworkRequest request(_dsn->envelopeUrl());
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-sentry-envelope"));
        QString auth = QStringLiteral("Sentry sentry_version=7, sentry_client=%1/%2, sentry_key=%3")
                           .arg(sdkName(), sdkVersion(), _dsn->publicKey);
        if (!_dsn->secretKey.isEmpty())
            auth += QStringLiteral(", sentry_secret=") + _dsn->secretKey;
        request.setRawHeader(QByteArrayLiteral("X-Sentry-Auth"), auth.toUtf8());
        // Qt wants milliseconds: 30 s become 30000. On expiry the request is aborted and still
        // reports finished, which lets _finished go on with the queue.
        request.setTransferTimeout(int(std::chrono::milliseconds(requestTimeout).count()));

        QNetworkReply* reply = _network->post(request, _envelope(event));
        // Ends the loop; the next event waits for _finished.
        _inFlight = reply;
        // The id is copied into the lambda, because the event itself is gone when this turn ends.
        connect(reply, &QNetworkReply::finished, this,
                [this, reply, eventId = event.eventId] { _finished(reply, eventId); });
    }
}

void SentryClient::_finished(QNetworkReply* reply, const QString& eventId) {
    // Freed before the signal and _sendNext, which would otherwise still see a request under way.
    if (_inFlight == reply) _inFlight = nullptr;
    // 0 when no HTTP answer came, as after a timeout. envelopeSent is emitted then too, and the
    // event is not tried again.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Must run before _sendNext, so that a limit in this reply already applies to the events
    // waiting.
    _holdBack(reply);
    reply->deleteLater();
    Q_EMIT envelopeSent(eventId, status);
    _sendNext();
}

void SentryClient::_holdBack(QNetworkReply* reply) {
    const QDateTime now = _nowUtc();
    std::optional<qint64> seconds;

    // The detailed header wins over Retry-After; only limits that cover error events count.
    const QByteArray limits = reply->rawHeader(QByteArrayLiteral("X-Sentry-Rate-Limits"));
    if (!limits.trimmed().isEmpty()) {
        // Each entry reads seconds, categories, then fields not used here. From
        // "30:error;session:org, 90::org, 600:session:org" the first two count, as no category
        // means all of them, and the third does not: the longest that counts, 90 s, is taken.
        for (const QByteArray& quota : limits.split(',')) {
            const QList<QByteArray> fields = quota.trimmed().split(':');
            bool ok = false;
            const double after = fields.value(0).trimmed().toDouble(&ok);
            if (!ok) continue;
            const QList<QByteArray> categories = fields.value(1).split(';');
            const bool coversErrors =
                fields.value(1).trimmed().isEmpty() ||
                std::any_of(categories.cbegin(), categories.cend(),
                            [](const QByteArray& c) { return c.trimmed() == "error"; });
            if (coversErrors) seconds = std::max(seconds.value_or(0), qint64(std::ceil(after)));
        }
    } else if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 429) {
        const QByteArray retryAfter = reply->rawHeader(QByteArrayLiteral("Retry-After")).trimmed();
        bool ok = false;
        // Tried as a number of seconds first, with fractions rounded up: 1.5 waits 2 s.
        const double after = retryAfter.toDouble(&ok);
        if (ok) {
            seconds = qint64(std::ceil(after));
        } else {
            // An HTTP date ends in "GMT", which Qt's RFC 2822 reading does not take.
            QString date = QString::fromLatin1(retryAfter);
            // Only the three letters go and the space before them stays, so "10:00:00 GMT" becomes
            // "10:00:00 +0000".
            if (date.endsWith(QLatin1String(" GMT")))
                date = date.chopped(3) + QLatin1String("+0000");
            const QDateTime until = QDateTime::fromString(date, Qt::RFC2822Date);
            // A date already past gives a negative number, which the check below ignores.
            seconds = until.isValid() ? now.secsTo(until)
                                      : qint64(std::chrono::seconds(defaultHoldBack).count());
        }
    }
    if (seconds && *seconds > 0) {
        const QDateTime until = now.addSecs(*seconds);
        // A limit is only ever extended: with 90 s still to run, a reply asking for 30 s changes
        // nothing.
        if (!_heldBackUntil.isValid() || until > _heldBackUntil) _heldBackUntil = until;
    }
}

void SentryClient::_abortInFlight() {
    if (!_inFlight) return;
    QNetworkReply* reply = _inFlight;
    _inFlight = nullptr;
    // abort() emits finished at once. Still connected, it would run _finished, which reports the
    // event as sent and posts the next one in the middle of init or the destructor.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}
