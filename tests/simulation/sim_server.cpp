/*
 * Plays the office's web server in memory: answer() takes a request and returns a status, body,
 * headers and a latency in milliseconds, without any waiting of its own. It routes by path,
 * applies the faults currently set, and hands the rest to the login, list or PDF helper. Login
 * gives out an account's current token, which the list and PDF requests must then carry. Latencies
 * come from the server's own random stream, so the order of requests decides which draw each one
 * gets. The PDFs carry their report id in a comment line, from which reportIdOfPdf tells what was
 * printed.
 */
#include "sim_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>

namespace {

const QByteArray kJson = "application/json";

QByteArray errorBody(const QString& message) {
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), message}})
        .toJson(QJsonDocument::Compact);
}

// As the stand-in server reads a form: '+' for a blank, then percent-decoding.
QString formField(const QByteArray& body, const QByteArray& name) {
    // Blanks are restored before percent-decoding, so an encoded plus survives: "a%2Bb+c" becomes
    // "a+b c". The first item of that name wins, and a missing one gives an empty string.
    for (QByteArray item : body.split('&')) {
        item.replace('+', ' ');
        const qsizetype equals = item.indexOf('=');
        if (equals < 0) continue;
        if (QByteArray::fromPercentEncoding(item.left(equals)) == name)
            return QString::fromUtf8(QByteArray::fromPercentEncoding(item.mid(equals + 1)));
    }
    return {};
}

// A query value as the client wrote it, decoded only here.
std::optional<QString> queryValue(const QUrl& url, QByteArrayView name) {
    // Unlike in a form body, '+' stays a plus here. An item without '=' counts as present with an
    // empty value, while an absent name gives nullopt, so callers can tell the two apart.
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray& item : query.split('&')) {
        const qsizetype equals = item.indexOf('=');
        if (QByteArray::fromPercentEncoding(item.left(equals < 0 ? item.size() : equals)) != name)
            continue;
        return QString::fromUtf8(
            QByteArray::fromPercentEncoding(equals < 0 ? QByteArray() : item.mid(equals + 1)));
    }
    return std::nullopt;
}

// "yyyy-MM-ddTHH:mm:ss.zzz" with three optional digits more, in the server's local time.
std::optional<QDateTime> windowStart(const QString& text) {
    // The three further digits are accepted but not used: ".123456" is read as 123 ms. A
    // well-formed but impossible date such as 30 February passes the pattern and is refused by
    // isValid() below.
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3})(\d{3})?$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const auto part = [&](int group) { return match.capturedView(group).toInt(); };
    const QDateTime start(QDate(part(1), part(2), part(3)),
                          QTime(part(4), part(5), part(6), part(7)));
    if (!start.isValid()) return std::nullopt;
    return start;
}

bool isNumber(const std::optional<QString>& text) {
    if (!text) return false;
    bool ok = false;
    text->trimmed().toDouble(&ok);
    return ok;
}

// Whole seconds and no zone: an end of 12:00:00.500 goes out as 12:00:00, although the list is
// filtered on the full value.
QString serverTime(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The C locale keeps day and month names in English, as HTTP dates require, whatever the machine's
// language.
QByteArray httpDate(const QDateTime& time) {
    return QLocale::c()
        .toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
        .toLatin1();
}

}  // namespace

QByteArray SimRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

SimServer::SimServer(QUrl origin, std::function<QDateTime()> serverClock, SimRandom random)
    : _origin(std::move(origin)), _clock(std::move(serverClock)), _random(random) {}

void SimServer::addAccount(const SimAccount& account) { _accounts.insert(account.key(), account); }

// The pointer leads into the container itself, so it should not be kept across a change to the
// accounts.
const SimAccount* SimServer::account(const QString& key) const {
    const auto found = _accounts.constFind(key);
    return found == _accounts.cend() ? nullptr : &*found;
}

// Gives the account a new token, so requests with the old one get 401 until the client logs in
// again; the password stays. The serial is shared by all accounts and only counts up, so no token
// made here comes back. An unknown key changes nothing.
void SimServer::revokeToken(const QString& key) {
    const auto found = _accounts.find(key);
    if (found == _accounts.end()) return;
    found->token = QStringLiteral("token-%1-%2").arg(key).arg(++_tokenSerial);
}

void SimServer::addReport(const SimReport& report) { _reports.insert(report.id, report); }

const SimReport* SimServer::report(const QString& id) const {
    const auto found = _reports.constFind(id);
    return found == _reports.cend() ? nullptr : &*found;
}

SimAnswer SimServer::_json(int status, const QByteArray& body, qint64 latency, QString note) const {
    SimAnswer answer;
    answer.status = status;
    answer.body = body;
    answer.latencyMs = latency;
    answer.headers = {{"Content-Type", kJson}, {"Date", httpDate(serverNow())}};
    answer.note = std::move(note);
    return answer;
}

SimAnswer SimServer::answer(const SimRequest& request, bool mirrored) {
    const QString path = request.url.path();
    // Drawn before any branch, so every request takes this draw from the stream, even one that is
    // never answered. Moving it into the branches would change the latencies of every later
    // request for a given seed.
    const qint64 quick = _random.between(15, 250);
    if (path == QLatin1String("/auth/login")) {
        if (request.method != "POST")
            return _json(405, errorBody(QStringLiteral("use POST")), quick, QStringLiteral("405"));
        SimAnswer answer = _logIn(request);
        // The helpers leave latency at 0 or at its default; the real value is set here, for their
        // refusals too.
        answer.latencyMs = quick;
        return answer;
    }
    if (path == QLatin1String("/auth/latest-services")) {
        // The list faults are tried in a fixed order: redirect, hang, then error status, so a
        // redirect hides the other two. A mirrored request skips the redirect, or it would be sent
        // on again.
        if (!mirrored && faults.listRedirect) {
            QUrl moved = *faults.listRedirect;
            moved.setPath(request.url.path());
            // Strict mode keeps the query's percent-encoding as the client wrote it, so the
            // datetime reaches the new address unchanged.
            moved.setQuery(request.url.query(QUrl::FullyEncoded), QUrl::StrictMode);
            SimAnswer answer = _json(302, QByteArray(), quick, QStringLiteral("redirect"));
            answer.headers.append({"Location", moved.toEncoded()});
            return answer;
        }
        if (faults.listHang) {
            SimAnswer answer;
            answer.hang = true;
            answer.note = QStringLiteral("held, never answered");
            return answer;
        }
        if (faults.listStatus)
            return _json(faults.listStatus, errorBody(QStringLiteral("the server is unwell")),
                         quick, QString::number(faults.listStatus));
        SimAnswer answer = _latestServices(request);
        // Between 15 and 650 ms in all.
        answer.latencyMs = quick + _random.between(0, 400);
        return answer;
    }
    // The id may contain slashes, since the pattern takes everything up to the final ".pdf".
    static const QRegularExpression pdfPath(QStringLiteral("^/reports/(.+)\\.pdf$"));
    const QRegularExpressionMatch pdf = pdfPath.match(path);
    if (pdf.hasMatch()) {
        if (request.method != "GET")
            return _json(405, errorBody(QStringLiteral("use GET")), quick, QStringLiteral("405"));
        // Comes before the token check, so while this fault is set even an unauthorized request
        // gets the fault's status.
        if (faults.pdfStatus)
            return _json(faults.pdfStatus, errorBody(QStringLiteral("the renderer is unwell")),
                         quick, QString::number(faults.pdfStatus));
        SimAnswer answer = _pdf(request, pdf.captured(1));
        // Refusals from _pdf wait this long as well; only the 405 and the fault above use the
        // quick latency.
        answer.latencyMs = _random.between(80, 900) + faults.pdfDelayMs;
        return answer;
    }
    return _json(404, errorBody(QStringLiteral("not found")), quick, QStringLiteral("404"));
}

SimAnswer SimServer::_logIn(const SimRequest& request) {
    // Only the start is compared, so a charset parameter after the type is accepted.
    if (!request.header("Content-Type").toLower().startsWith("application/x-www-form-urlencoded"))
        return _json(400, errorBody(QStringLiteral("expected a form body")), 0,
                     QStringLiteral("400"));
    // Must have the same form as SimAccount::key(), under which addAccount stored the account.
    const QString key = formField(request.body, "yotrax_id") + QLatin1Char('/') +
                        formField(request.body, "user_id");
    const auto found = _accounts.constFind(key);
    // An unknown user and a wrong password get the same answer.
    if (found == _accounts.cend() || found->password != formField(request.body, "password"))
        return _json(401, errorBody(QStringLiteral("invalid credentials")), 0,
                     QStringLiteral("401 wrong credentials"));
    return _json(200,
                 QJsonDocument(QJsonObject{{QStringLiteral("access_token"), found->token}})
                     .toJson(QJsonDocument::Compact),
                 0, QStringLiteral("200 token"));
}

// Finds the account whose current token the request carries, or null. The empty-token test keeps a
// bare "Bearer " from matching an account that has no token yet.
const SimAccount* SimServer::_bearer(const SimRequest& request) const {
    const QByteArray value = request.header("Authorization");
    if (!value.startsWith("Bearer ")) return nullptr;
    const QString token = QString::fromUtf8(value.mid(7));
    for (const SimAccount& account : _accounts)
        if (!token.isEmpty() && account.token == token) return &account;
    return nullptr;
}

SimAnswer SimServer::_latestServices(const SimRequest& request) const {
    const SimAccount* account = _bearer(request);
    if (!account) return _json(401, errorBody(QStringLiteral("unauthorized")), 0, "401");
    const std::optional<QString> text = queryValue(request.url, "datetime");
    // The token is checked before the window, so a request with both wrong gets 401, not 400.
    const std::optional<QDateTime> from = text ? windowStart(*text) : std::nullopt;
    if (!from)
        return _json(400, errorBody(QStringLiteral("datetime must be yyyy-MM-ddTHH:mm:ss.zzz")),
                     0, QStringLiteral("400"));
    QList<const SimReport*> finished;
    for (const SimReport& report : _reports)
        if (report.account == account->key() && report.end >= *from) finished.append(&report);
    // Oldest end first; reports with equal ends keep the order in which _reports gave them.
    std::stable_sort(finished.begin(), finished.end(),
                     [](const SimReport* a, const SimReport* b) { return a->end < b->end; });
    QJsonArray array;
    QStringList ids;
    for (const SimReport* report : finished) {
        // A foreign URL is sent whole, as it is; otherwise the link is this server's origin with
        // the path that answer() recognises as a PDF request.
        QUrl url = report->foreignUrl.value_or(_origin);
        if (!report->foreignUrl) url.setPath(QStringLiteral("/reports/%1.pdf").arg(report->id));
        // A poison report sends the JSON number 300 as its car_number, in place of the report's
        // own value.
        array.append(QJsonObject{
            {QStringLiteral("url"), url.toString(QUrl::FullyEncoded)},
            {QStringLiteral("start"), serverTime(report->start)},
            {QStringLiteral("end"), serverTime(report->end)},
            {QStringLiteral("duration"), report->duration},
            {QStringLiteral("driver_name"), report->driverName},
            {QStringLiteral("car_number"),
             report->poison ? QJsonValue(300) : QJsonValue(report->carNumber)},
            {QStringLiteral("id"), report->id},
        });
        ids << report->id;
    }
    return _json(200, QJsonDocument(array).toJson(QJsonDocument::Compact), 0,
                 QStringLiteral("200 [%1]").arg(ids.join(QLatin1Char(' '))));
}

// Checks run in the order token, report, margins, scale, type, and the first that fails decides
// the status: an unknown report with bad margins gets 404, not 400.
SimAnswer SimServer::_pdf(const SimRequest& request, const QString& id) const {
    if (!_bearer(request)) return _json(401, errorBody(QStringLiteral("unauthorized")), 0, "401");
    const SimReport* found = report(id);
    if (!found) return _json(404, errorBody(QStringLiteral("no such report")), 0, "404");
    const QUrl& url = request.url;
    // All four margins are required, since isNumber also refuses a missing value.
    for (const char* side : {"top", "bottom", "left", "right"})
        if (!isNumber(queryValue(url, side)))
            return _json(400, errorBody(QStringLiteral("margins must be numbers")), 0, "400");
    const std::optional<QString> scale = queryValue(url, "scale");
    // 10 is still accepted and 0 is not. isNumber comes first because scale may hold no value, and
    // reading it then would be undefined.
    if (!isNumber(scale) || scale->toDouble() <= 0 || scale->toDouble() > 10)
        return _json(400, errorBody(QStringLiteral("scale must be a number above 0")), 0, "400");
    const std::optional<QString> type = queryValue(url, "type");
    if (!type || (*type != QLatin1String("digitacho") && *type != QLatin1String("formal")))
        return _json(400, errorBody(QStringLiteral("type must be digitacho or formal")), 0, "400");
    // The status is left at SimAnswer's default; answer() adds the latency.
    SimAnswer answer;
    answer.body = pdfOf(*found, *type);
    answer.headers = {{"Content-Type", "application/pdf"}, {"Date", httpDate(serverNow())}};
    answer.note = QStringLiteral("200 pdf %1").arg(id);
    return answer;
}

// The same report and type give the same bytes each time. The id must hold no blank, because
// reportIdOfPdf reads only up to the first one.
QByteArray SimServer::pdfOf(const SimReport& report, const QString& type) {
    return "%PDF-1.4\n%VaroSim report=" + report.id.toUtf8() + " account=" +
           report.account.toUtf8() + " type=" + type.toUtf8() +
           "\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
}

// Reads back what pdfOf wrote: from "%VaroSim report=1001 account=..." it takes "1001". Without
// the marker, or without a blank after the id, the result is nullopt.
std::optional<QString> SimServer::reportIdOfPdf(const QByteArray& pdf) {
    const qsizetype at = pdf.indexOf("%VaroSim report=");
    if (at < 0) return std::nullopt;
    const qsizetype from = at + qsizetype(qstrlen("%VaroSim report="));
    const qsizetype to = pdf.indexOf(' ', from);
    if (to < 0) return std::nullopt;
    return QString::fromUtf8(pdf.mid(from, to - from));
}
