/*
 * Plays the error-tracking service over plain HTTP on loopback and records what a client sends.
 * Bytes gather in one buffer per socket until a whole request is there; it is then checked as an
 * HTTP request, split into envelope header and items, answered, stored and announced by
 * envelopeReceived. Breaches of the protocol are collected as texts in the envelope and do not
 * change the answer: its status comes from setNextStatus alone, or is 200. Everything runs on the
 * event loop, so the test must keep that loop turning for requests to be read.
 */
#include "sentry_receiver.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <optional>
#include <utility>

namespace {

// Adds one message to errors on failure, naming the part with `what`; valid JSON that is not an
// object, such as an array, fails too.
std::optional<QJsonObject> parseObject(const QByteArray& text, const QString& what,
                                       QStringList& errors) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        errors.append(QStringLiteral("%1 is no JSON object: %2").arg(what, error.errorString()));
        return std::nullopt;
    }
    return document.object();
}

bool isEventId(const QJsonValue& value) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return value.isString() && pattern.match(value.toString()).hasMatch();
}

// The Z is demanded separately because the ISO parser also accepts times with an offset or with no
// zone. A missing or non-string value reads as empty text and fails.
bool isUtcTimestamp(const QJsonValue& value) {
    const QString text = value.toString();
    return text.endsWith(QLatin1Char('Z')) &&
           QDateTime::fromString(text, Qt::ISODateWithMs).isValid();
}

// Splits the body into envelope header and items exactly as the service does: an item's length,
// when given, is a count of bytes, and what follows the payload must be "\n" or the end.
void parseBody(SentryReceiver::ReceivedEnvelope& envelope, const QString& dsn) {
    QStringList& errors = envelope.errors;
    const QByteArray& body = envelope.rawBody;
    // JSON text escapes a carriage return inside strings, so a raw one can only come from line
    // endings written as "\r\n".
    if (body.contains('\r')) errors.append(QStringLiteral("body holds \\r"));

    qsizetype end = body.indexOf('\n');
    if (end < 0) end = body.size();
    // A header that cannot be read stays an empty object, so the checks below add their own errors
    // as well, and the items are still parsed.
    if (auto header = parseObject(body.left(end), QStringLiteral("envelope header"), errors)) {
        envelope.header = *header;
    }
    const QJsonObject& header = envelope.header;
    if (!isEventId(header.value(QLatin1String("event_id")))) {
        errors.append(QStringLiteral("envelope event_id is not 32 lowercase hex digits"));
    }
    if (!isUtcTimestamp(header.value(QLatin1String("sent_at")))) {
        errors.append(QStringLiteral("sent_at is not an RFC 3339 UTC time"));
    }
    if (header.value(QLatin1String("dsn")).toString() != dsn) {
        errors.append(QStringLiteral("envelope dsn is not the project address"));
    }
    const QJsonObject sdk = header.value(QLatin1String("sdk")).toObject();
    if (sdk.value(QLatin1String("name")).toString().isEmpty() ||
        sdk.value(QLatin1String("version")).toString().isEmpty()) {
        errors.append(QStringLiteral("envelope sdk lacks name or version"));
    }

    // If the body has no newline, pos lands past its end, the loop is skipped and the envelope is
    // reported as having no items.
    qsizetype pos = end + 1;
    while (pos < body.size()) {
        end = body.indexOf('\n', pos);
        if (end < 0) {
            errors.append(QStringLiteral("item header without payload"));
            return;
        }
        const auto itemHeader =
            parseObject(body.mid(pos, end - pos), QStringLiteral("item header"), errors);
        if (!itemHeader) return;
        pos = end + 1;
        QByteArray payload;
        const QJsonValue length = itemHeader->value(QLatin1String("length"));
        // Without a length the payload runs to the next newline or the end of the body, so it
        // cannot contain a raw newline itself.
        if (length.isUndefined()) {
            end = body.indexOf('\n', pos);
            if (end < 0) end = body.size();
            payload = body.mid(pos, end - pos);
            pos = end + 1;
        } else {
            // toInteger gives -1 for text and for fractions such as 2.5, so these are refused
            // together with negative counts.
            const qint64 bytes = length.toInteger(-1);
            if (!length.isDouble() || bytes < 0) {
                errors.append(QStringLiteral("item length is not a byte count"));
                return;
            }
            if (pos + bytes > body.size()) {
                errors.append(QStringLiteral("item length %1 runs past the body (%2 bytes left)")
                                  .arg(bytes)
                                  .arg(body.size() - pos));
                return;
            }
            payload = body.mid(pos, bytes);
            pos += bytes;
            // The byte after the payload shows whether the length was counted in bytes. For the
            // payload {"a":"é"} a count of characters gives 9, but UTF-8 takes 10 bytes, so the
            // byte found here is the closing brace and the mismatch is reported. Parsing stops,
            // since the start of the next item is no longer known.
            if (pos < body.size() && body.at(pos) != '\n') {
                errors.append(
                    QStringLiteral("item length %1 is not the payload's byte size").arg(bytes));
                return;
            }
            ++pos;
        }
        const auto item = parseObject(payload, QStringLiteral("item payload"), errors);
        if (!item) return;
        // Only event items are compared with the envelope's id; items of other types are kept
        // without this check.
        if (itemHeader->value(QLatin1String("type")).toString() == QLatin1String("event") &&
            item->value(QLatin1String("event_id")) != header.value(QLatin1String("event_id"))) {
            errors.append(QStringLiteral("event_id of the event differs from the envelope's"));
        }
        envelope.items.append({*itemHeader, *item});
    }
    if (envelope.items.isEmpty()) errors.append(QStringLiteral("envelope without items"));
}

void checkRequest(SentryReceiver::ReceivedEnvelope& envelope) {
    QStringList& errors = envelope.errors;
    if (envelope.method != QLatin1String("POST")) {
        errors.append(QStringLiteral("method %1 instead of POST").arg(envelope.method));
    }
    const QString path =
        QStringLiteral("/api/%1/envelope/").arg(QLatin1String(SentryReceiver::projectId));
    if (envelope.path != path) {
        errors.append(QStringLiteral("path %1 instead of %2").arg(envelope.path, path));
    }
    // Header names were lowercased when the request was read, so lookups must use lower case. The
    // value is compared whole: an added charset parameter counts as wrong.
    if (envelope.httpHeaders.value("content-type") != "application/x-sentry-envelope") {
        errors.append(QStringLiteral("wrong Content-Type"));
    }
    const QByteArray auth = envelope.httpHeaders.value("x-sentry-auth");
    static const QRegularExpression client(QStringLiteral("sentry_client=[^,/\\s]+/[^,\\s]+"));
    if (!auth.startsWith("Sentry ") || !auth.contains("sentry_version=7") ||
        !auth.contains(QByteArray("sentry_key=") + SentryReceiver::publicKey) ||
        !client.match(QString::fromUtf8(auth)).hasMatch()) {
        errors.append(QStringLiteral("X-Sentry-Auth is wrong: %1").arg(QString::fromUtf8(auth)));
    }
}

QByteArray reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 413:
            return "Content Too Large";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

SentryReceiver::SentryReceiver(QObject* parent) : QObject(parent), _server(new QTcpServer(this)) {
    connect(_server, &QTcpServer::newConnection, this, &SentryReceiver::_accept);
    // Port 0 lets the system choose a free port, so several receivers can run at the same time.
    if (!_server->listen(QHostAddress::LocalHost, 0)) {
        qWarning("SentryReceiver cannot listen: %s", qPrintable(_server->errorString()));
    }
}

SentryReceiver::~SentryReceiver() {
    // Drops the sockets while _buffers still exists, before the base class deletes the server.
    close();
}

// Gives 0 when the server is not listening, so take the dsn before calling close.
quint16 SentryReceiver::port() const {
    return _server->serverPort();
}

QString SentryReceiver::dsn() const {
    return QStringLiteral("http://%1@127.0.0.1:%2/%3")
        .arg(QLatin1String(publicKey))
        .arg(port())
        .arg(QLatin1String(projectId));
}

QList<QJsonObject> SentryReceiver::events() const {
    QList<QJsonObject> result;
    // Envelopes that broke the protocol count too, as long as their event payload could be parsed.
    for (const ReceivedEnvelope& envelope : _envelopes) {
        for (const auto& [itemHeader, payload] : envelope.items) {
            if (itemHeader.value(QLatin1String("type")).toString() == QLatin1String("event")) {
                result.append(payload);
            }
        }
    }
    return result;
}

QStringList SentryReceiver::errors() const {
    QStringList result;
    for (const ReceivedEnvelope& envelope : _envelopes) result += envelope.errors;
    return result;
}

void SentryReceiver::setNextStatus(int status, QByteArray retryAfter, QByteArray rateLimits) {
    _nextStatus = status;
    _nextRetryAfter = std::move(retryAfter);
    _nextRateLimits = std::move(rateLimits);
}

void SentryReceiver::close() {
    _server->close();
    const QList<QTcpSocket*> sockets = _buffers.keys();
    _buffers.clear();
    for (QTcpSocket* socket : sockets) {
        // abort emits disconnected, whose handler would touch _buffers and schedule the deletion
        // too, so the connections go first. Deletion is deferred because close may be called from
        // a slot of envelopeReceived, while _read is still working on this very socket.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void SentryReceiver::_accept() {
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
        _buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            _buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void SentryReceiver::_read(QTcpSocket* socket) {
    auto buffer = _buffers.find(socket);
    if (buffer == _buffers.end()) return;
    buffer->append(socket->readAll());
    // A kept-alive connection may carry several requests one after another.
    for (;;) {
        const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
        if (headEnd < 0) return;
        // Splitting at "\n" leaves a "\r" on the lines, which the trimming below takes off.
        const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
        ReceivedEnvelope envelope;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        envelope.method = QString::fromLatin1(requestLine.value(0));
        envelope.path = QString::fromUtf8(requestLine.value(1));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0) continue;
            envelope.httpHeaders.insert(lines[i].left(colon).trimmed().toLower(),
                                        lines[i].mid(colon + 1).trimmed());
        }
        bool ok = false;
        const qsizetype length = envelope.httpHeaders.value("content-length").toLongLong(&ok);
        if (!ok) envelope.errors.append(QStringLiteral("request without Content-Length"));
        const qsizetype bodyStart = headEnd + 4;
        // Nothing has been removed from the buffer yet, so the next readyRead parses the same head
        // again with more data behind it. With the blank line found at 120 and a length of 300,
        // the body starts at 124 and the request is complete at 424 bytes.
        if (ok && buffer->size() < bodyStart + length) return;
        // Without a readable length the end of the body is unknown, so everything received so far
        // is taken as the body.
        envelope.rawBody = ok ? buffer->mid(bodyStart, length) : buffer->mid(bodyStart);
        // What remains is the start of the next request on this connection, which the loop then
        // tries.
        buffer->remove(0, bodyStart + envelope.rawBody.size());
        checkRequest(envelope);
        parseBody(envelope, dsn());
        _answer(socket, std::move(envelope));
        buffer = _buffers.find(socket);  // a slot may have closed the receiver
        if (buffer == _buffers.end()) return;
    }
}

void SentryReceiver::_answer(QTcpSocket* socket, ReceivedEnvelope envelope) {
    const int status = _nextStatus != 0 ? _nextStatus : 200;
    const QByteArray retryAfter = std::exchange(_nextRetryAfter, {});
    const QByteArray rateLimits = std::exchange(_nextRateLimits, {});
    // The prepared answer is used up before the signal goes out, so a slot may already prepare the
    // following one. After setNextStatus(429, "60") one request gets 429 with Retry-After: 60, and
    // the next gets 200.
    _nextStatus = 0;
    envelope.answeredStatus = status;

    const QByteArray body =
        status == 200
            ? "{\"id\":\"" + envelope.header.value(QLatin1String("event_id")).toString().toUtf8() +
                  "\"}"
            : QByteArray("{}");
    QByteArray response =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\n";
    if (!retryAfter.isEmpty()) response += "Retry-After: " + retryAfter + "\r\n";
    if (!rateLimits.isEmpty()) response += "X-Sentry-Rate-Limits: " + rateLimits + "\r\n";
    response += "\r\n" + body;
    socket->write(response);

    // Stored before the signal, so a slot finds the new envelope in envelopes(), events() and
    // errors().
    _envelopes.append(std::move(envelope));
    Q_EMIT envelopeReceived();
}
