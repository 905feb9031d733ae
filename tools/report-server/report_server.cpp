/*
 * Answers a small HTTP interface on loopback with a login, a list of finished reports and a PDF
 * for each. Every request passes through HttpFront to _onRequest, which records it, announces it
 * and looks for an override of its path. Without an override, _answer routes it to the login, list
 * or PDF method. An override can replace the answer, put it off or hold it; the request then waits
 * in _pending until its timer fires or its socket disconnects. An answer of the server's own is
 * built only when it is due, from the accounts and reports of that moment.
 */
#include "report_server.h"


#include "report_generator.h"
#include "report_pdf.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMetaEnum>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr auto kJson = "application/json";

// The control character between the parts keeps different pairs apart. Joined directly, company
// "10" with user "01x" and company "100" with user "1x" would both give "1001x".
QString accountKey(const QString& companyId, const QString& userId) {
    return companyId + QChar(u'\x1f') + userId;
}

QByteArray errorBody(const QString& message) {
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), message}})
        .toJson(QJsonDocument::Compact);
}

QDateTime toSeconds(const QDateTime& time) {
    return time.isValid() ? time.addMSecs(-time.time().msec()) : time;
}

// Undoes the percent-encoding of one form value; '+' stands for a blank in a form body.
std::optional<QString> formValue(QByteArray encoded) {
    // Must happen before the percent-decoding, or an escaped plus would turn into a blank as well.
    // "a+b%2Bc" has to give "a b+c".
    encoded.replace('+', ' ');
    auto decode = QStringDecoder(QStringDecoder::Utf8);
    // The decoder does its work only when its result is turned into a QString. With auto here,
    // hasError would be asked before anything had been decoded.
    QString text = decode(QByteArray::fromPercentEncoding(encoded));
    if (decode.hasError()) {
        return std::nullopt;
    }
    return text;
}

// The client writes some query values unescaped, so they are taken from the query as it came,
// and decoded only here.
std::optional<QString> rawQueryValue(const QUrl& url, QByteArrayView key) {
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray& item : query.split('&')) {
        // Only the first '=' separates name and value, so "type=a=b" has the value "a=b". A name
        // without '=' gives an empty value, which callers can tell from a missing name. The first
        // match wins, and '+' stays a plus here, unlike in formValue.
        const qsizetype equals = item.indexOf('=');
        const QByteArray name = item.left(equals < 0 ? item.size() : equals);
        if (QByteArray::fromPercentEncoding(name) == key) {
            return QString::fromUtf8(
                QByteArray::fromPercentEncoding(equals < 0 ? QByteArray() : item.mid(equals + 1)));
        }
    }
    return std::nullopt;
}

// The window start in microseconds since the epoch, from "yyyy-MM-ddTHH:mm:ss.zzz" in local
// time with three optional digits of microseconds.
std::optional<qint64> windowStart(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3})(\d{3})?$)"));
    const auto match = form.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const auto number = [&](int group) {
        return match.capturedView(group).toInt();
    };
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6), number(7));
    const QDateTime local(date, time, Qt::LocalTime);
    // The pattern checks only the digits, so month 13 or hour 25 gets this far and is refused
    // here.
    if (!date.isValid() || !time.isValid() || !local.isValid()) {
        return std::nullopt;
    }
    // The time holds the first three fraction digits and the optional three are added as
    // microseconds. For ".123456", 123 ms become 123000 and 456 is added.
    return local.toMSecsSinceEpoch() * 1000 + (match.capturedLength(8) ? number(8) : 0);
}

std::optional<double> finiteNumber(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Written in local time without a zone, the same reading that windowStart gives to the client's
// datetime.
QString serverTime(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Keeps 48 random bits, which are 12 hexadecimal digits, and pads on the left so that 0xabc still
// gives 12 characters. It does not check for duplicates; addReport does.
QString newReportId() {
    return QString::number(QRandomGenerator::global()->generate64() & 0xffffffffffffULL, 16)
        .rightJustified(12, QLatin1Char('0'));
}

}  // namespace

// Header names are compared without regard to case, as HTTP demands, and the first match wins. An
// absent header and an empty one look the same to the caller.
QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// Hands every request to the owner and reports it as handled, so an unknown path gets its 404 from
// _answer and missingHandler has nothing to do. makeResponder is protected in the Qt base class;
// responderFor opens it to ReportServer.
class ReportServer::HttpFront final : public QAbstractHttpServer {
public:
    explicit HttpFront(ReportServer* owner) : _owner(owner) {}

    static QHttpServerResponder responderFor(const QHttpServerRequest& request,
                                             QTcpSocket* socket) {
        return makeResponder(request, socket);
    }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        _owner->_onRequest(request, socket);
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    // Not owned. The ReportServer holds this object in a unique_ptr and so outlives it.
    ReportServer* _owner;
};

// Keeps all that is needed to answer after _onRequest has returned. The request is a copy, because
// Qt's own request object is valid only during the call. The QPointer turns null by itself when Qt
// deletes the socket.
struct ReportServer::PendingAnswer {
    QHttpServerResponder responder;
    QPointer<QTcpSocket> socket;
    RecordedRequest request;
    std::optional<Answer> answer;  // none: the server's own answer, made when it is due
};

namespace {

// Every answer of a server with a clock carries it in its Date header, as real servers do.
void send(QHttpServerResponder& responder, const QByteArray& body, const QByteArray& contentType,
          int status, const QByteArray& cookie, const QByteArray& date,
          const QList<QPair<QByteArray, QByteArray>>& extra = {}) {
    const auto code = static_cast<QHttpServerResponder::StatusCode>(status);
    // The responder writes straight to the socket, so the status line, the headers and the body
    // must go out in this order.
    responder.writeStatusLine(code);
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    if (!contentType.isEmpty()) responder.writeHeader("Content-Type", contentType);
    if (!cookie.isEmpty()) responder.writeHeader("Set-Cookie", cookie);
    if (!date.isEmpty()) responder.writeHeader("Date", date);
    // A test's own, such as a redirect's Location.
    for (const auto& [name, value] : extra) responder.writeHeader(name, value);
    responder.writeBody(body);
}

}  // namespace

ReportServer::ReportServer(QObject* parent)
    : QObject(parent), _http(std::make_unique<HttpFront>(this)) {}

ReportServer::~ReportServer() {
    // Held answers refer to sockets that the HTTP front owns.
    _pending.clear();
}

quint16 ReportServer::listen(quint16 port) {
    // Returns the port really bound, which matters when 0 was asked for, and 0 on failure. Only
    // this machine can connect.
    _port = _http->listen(QHostAddress::LocalHost, port);
    return _port;
}

// Leaves _port as it is, so baseUrl still names the old address afterwards.
void ReportServer::close() {
    for (QTcpServer* server : _http->servers()) {
        server->close();
        // A kept-alive connection would still be answered: a server that went down drops it.
        // Aborting lets go of any answer held for it.
        for (QTcpSocket* socket : server->findChildren<QTcpSocket*>()) socket->abort();
    }
}

QUrl ReportServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port));
}

void ReportServer::addAccount(QString companyId, QString userId, QString password, QString token) {
    _accounts.insert(accountKey(companyId, userId), Account{password, token});
}

// Stores a copy with its times cut to whole seconds and returns the id it is kept under. A report
// with a known id replaces the old one in its place in the list, so the id stays unique.
QString ReportServer::addReport(const ServerReport& report) {
    ServerReport stored = report;
    stored.start = toSeconds(report.start);
    stored.end = toSeconds(report.end);
    if (stored.id.isEmpty()) {
        // Draws again until no stored report has the id; otherwise a new report could overwrite an
        // old one below.
        do {
            stored.id = newReportId();
        } while (std::any_of(_reports.cbegin(), _reports.cend(),
                             [&](const ServerReport& r) { return r.id == stored.id; }));
    }
    const auto known = std::find_if(_reports.begin(), _reports.end(),
                                    [&](const ServerReport& r) { return r.id == stored.id; });
    if (known != _reports.end()) {
        *known = stored;
    } else {
        _reports.append(stored);
    }
    return stored.id;
}

QList<ServerReport> ReportServer::reports() const {
    return _reports;
}

void ReportServer::clearReports() {
    _reports.clear();
}

QUrl ReportServer::reportUrl(const QString& reportId) const {
    QUrl url = baseUrl();
    url.setPath(QStringLiteral("/reports/%1.pdf").arg(reportId));
    return url;
}

void ReportServer::startGenerating(std::chrono::milliseconds interval) {
    stopGenerating();
    // The lambda is copied into the timer's connection, and all copies share this one generator,
    // so its random sequence goes on from report to report. It is freed with the last copy.
    auto generator = std::make_shared<ReportGenerator>();
    const auto generateOne = [this, generator] {
        addReport(generator->next(now().toLocalTime()));
    };
    // Makes the first report at once, since the timer fires only after a full interval.
    generateOne();
    _generator = new QTimer(this);
    connect(_generator, &QTimer::timeout, this, generateOne);
    _generator->start(interval);
}

// Deleting the timer also ends its connection. The null keeps a second call harmless and lets
// startGenerating begin by calling this. Reports already made stay.
void ReportServer::stopGenerating() {
    delete _generator;
    _generator = nullptr;
}

// Keeps one entry for each prefix: setting it again replaces the answer along with its remaining
// count.
void ReportServer::setOverride(QString pathPrefix, Override answer) {
    const auto same = std::find_if(_overrides.begin(), _overrides.end(),
                                   [&](const auto& entry) { return entry.first == pathPrefix; });
    if (same != _overrides.end()) {
        same->second = answer;
    } else {
        _overrides.append({pathPrefix, answer});
    }
}

void ReportServer::setClock(std::function<QDateTime()> clock) {
    _clock = std::move(clock);
}

QDateTime ReportServer::now() const {
    return _clock ? _clock() : QDateTime::currentDateTimeUtc();
}

// Empty without a clock, and send then leaves the header out, although now still falls back to the
// system time. The C locale keeps day and month names English as HTTP requires, and the quotes
// stop the M of GMT from being read as a month.
QByteArray ReportServer::_dateHeader() const {
    if (!_clock) return {};
    return QLocale::c()
        .toString(now().toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
        .toLatin1();
}

void ReportServer::_onRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    RecordedRequest recorded;
    // Qt's enum key reads "Get" or "Post"; the upper case turns it into the form that _answer
    // compares with.
    recorded.method = QByteArray(QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(
                                     static_cast<int>(request.method())))
                          .toUpper();
    recorded.path = request.url().path();
    recorded.query = QUrlQuery(request.url());
    recorded.url = request.url();
    recorded.headers = request.headers();
    recorded.body = request.body();
    // Recorded before anything is answered, so a request that is held or dropped is still on the
    // list. The signal comes before the search for an override, so a directly connected slot can
    // still set one for this very request.
    _requests.append(recorded);
    Q_EMIT requestReceived(recorded);

    auto chosen = _overrides.end();
    for (auto it = _overrides.begin(); it != _overrides.end(); ++it) {
        // The longest matching prefix wins, whatever the order they were set in. For
        // "/reports/abc.pdf", an override of "/reports/abc" beats one of "/reports/".
        if (recorded.path.startsWith(it->first) &&
            (chosen == _overrides.end() || it->first.size() > chosen->first.size())) {
            chosen = it;
        }
    }
    QHttpServerResponder responder = HttpFront::responderFor(request, socket);
    if (chosen == _overrides.end()) {
        const Answer answer = _answer(recorded);
        send(responder, answer.body, answer.contentType, answer.status, _setCookie, _dateHeader());
        return;
    }

    // A copy, because the erase below would leave a reference into the list dangling.
    const Override canned = chosen->second;
    // A count of 0 means no limit and is never decremented. With 2, the first request leaves 1 and
    // the second reaches 0 and removes the entry. The use is counted when the request arrives,
    // even if its answer is never sent.
    if (canned.times > 0 && --chosen->second.times == 0) {
        _overrides.erase(chosen);
    }
    std::optional<Answer> answer;
    // Status 0 keeps the server's own answer, so an override can merely delay or hold it.
    if (canned.status != 0) {
        answer = Answer{canned.status, canned.body, canned.contentType, canned.headers};
    }
    if (!canned.hold && canned.delay.count() <= 0) {
        const Answer now = answer ? *answer : _answer(recorded);
        send(responder, now.body, now.contentType, now.status, _setCookie, _dateHeader(),
             now.headers);
        return;
    }

    // The timer gets this number and not a pointer, so when the entry has been dropped meanwhile,
    // the lookup in _answerLater just finds nothing.
    const quint64 id = _nextPendingId++;
    _pending.emplace(id, std::make_unique<PendingAnswer>(
                             PendingAnswer{std::move(responder), socket, recorded, answer}));
    connect(socket, &QAbstractSocket::disconnected, this,
            [this, socket] { _dropPendingOf(socket); });
    // Hold outranks delay: a held request gets no timer, and its entry stays until the socket
    // disconnects or the server is destroyed.
    if (!canned.hold) {
        QTimer::singleShot(canned.delay, this, [this, id] { _answerLater(id); });
    }
}

void ReportServer::_answerLater(quint64 pendingId) {
    const auto it = _pending.find(pendingId);
    if (it == _pending.end()) {
        return;
    }
    // Taken out of the map before sending, so that a disconnect during the write cannot destroy
    // the responder in use.
    std::unique_ptr<PendingAnswer> pending = std::move(it->second);
    _pending.erase(it);
    if (!pending->socket) {
        return;
    }
    // Without a canned answer the request is worked out only now, so reports added during the
    // delay are included.
    const Answer answer = pending->answer ? *pending->answer : _answer(pending->request);
    send(pending->responder, answer.body, answer.contentType, answer.status, _setCookie,
         _dateHeader(), answer.headers);
}

void ReportServer::_dropPendingOf(QTcpSocket* socket) {
    std::erase_if(_pending, [socket](const auto& entry) { return entry.second->socket == socket; });
}

// Login and list need the exact path, the PDFs only the prefix. A known path with the wrong method
// gives 405, any other path 404.
ReportServer::Answer ReportServer::_answer(const RecordedRequest& request) {
    const auto isGet = request.method == "GET";
    if (request.path == QLatin1String("/auth/login")) {
        return request.method == "POST" ? _logIn(request)
                                        : Answer{405, errorBody(QStringLiteral("use POST")), kJson};
    }
    if (request.path == QLatin1String("/auth/latest-services")) {
        return isGet ? _latestServices(request)
                     : Answer{405, errorBody(QStringLiteral("use GET")), kJson};
    }
    if (request.path.startsWith(QLatin1String("/reports/"))) {
        return isGet ? _reportPdf(request)
                     : Answer{405, errorBody(QStringLiteral("use GET")), kJson};
    }
    return {404, errorBody(QStringLiteral("not found")), kJson};
}

ReportServer::Answer ReportServer::_logIn(const RecordedRequest& request) const {
    // Only the start is compared, so a charset parameter after the type is accepted.
    const QByteArray contentType = request.header("Content-Type").toLower();
    if (!contentType.startsWith("application/x-www-form-urlencoded")) {
        return {400, errorBody(QStringLiteral("expected a form body")), kJson};
    }
    QHash<QByteArray, QString> fields;
    for (const QByteArray& item : request.body.split('&')) {
        const qsizetype equals = item.indexOf('=');
        const auto name = formValue(item.left(equals < 0 ? item.size() : equals));
        const auto value = formValue(equals < 0 ? QByteArray() : item.mid(equals + 1));
        if (!name || !value) {
            return {400, errorBody(QStringLiteral("the form is not UTF-8")), kJson};
        }
        // The first value wins when a field is sent twice.
        if (!fields.contains(name->toUtf8())) {
            fields.insert(name->toUtf8(), *value);
        }
    }
    for (const char* required : {"yotrax_id", "user_id", "password"}) {
        if (!fields.contains(required)) {
            return {400, errorBody(QStringLiteral("missing field %1").arg(QLatin1String(required))),
                    kJson};
        }
    }
    const auto account = _accounts.constFind(accountKey(fields["yotrax_id"], fields["user_id"]));
    // An unknown account and a wrong password get the same answer. The three fields are known to
    // exist by now, so the lookups with [] add no empty entries.
    if (account == _accounts.cend() || account->password != fields["password"]) {
        return {401, errorBody(QStringLiteral("invalid credentials")), kJson};
    }
    return {200,
            QJsonDocument(QJsonObject{{QStringLiteral("access_token"), account->token}})
                .toJson(QJsonDocument::Compact),
            kJson};
}

bool ReportServer::_authorized(const RecordedRequest& request) const {
    const QByteArray value = request.header("Authorization");
    if (!value.startsWith("Bearer ")) {
        return false;
    }
    // Skips the 7 characters of "Bearer ". The token of any account will do, as reports belong to
    // no account, and an empty token is refused even if an account has one.
    const QString token = QString::fromUtf8(value.mid(7));
    return !token.isEmpty() &&
           std::any_of(_accounts.cbegin(), _accounts.cend(),
                       [&](const Account& account) { return account.token == token; });
}

ReportServer::Answer ReportServer::_latestServices(const RecordedRequest& request) const {
    if (!_authorized(request)) {
        return {401, errorBody(QStringLiteral("unauthorized")), kJson};
    }
    const auto text = rawQueryValue(request.url, "datetime");
    const auto from = text ? windowStart(*text) : std::nullopt;
    if (!from) {
        return {400, errorBody(QStringLiteral("datetime must be yyyy-MM-ddTHH:mm:ss.zzz")), kJson};
    }
    QList<ServerReport> finished;
    for (const ServerReport& report : _reports) {
        // Compared in microseconds and inclusive. A report that ended at 10:00:05 is listed for a
        // window from 10:00:05.000 but not for one from 10:00:05.000001.
        if (report.end.toMSecsSinceEpoch() * 1000 >= *from) {
            finished.append(report);
        }
    }
    // Stable, so reports that ended in the same second keep the order in which they were stored.
    std::stable_sort(finished.begin(), finished.end(),
                     [](const ServerReport& a, const ServerReport& b) { return a.end < b.end; });
    QJsonArray array;
    for (const ServerReport& report : finished) {
        array.append(QJsonObject{
            {QStringLiteral("url"), reportUrl(report.id).toString(QUrl::FullyEncoded)},
            {QStringLiteral("start"), serverTime(report.start)},
            {QStringLiteral("end"), serverTime(report.end)},
            {QStringLiteral("duration"), report.duration},
            {QStringLiteral("driver_name"), report.driverName},
            {QStringLiteral("car_number"), report.carNumber},
            {QStringLiteral("id"), report.id},
        });
    }
    return {200, QJsonDocument(array).toJson(QJsonDocument::Compact), kJson};
}

// Checks the token first, then the report, then the parameters, so a wrong margin on an unknown id
// gives 404 and not 400.
ReportServer::Answer ReportServer::_reportPdf(const RecordedRequest& request) {
    if (!_authorized(request)) {
        return {401, errorBody(QStringLiteral("unauthorized")), kJson};
    }
    // The group is greedy and only the last ".pdf" is cut off, so an id may itself contain dots.
    static const QRegularExpression pdfPath(QStringLiteral("^/reports/(.+)\\.pdf$"));
    const auto match = pdfPath.match(request.path);
    const auto report = std::find_if(
        _reports.cbegin(), _reports.cend(),
        [&](const ServerReport& r) { return match.hasMatch() && r.id == match.captured(1); });
    if (report == _reports.cend()) {
        return {404, errorBody(QStringLiteral("no such report")), kJson};
    }

    const QUrl& url = request.url;
    const auto top = finiteNumber(rawQueryValue(url, "top"));
    const auto bottom = finiteNumber(rawQueryValue(url, "bottom"));
    const auto left = finiteNumber(rawQueryValue(url, "left"));
    const auto right = finiteNumber(rawQueryValue(url, "right"));
    const auto scale = finiteNumber(rawQueryValue(url, "scale"));
    const auto type = rawQueryValue(url, "type");
    if (!top || !bottom || !left || !right) {
        return {400, errorBody(QStringLiteral("top, bottom, left and right must be numbers")),
                kJson};
    }
    if (!scale || *scale <= 0 || *scale > 10) {
        return {400, errorBody(QStringLiteral("scale must be a number above 0")), kJson};
    }
    if (!type || (*type != QLatin1String("digitacho") && *type != QLatin1String("formal"))) {
        return {400, errorBody(QStringLiteral("type must be digitacho or formal")), kJson};
    }
    // The settings form lets negative margins through; they print as no margin at all.
    const ReportPdfOptions options{
        qMax(0.0, *top), qMax(0.0, *bottom), qMax(0.0, *left), qMax(0.0, *right), *scale, *type};
    const QByteArray pdf = renderReportPdf(*report, options);
    if (pdf.isEmpty()) {
        return {400, errorBody(QStringLiteral("the margins leave no room on the page")), kJson};
    }
    // Keeps the latest PDF for each report, and only one that was really rendered; a refused
    // request leaves the earlier one in place.
    _lastPdfs.insert(report->id, pdf);
    return {200, pdf, "application/pdf"};
}
