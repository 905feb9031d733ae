#pragma once
// Our own small client of Sentry's envelope protocol: it keeps the scope (user and breadcrumbs),
// turns captured exceptions into events and posts them in the background over the shared network
// access manager. Used on the UI thread only.

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <deque>
#include <optional>

#include "core/failure.h"
#include "platform/loaded_images.h"
#include "platform/stack_trace.h"

class TimeSource;

// One exception to report, with what the report says about how it ended the work.
struct SentryException {
    QString type;
    QString value;
    StackTrace trace;
    QString level = QStringLiteral("error");  // "fatal" for a crash
    QString mechanism;                        // empty: no mechanism is sent
    bool handled = true;
    std::optional<int> signal;  // with `type` its name, such as "SIGSEGV"
    std::optional<qint64> threadId;
    std::optional<FailedExchange> exchange;
    // The images of a crashed process as it recorded them; otherwise this process's own.
    std::optional<QList<LoadedImage>> images;
    QDateTime timestamp;  // invalid: now
};

struct SentryOptions {
    QString dsn;  // empty or unparsable: the client switches itself off
    std::optional<QString> environment;
    QString release;
    // Samples performance transactions only; we send none, so it never reaches the wire.
    double tracesSampleRate = 1.0;
};

// The parts of a project address "{proto}://{public_key}[:{secret}]@{host}[:port]{path}/{id}".
struct SentryDsn {
    QString scheme;
    QString publicKey;
    QString secretKey;
    QString host;
    int port = -1;
    QString path;  // before the project id, without a trailing "/"
    QString projectId;

    static std::optional<SentryDsn> parse(const QString& dsn);
    QUrl envelopeUrl() const;
};

class SentryClient : public QObject {
    Q_OBJECT
public:
    static constexpr int maxBreadcrumbs = 100;
    static constexpr int maxPendingEnvelopes = 30;
    // Waiting events together, so that a burst of large ones cannot hold many megabytes.
    static constexpr qsizetype maxPendingBytes = 4 * 1000 * 1000;
    static constexpr qsizetype maxEventBytes = 1000 * 1000;
    static QString sdkName() { return QStringLiteral("varo-printer.sentry"); }
    static QString sdkVersion() { return QStringLiteral(VARO_VERSION); }

    // The access manager stays the caller's. Without a time source the system clock is used.
    explicit SentryClient(QNetworkAccessManager* network, TimeSource* time = nullptr,
                          QObject* parent = nullptr);
    ~SentryClient() override;

    void init(const SentryOptions& options);
    bool isEnabled() const { return _dsn.has_value() && _network; }
    const SentryOptions& options() const { return _options; }

    // The event id (32 lowercase hex digits) or nothing when switched off. Returns at once; the
    // event goes out later, or is dropped while the server asks us to hold back.
    std::optional<QString> captureException(const QString& type, const QString& value,
                                            const StackTrace& trace);
    std::optional<QString> capture(const SentryException& exception);
    void addBreadcrumb(const QString& message);
    // A tag on every later event; an empty value removes it. "platform" is set by init.
    void setTag(const QString& key, const QString& value);
    void setUser(const QString& id, const QString& username);  // both empty: no user

    int pendingEnvelopes() const { return int(_queue.size()) + (_inFlight ? 1 : 0); }
    qsizetype pendingBytes() const;  // of the events waiting to be sent

Q_SIGNALS:
    // httpStatus is 0 when no answer arrived at all.
    void envelopeSent(const QString& eventId, int httpStatus);
    void envelopeDropped(const QString& eventId);

private:
    struct Breadcrumb {
        QDateTime timestamp;
        QString message;
    };
    struct PendingEvent {
        QString eventId;
        QByteArray payload;
    };

    QDateTime _nowUtc() const;
    bool _isHeldBack() const;
    QByteArray _eventPayload(const QString& eventId, const SentryException& exception) const;
    QByteArray _envelope(const PendingEvent& event) const;
    void _sendNext();
    void _finished(QNetworkReply* reply, const QString& eventId);
    void _holdBack(QNetworkReply* reply);
    void _abortInFlight();

    QPointer<QNetworkAccessManager> _network;
    QPointer<TimeSource> _time;
    SentryOptions _options;
    std::optional<SentryDsn> _dsn;
    std::optional<QPair<QString, QString>> _user;
    QList<Breadcrumb> _breadcrumbs;
    QMap<QString, QString> _tags;
    std::deque<PendingEvent> _queue;
    QPointer<QNetworkReply> _inFlight;
    QDateTime _heldBackUntil;
};
