#pragma once
// A stand-in for the reporting server, served over loopback: login, the report list and the
// report PDFs, with the requests it saw and answers that tests can bend.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

class QHttpServerRequest;
class QTcpSocket;
class QTimer;

// One service record as the server keeps it. Times are kept to the second, as the server
// writes them.
struct ServerReport {
    QString id;  // generated when empty
    QString carNumber;
    QString driverName;
    QDateTime start;
    QDateTime end;
    qint64 duration = 0;  // minutes
};

struct RecordedRequest {
    QByteArray method;
    QString path;
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;  // in the order they arrived
    QByteArray body;
    QUrl url;  // as it came, with the query exactly as the client wrote it

    // The first header of that name, compared without regard to case; empty when absent.
    QByteArray header(const QByteArray& name) const;
};

// A canned answer for every request whose path starts with a prefix.
struct ServerOverride {
    int status = 200;  // 0: answer as the server normally would, after the delay
    QByteArray body;
    QByteArray contentType = "application/json";  // empty: no Content-Type header
    std::chrono::milliseconds delay{0};
    bool hold = false;  // never answer
    int times = -1;     // -1 forever, else the number of answers it applies to
    // Sent besides Content-Type, such as the Location of a redirect.
    QList<QPair<QByteArray, QByteArray>> headers = {};
};

class ReportServer : public QObject {
    Q_OBJECT
public:
    using Override = ServerOverride;

    explicit ReportServer(QObject* parent = nullptr);
    ~ReportServer() override;

    // Listens on 127.0.0.1; gives the port, 0 on failure.
    quint16 listen(quint16 port = 0);
    // Stops listening and drops every open connection, as a server that went down: clients are
    // refused until listen(port()) brings it back on the same address.
    void close();
    quint16 port() const { return _port; }
    // "http://127.0.0.1:PORT", no trailing slash.
    QUrl baseUrl() const;

    void addAccount(QString companyId, QString userId, QString password, QString token);

    // The server's own clock, which its Date headers tell: without one it sends no Date header
    // and its generator uses the system's. A test on a virtual clock gives it that clock, or one
    // apart from the agent's to see what a PC whose clock drifts does.
    void setClock(std::function<QDateTime()> clock);
    QDateTime now() const;

    // Gives the report's id (the generated one when it had none). A report with an id already
    // known replaces that one.
    QString addReport(const ServerReport& report);
    QList<ServerReport> reports() const;
    void clearReports();
    // Where the report's PDF is served: baseUrl + "/reports/<id>.pdf".
    QUrl reportUrl(const QString& reportId) const;

    // Adds one made-up report now and then one per interval.
    void startGenerating(std::chrono::milliseconds interval);
    void stopGenerating();

    QList<RecordedRequest> requests() const { return _requests; }
    void clearRequests() { _requests.clear(); }

    // The longest matching prefix wins.
    void setOverride(QString pathPrefix, Override answer);
    void clearOverrides() { _overrides.clear(); }

    // Every answer from now on carries this Set-Cookie header (none when empty), as a server
    // behind a load balancer with sticky sessions would.
    void setCookieOnAnswers(QByteArray cookie) { _setCookie = std::move(cookie); }

    // The exact bytes of the last PDF served for that report; empty when none was.
    QByteArray lastPdf(QString reportId) const { return _lastPdfs.value(reportId); }

Q_SIGNALS:
    void requestReceived(const RecordedRequest& request);

private:
    struct Account {
        QString password;
        QString token;
    };
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray contentType;
        QList<QPair<QByteArray, QByteArray>> headers = {};
    };
    struct PendingAnswer;
    class HttpFront;

    void _onRequest(const QHttpServerRequest& request, QTcpSocket* socket);
    void _answerLater(quint64 pendingId);
    void _dropPendingOf(QTcpSocket* socket);
    Answer _answer(const RecordedRequest& request);
    Answer _logIn(const RecordedRequest& request) const;
    Answer _latestServices(const RecordedRequest& request) const;
    Answer _reportPdf(const RecordedRequest& request);
    bool _authorized(const RecordedRequest& request) const;
    QByteArray _dateHeader() const;

    std::unique_ptr<HttpFront> _http;
    quint16 _port = 0;
    QHash<QString, Account> _accounts;  // by company id and user id
    QList<ServerReport> _reports;
    QList<RecordedRequest> _requests;
    QList<QPair<QString, Override>> _overrides;
    QHash<QString, QByteArray> _lastPdfs;
    std::map<quint64, std::unique_ptr<PendingAnswer>> _pending;
    quint64 _nextPendingId = 1;
    QTimer* _generator = nullptr;
    QByteArray _setCookie;
    std::function<QDateTime()> _clock;
};

Q_DECLARE_METATYPE(RecordedRequest)
