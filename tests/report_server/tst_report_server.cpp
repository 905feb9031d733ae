// The stand-in report server speaks the real server's forms over loopback, so that the agent's
// tests and the demo can rely on it: login, the report window, the PDFs, the answers tests bend
// and the requests it records.

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

#include "report_server.h"

using namespace std::chrono_literals;

namespace {

// The token of account 1001. It is the default for request() and get(), so a test that wants to be
// refused has to pass another one.
const QByteArray kToken = "tok-demo";
const QByteArray kFormType = "application/x-www-form-urlencoded";

// The parts of a reply the tests compare. A status of 0 means that no HTTP answer came, whether
// through a timeout or a broken connection.
struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

// Reads a time in the report form as local time. Text in another form gives an invalid QDateTime.
QDateTime at(const QString& text) {
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Width and height of the first page, read from the PDF's page dictionary.
QSizeF mediaBox(const QByteArray& pdf) {
    static const QRegularExpression box(
        QStringLiteral(R"(/MediaBox\s*\[\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s*\])"));
    // Latin-1 maps each byte to one character, so the binary parts of the PDF cannot upset the
    // search.
    const auto match = box.match(QString::fromLatin1(pdf));
    if (!match.hasMatch()) {
        // A default QSizeF is -1 by -1, which is far from either expected page, so a PDF without a
        // box fails the comparison.
        return {};
    }
    // The box holds two corners, so the size is their difference: [0 0 595 842] gives 595 by 842.
    return {match.captured(3).toDouble() - match.captured(1).toDouble(),
            match.captured(4).toDouble() - match.captured(2).toDouble()};
}

// Keeps the order of the answer, which the window tests depend on. A body that is not an array
// gives an empty list, so callers check the status first.
QStringList idsOf(const QByteArray& body) {
    QStringList ids;
    for (const QJsonValue& value : QJsonDocument::fromJson(body).array()) {
        ids << value.toObject().value(QLatin1String("id")).toString();
    }
    return ids;
}

}  // namespace

// Every test gets a new server on its own port and a new client, made in init() and dropped in
// cleanup(), so reports, overrides and recorded requests never carry over. Requests are built by
// request() or logIn() and pass through wait(), which turns the reply into an Answer. Tests about
// timing keep the raw reply and call wait() later or not at all.
class TestReportServer : public QObject {
    Q_OBJECT

private:
    // Owned here and replaced for each test. A test may reset it early to see what the client
    // makes of a vanished server.
    std::unique_ptr<ReportServer> server;
    std::unique_ptr<QNetworkAccessManager> network;

    // An empty token leaves the Authorization header out altogether instead of sending "Bearer "
    // with nothing behind it.
    QNetworkRequest request(const QString& pathAndQuery, const QByteArray& token = kToken) {
        QNetworkRequest r(QUrl(server->baseUrl().toString() + pathAndQuery));
        if (!token.isEmpty()) {
            r.setRawHeader("Authorization", "Bearer " + token);
        }
        return r;
    }

    // Takes over the reply: it is scheduled for deletion on both ways out, so the caller must not
    // use it afterwards.
    Answer wait(QNetworkReply* reply) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // A reply that has already finished will not emit the signal again, so it is checked
        // first. Otherwise the spy would sit out the full 5 seconds and the answer would be thrown
        // away. The wait itself runs the event loop, without which nothing would move.
        if (!reply->isFinished() && !finished.wait(5000)) {
            reply->abort();
            reply->deleteLater();
            return {};
        }
        // Without an HTTP response the status attribute is an invalid variant and toInt() gives 0.
        // Everything is copied out before the reply is released.
        Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                      reply->readAll(),
                      reply->header(QNetworkRequest::ContentTypeHeader).toByteArray()};
        reply->deleteLater();
        return answer;
    }

    Answer get(const QString& pathAndQuery, const QByteArray& token = kToken) {
        return wait(network->get(request(pathAndQuery, token)));
    }

    // Posts a form body exactly as given, so that rows can hold bad escapes or miss fields. It
    // shares its name with the test slot but takes arguments and is not a slot, so Qt Test does
    // not run it.
    Answer logIn(const QByteArray& body, const QByteArray& contentType = kFormType) {
        QNetworkRequest r(QUrl(server->baseUrl().toString() + QStringLiteral("/auth/login")));
        r.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        return wait(network->post(r, body));
    }

    // Works the start back from the end, so times and duration agree: an end of 09:30:15 with 30
    // minutes starts at 09:00:15.
    QString addReport(const QString& id, const QString& end, qint64 minutes = 30) {
        const QDateTime endTime = at(end);
        return server->addReport({id, QStringLiteral("品川 300 あ 12-34"),
                                  QStringLiteral("山田 太郎"), endTime.addSecs(-60 * minutes),
                                  endTime, minutes});
    }

    // Gives a complete query with fixed, acceptable margins, so that only type and scale vary.
    // Note the order: %1 is the scale and %2 the type, the reverse of the parameters.
    static QString pdfQuery(const QString& type, const QString& scale = QStringLiteral("1.0")) {
        return QStringLiteral("?top=5&bottom=0&left=10&right=7&scale=%1&type=%2").arg(scale, type);
    }

private Q_SLOTS:
    // Keeps anything that asks QStandardPaths for a folder out of the user's own ones.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        server = std::make_unique<ReportServer>();
        // Two accounts that differ in all three login fields. The second has a Japanese user name
        // and a password with a plus, a blank and an ampersand, the characters a form decoder has
        // to get right.
        server->addAccount(QStringLiteral("1001"), QStringLiteral("demo"),
                           QStringLiteral("demo-pass"), QString::fromLatin1(kToken));
        server->addAccount(QStringLiteral("2002"), QStringLiteral("山田"),
                           QStringLiteral("p+ss word&"), QStringLiteral("tok-jp"));
        // listen() returns the port, and 0 stands for failure. Without this check a failed start
        // would show up as odd errors in each test.
        QVERIFY(server->listen() != 0);
        network = std::make_unique<QNetworkAccessManager>();
        // The requests go to loopback. A proxy configured on the machine could otherwise catch
        // them.
        network->setProxy(QNetworkProxy::NoProxy);
    }

    // Runs after a failed test too. The client goes first, taking replies still under way with it,
    // before the server they talk to. Resetting an empty pointer does nothing, so a test that
    // already dropped the server is fine.
    void cleanup() {
        network.reset();
        server.reset();
    }

    void baseUrlNamesTheListeningPort() {
        QCOMPARE(server->baseUrl().toString(),
                 QStringLiteral("http://127.0.0.1:%1").arg(server->port()));
        ReportServer other;
        // The expected message must really come: Qt Test fails the test if an ignored message
        // never appears. So this checks the log line as well as the result of 0.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("listen failed")));
        QCOMPARE(other.listen(server->port()), quint16(0));
    }

    // The status separates two kinds of refusal: 401 for a complete form that names no account,
    // 400 for a body that is not a complete form.
    void logIn_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("token");  // empty: an "error" object is expected

        QTest::newRow("known account")
            << QByteArray("yotrax_id=1001&user_id=demo&password=demo-pass") << kFormType << 200
            << QString::fromLatin1(kToken);
        QTest::newRow("fields in another order")
            << QByteArray("password=demo-pass&user_id=demo&yotrax_id=1001") << kFormType << 200
            << QString::fromLatin1(kToken);
        // A parameter after the media type must not turn the form into an unknown type.
        QTest::newRow("charset in the media type")
            << QByteArray("yotrax_id=1001&user_id=demo&password=demo-pass")
            << QByteArray("application/x-www-form-urlencoded; charset=UTF-8") << 200
            << QString::fromLatin1(kToken);
        // Decodes to user 山田 and password "p+ss word&": %2B is the plus, %20 the blank and %26 the
        // ampersand, which unescaped would end the field.
        QTest::newRow("percent-encoded UTF-8 and reserved characters")
            << QByteArray("yotrax_id=2002&user_id=%E5%B1%B1%E7%94%B0&password=p%2Bss%20word%26")
            << kFormType << 200 << QStringLiteral("tok-jp");
        QTest::newRow("plus is a blank in a form")
            << QByteArray("yotrax_id=2002&user_id=%E5%B1%B1%E7%94%B0&password=p%2Bss+word%26")
            << kFormType << 200 << QStringLiteral("tok-jp");
        // The bare plus decodes to a blank, so the password arrives as "p ss word&" and does not
        // match.
        QTest::newRow("an unescaped plus is not a plus")
            << QByteArray("yotrax_id=2002&user_id=%E5%B1%B1%E7%94%B0&password=p+ss%20word%26")
            << kFormType << 401 << QString();
        QTest::newRow("wrong password") << QByteArray("yotrax_id=1001&user_id=demo&password=nope")
                                        << kFormType << 401 << QString();
        // User and password are right for 1001 but are sent with 2002, so the three fields must
        // match as one account.
        QTest::newRow("password of another company")
            << QByteArray("yotrax_id=2002&user_id=demo&password=demo-pass") << kFormType << 401
            << QString();
        // A field that is present but empty is a wrong password, 401. The next row leaves the
        // field out, which is 400.
        QTest::newRow("empty password")
            << QByteArray("yotrax_id=1001&user_id=demo&password=") << kFormType << 401 << QString();
        QTest::newRow("no password field")
            << QByteArray("yotrax_id=1001&user_id=demo") << kFormType << 400 << QString();
        QTest::newRow("no company field")
            << QByteArray("user_id=demo&password=demo-pass") << kFormType << 400 << QString();
        QTest::newRow("empty body") << QByteArray() << kFormType << 400 << QString();
        QTest::newRow("JSON instead of a form")
            << QByteArray(R"({"yotrax_id":"1001","user_id":"demo","password":"demo-pass"})")
            << QByteArray("application/json") << 400 << QString();
    }

    void logIn() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(int, status);
        QFETCH(QString, token);

        // Calls the helper that takes arguments, not this slot.
        const Answer answer = logIn(body, contentType);

        QCOMPARE(answer.status, status);
        QCOMPARE(answer.contentType, QByteArray("application/json"));
        const QJsonObject object = QJsonDocument::fromJson(answer.body).object();
        // A good answer has the token and no error, a refusal the reverse. Checking both sides
        // catches an answer that mixes them.
        if (token.isEmpty()) {
            QVERIFY(object.value(QLatin1String("error")).isString());
            QVERIFY(!object.contains(QLatin1String("access_token")));
        } else {
            QCOMPARE(object.value(QLatin1String("access_token")).toString(), token);
            QVERIFY(!object.contains(QLatin1String("error")));
        }
    }

    void latestServicesNeedsTheToken_data() {
        QTest::addColumn<QByteArray>("authorization");  // empty: no header at all
        QTest::addColumn<int>("status");

        QTest::newRow("bearer token") << QByteArray("Bearer " + kToken) << 200;
        // A token of either account opens the list, not just the default one.
        QTest::newRow("another account's token") << QByteArray("Bearer tok-jp") << 200;
        QTest::newRow("no header") << QByteArray() << 401;
        QTest::newRow("unknown token") << QByteArray("Bearer tok-unknown") << 401;
        QTest::newRow("token without scheme") << kToken << 401;
        // The scheme must stand once, followed by the token. A server that searched the header for
        // the token would let this row and the one before it through.
        QTest::newRow("scheme twice") << QByteArray("Bearer Bearer " + kToken) << 401;
        QTest::newRow("scheme without token") << QByteArray("Bearer ") << 401;
    }

    void latestServicesNeedsTheToken() {
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        // The empty token stops request() from adding its own header, so the row alone decides
        // what is sent. This is how the malformed values get through unchanged.
        QNetworkRequest r =
            request(QStringLiteral("/auth/latest-services?datetime=2024-05-01T09:30:15.123"), {});
        if (!authorization.isEmpty()) {
            r.setRawHeader("Authorization", authorization);
        }

        const Answer answer = wait(network->get(r));

        QCOMPARE(answer.status, status);
        QCOMPARE(answer.contentType, QByteArray("application/json"));
        const QJsonDocument document = QJsonDocument::fromJson(answer.body);
        if (status == 200) {
            QVERIFY(document.isArray());
        } else {
            QVERIFY(document.object().value(QLatin1String("error")).isString());
        }
    }

    // The three reports end at 09:30:14, 09:30:15 and 09:31:15. The window returns those that end
    // at or after the given time, and most rows probe the edge at 09:30:15.
    void latestServicesWindow_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QStringList>("ids");

        QTest::newRow("before every report")
            << QStringLiteral("2024-05-01T09:00:00.000")
            << QStringList{QStringLiteral("early"), QStringLiteral("atT"), QStringLiteral("late")};
        QTest::newRow("a millisecond before the end")
            << QStringLiteral("2024-05-01T09:30:14.999")
            << QStringList{QStringLiteral("atT"), QStringLiteral("late")};
        // The bound is included: a report that ends exactly at the given time is returned.
        QTest::newRow("exactly at the end")
            << QStringLiteral("2024-05-01T09:30:15.000")
            << QStringList{QStringLiteral("atT"), QStringLiteral("late")};
        QTest::newRow("with zero microseconds")
            << QStringLiteral("2024-05-01T09:30:15.000000")
            << QStringList{QStringLiteral("atT"), QStringLiteral("late")};
        // QDateTime stops at milliseconds. If the value were cut to that, it would equal the end
        // of atT and the report would be returned once more, so the microseconds have to count.
        QTest::newRow("a microsecond after the end")
            << QStringLiteral("2024-05-01T09:30:15.000001") << QStringList{QStringLiteral("late")};
        QTest::newRow("a millisecond after the end")
            << QStringLiteral("2024-05-01T09:30:15.001") << QStringList{QStringLiteral("late")};
        // A client may escape the colons, and the server has to decode the value before reading
        // it.
        QTest::newRow("percent-encoded colons")
            << QStringLiteral("2024-05-01T09%3A30%3A15.001") << QStringList{QStringLiteral("late")};
        QTest::newRow("after every report")
            << QStringLiteral("2024-05-01T10:00:00.000") << QStringList{};
    }

    void latestServicesWindow() {
        QFETCH(QString, window);
        QFETCH(QStringList, ids);
        // Added out of order: the answer lists them by end.
        addReport(QStringLiteral("late"), QStringLiteral("2024-05-01 09:31:15"));
        addReport(QStringLiteral("early"), QStringLiteral("2024-05-01 09:30:14"));
        addReport(QStringLiteral("atT"), QStringLiteral("2024-05-01 09:30:15"));

        const Answer answer = get(QStringLiteral("/auth/latest-services?datetime=") + window);

        QCOMPARE(answer.status, 200);
        // QStringList compares in order, so this checks the sorting by end as well as the choice.
        QCOMPARE(idsOf(answer.body), ids);
    }

    // The form is strict: a T between date and time, a fraction and no zone. The window rows show
    // that three and six fraction digits are read, while none and four are refused here.
    void latestServicesRefusesAnUnreadableWindow_data() {
        QTest::addColumn<QString>("query");

        QTest::newRow("no datetime") << QString();
        QTest::newRow("empty datetime") << QStringLiteral("?datetime=");
        QTest::newRow("words") << QStringLiteral("?datetime=yesterday");
        QTest::newRow("no fraction") << QStringLiteral("?datetime=2024-05-01T09:30:15");
        QTest::newRow("blank for T") << QStringLiteral("?datetime=2024-05-01%2009:30:15.000");
        QTest::newRow("zone suffix") << QStringLiteral("?datetime=2024-05-01T09:30:15.000Z");
        QTest::newRow("month 13") << QStringLiteral("?datetime=2024-13-01T09:30:15.000");
        // 24:00 is sometimes written for midnight, but it is refused here, like a month that does
        // not exist.
        QTest::newRow("hour 24") << QStringLiteral("?datetime=2024-05-01T24:00:00.000");
        QTest::newRow("four fraction digits")
            << QStringLiteral("?datetime=2024-05-01T09:30:15.0001");
    }

    void latestServicesRefusesAnUnreadableWindow() {
        QFETCH(QString, query);
        // With a report in store, a server that ignored a bad time would have something to list.
        // The answer must still be 400, not an unfiltered list.
        addReport(QStringLiteral("r1"), QStringLiteral("2024-05-01 09:31:15"));

        const Answer answer = get(QStringLiteral("/auth/latest-services") + query);

        QCOMPARE(answer.status, 400);
        QVERIFY(QJsonDocument::fromJson(answer.body).object().contains(QLatin1String("error")));
    }

    void latestServicesWritesTheReportForm() {
        // The empty id asks the server to make one, and the rest of the test uses what it returns.
        // The times agree with the duration: 08:05:09 to 09:40:09 is 95 minutes.
        const QString id = server->addReport({QString(), QStringLiteral("なにわ 500 さ 98-76"),
                                              QStringLiteral("Maria Santos"),
                                              at(QStringLiteral("2024-05-01 08:05:09")),
                                              at(QStringLiteral("2024-05-01 09:40:09")), 95});
        QVERIFY(!id.isEmpty());

        const Answer answer =
            get(QStringLiteral("/auth/latest-services?datetime=2024-05-01T09:00:00.000"));

        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.contentType, QByteArray("application/json"));
        // Integers only: a duration written 95.0 would fail the agent's report form.
        QVERIFY(answer.body.contains("\"duration\":95,") ||
                answer.body.contains("\"duration\":95}"));
        const QJsonArray array = QJsonDocument::fromJson(answer.body).array();
        QCOMPARE(array.size(), 1);
        const QJsonObject report = array.first().toObject();
        QStringList keys = report.keys();
        keys.sort();
        // The exact set of keys is compared, so an extra field fails just as a missing one does.
        QCOMPARE(keys, (QStringList{"car_number", "driver_name", "duration", "end", "id", "start",
                                    "url"}));
        QCOMPARE(report.value("id").toString(), id);
        QCOMPARE(report.value("car_number").toString(), QStringLiteral("なにわ 500 さ 98-76"));
        QCOMPARE(report.value("driver_name").toString(), QStringLiteral("Maria Santos"));
        // Times in a report have a blank and whole seconds, unlike the datetime of the query,
        // which needs a T and a fraction.
        QCOMPARE(report.value("start").toString(), QStringLiteral("2024-05-01 08:05:09"));
        QCOMPARE(report.value("end").toString(), QStringLiteral("2024-05-01 09:40:09"));
        QCOMPARE(report.value("duration").toInteger(), 95);
        // The address is absolute and has no query. Margins, scale and type are added by whoever
        // fetches the PDF.
        QCOMPARE(report.value("url").toString(),
                 server->baseUrl().toString() + QStringLiteral("/reports/%1.pdf").arg(id));
        QCOMPARE(QUrl(report.value("url").toString()), server->reportUrl(id));
    }

    // Adding an id that is known replaces the report where it stands and does not add a second
    // one. That leaves three here: "same", now with car B, and the two with generated ids.
    void addReportKeepsSecondsAndReplacesById() {
        // The 750 ms make the end 09:40:09.750. The stored end is compared with 09:40:09, so the
        // fraction has to be dropped on adding.
        const QDateTime end = at(QStringLiteral("2024-05-01 09:40:09")).addMSecs(750);
        const QString first = server->addReport({QStringLiteral("same"), QStringLiteral("A"),
                                                 QStringLiteral("x"), end.addSecs(-600), end, 10});
        server->addReport({QStringLiteral("same"), QStringLiteral("B"), QStringLiteral("y"),
                           end.addSecs(-600), end, 10});
        // A report with nothing set is accepted, and each call gets an id of its own.
        const QString generated = server->addReport({});
        const QString another = server->addReport({});

        QCOMPARE(first, QStringLiteral("same"));
        QVERIFY(!generated.isEmpty());
        QVERIFY(generated != another);
        QCOMPARE(server->reports().size(), 3);
        QCOMPARE(server->reports().first().carNumber, QStringLiteral("B"));
        QCOMPARE(server->reports().first().end, at(QStringLiteral("2024-05-01 09:40:09")));
    }

    void pdfFollowsTheType_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QSizeF>("page");  // points

        // A4 in whole points. The type alone chooses between upright and lying.
        const QSizeF portrait(595, 842);
        const QSizeF landscape(842, 595);
        QTest::newRow("digitacho") << pdfQuery(QStringLiteral("digitacho")) << landscape;
        QTest::newRow("formal") << pdfQuery(QStringLiteral("formal")) << portrait;
        // The scale applies to the content, so the page keeps its size.
        QTest::newRow("scaled down")
            << pdfQuery(QStringLiteral("formal"), QStringLiteral("0.85")) << portrait;
        // Margins may have fractions or be negative, and the page size stays the same here too.
        QTest::newRow("fractional and negative margins")
            << QStringLiteral("?top=12.5&bottom=-5&left=0&right=20&scale=0.5&type=digitacho")
            << landscape;
    }

    void pdfFollowsTheType() {
        QFETCH(QString, query);
        QFETCH(QSizeF, page);
        const QString id = addReport(QStringLiteral("r-7"), QStringLiteral("2024-05-01 09:30:15"));

        const Answer answer = get(QStringLiteral("/reports/%1.pdf").arg(id) + query);

        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.contentType, QByteArray("application/pdf"));
        QVERIFY(answer.body.startsWith("%PDF-"));
        // Trimmed because a line break may follow the end mark. The mark at the end shows that the
        // body was not cut short.
        QVERIFY(answer.body.trimmed().endsWith("%%EOF"));
        const QSizeF size = mediaBox(answer.body);
        // A4 is 210 by 297 mm, about 595.28 by 841.89 points, so a writer may or may not round.
        // The tolerance of one point allows both and still tells upright from lying.
        QVERIFY2(
            qAbs(size.width() - page.width()) < 1 && qAbs(size.height() - page.height()) < 1,
            qPrintable(QStringLiteral("MediaBox %1 x %2").arg(size.width()).arg(size.height())));
        // The server keeps the very bytes it sent, so a test can compare them with what a client
        // received or passed on.
        QCOMPARE(server->lastPdf(id), answer.body);
    }

    void lastPdfIsTheLatestServed() {
        const QString id = addReport(QStringLiteral("r-8"), QStringLiteral("2024-05-01 09:30:15"));
        const Answer landscape = get(QStringLiteral("/reports/r-8.pdf") + pdfQuery("digitacho"));
        const Answer portrait = get(QStringLiteral("/reports/r-8.pdf") + pdfQuery("formal"));

        QCOMPARE(landscape.status, 200);
        QCOMPARE(portrait.status, 200);
        // One PDF is kept per report, and the second request overwrites the first. An id that was
        // never served gives an empty array, not an error.
        QCOMPARE(server->lastPdf(id), portrait.body);
        QVERIFY(server->lastPdf(QStringLiteral("never-served")).isEmpty());
    }

    // Each row departs from a good request in one point. A bad token gives 401, a path that leads
    // to no PDF 404, and a query that cannot be used 400.
    void pdfRefused_data() {
        QTest::addColumn<QString>("pathAndQuery");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<int>("status");

        const QString good = pdfQuery(QStringLiteral("formal"));
        QTest::newRow("no token") << "/reports/r-9.pdf" + good << QByteArray() << 401;
        QTest::newRow("unknown token") << "/reports/r-9.pdf" + good << QByteArray("tok-x") << 401;
        QTest::newRow("unknown report") << "/reports/r-404.pdf" + good << kToken << 404;
        // Without the .pdf ending the path names nothing, although the report exists, so this is
        // 404 and not a bad query.
        QTest::newRow("not a pdf path") << "/reports/r-9" + good << kToken << 404;
        QTest::newRow("no query") << QStringLiteral("/reports/r-9.pdf") << kToken << 400;
        QTest::newRow("no type") << QStringLiteral(
                                        "/reports/r-9.pdf?top=5&bottom=0&left=10&right=7&scale=1.0")
                                 << kToken << 400;
        QTest::newRow("unknown type")
            << "/reports/r-9.pdf" + pdfQuery(QStringLiteral("landscape")) << kToken << 400;
        QTest::newRow("scale not a number")
            << "/reports/r-9.pdf" + pdfQuery(QStringLiteral("formal"), QStringLiteral("big"))
            << kToken << 400;
        // Zero is a number but leaves nothing to draw, so parsing alone is not enough and the
        // range has to be checked.
        QTest::newRow("scale zero")
            << "/reports/r-9.pdf" + pdfQuery(QStringLiteral("formal"), QStringLiteral("0.0"))
            << kToken << 400;
        // A float parser may accept NaN, and comparisons with NaN are false, so a range check by
        // itself could let it pass.
        QTest::newRow("margin not a number")
            << QStringLiteral(
                   "/reports/r-9.pdf?top=NaN&bottom=0&left=10&right=7&scale=1.0&type=formal")
            << kToken << 400;
        // Each margin would do alone, but 110 + 110 = 220 exceeds the 210 mm width of the upright
        // page. The sum has to be checked against the page.
        QTest::newRow("margins wider than the page")
            << QStringLiteral(
                   "/reports/r-9.pdf?top=5&bottom=0&left=110&right=110&scale=1.0&type=formal")
            << kToken << 400;
    }

    void pdfRefused() {
        QFETCH(QString, pathAndQuery);
        QFETCH(QByteArray, token);
        QFETCH(int, status);
        addReport(QStringLiteral("r-9"), QStringLiteral("2024-05-01 09:30:15"));

        const Answer answer = get(pathAndQuery, token);

        QCOMPARE(answer.status, status);
        QVERIFY(QJsonDocument::fromJson(answer.body).object().contains(QLatin1String("error")));
        // A refused request must leave nothing behind that could be taken for a served PDF.
        QVERIFY(server->lastPdf(QStringLiteral("r-9")).isEmpty());
    }

    // The prefixes differ in length, from "/" to the full path, and all of them cover the list
    // request that the test sends.
    void overrideReplacesTheAnswer_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");

        QTest::newRow("server error as plain text")
            << QStringLiteral("/auth/latest-services") << 500 << QByteArray("boom")
            << QByteArray("text/plain");
        // The body is sent as it is, without being checked, so that a client can be tested against
        // broken JSON.
        QTest::newRow("garbage with 200")
            << QStringLiteral("/auth/") << 200 << QByteArray("{\"not\": [json")
            << QByteArray("application/json");
        QTest::newRow("an object instead of the array")
            << QStringLiteral("/auth/latest") << 200 << QByteArray("{\"error\":null}")
            << QByteArray("application/json");
        QTest::newRow("refused token")
            << QStringLiteral("/") << 401 << QByteArray("{}") << QByteArray("application/json");
    }

    void overrideReplacesTheAnswer() {
        QFETCH(QString, prefix);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        ReportServer::Override canned;
        canned.status = status;
        canned.body = body;
        canned.contentType = contentType;
        server->setOverride(prefix, canned);

        // The request is a good one that would normally get 200, so whatever differs comes from
        // the override. Status, body and type are all compared because each is set separately.
        const Answer answer =
            get(QStringLiteral("/auth/latest-services?datetime=2024-05-01T09:00:00.000"));

        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body, body);
        QCOMPARE(answer.contentType, contentType);
    }

    // With times at 2, the first two logins get 503. Then the override is used up and the server's
    // own answer returns without anything being cleared.
    void overrideAppliesItsNumberOfTimes() {
        ReportServer::Override unavailable;
        unavailable.status = 503;
        unavailable.times = 2;
        server->setOverride(QStringLiteral("/auth/login"), unavailable);
        const QByteArray good = "yotrax_id=1001&user_id=demo&password=demo-pass";

        QCOMPARE(logIn(good).status, 503);
        QCOMPARE(logIn(good).status, 503);
        QCOMPARE(logIn(good).status, 200);
        // A second good login shows that the used-up override does not come back.
        QCOMPARE(logIn(good).status, 200);
    }

    // Both prefixes match /auth/login, and the longer one decides: 418. The list matches only
    // /auth and gets 503.
    void longestPrefixWins() {
        ReportServer::Override unavailable;
        unavailable.status = 503;
        server->setOverride(QStringLiteral("/auth"), unavailable);
        ReportServer::Override teapot;
        teapot.status = 418;
        server->setOverride(QStringLiteral("/auth/login"), teapot);

        QCOMPARE(logIn("yotrax_id=1001&user_id=demo&password=demo-pass").status, 418);
        QCOMPARE(
            get(QStringLiteral("/auth/latest-services?datetime=2024-05-01T09:00:00.000")).status,
            503);

        // Removes both overrides at once, so the server's own answer is back.
        server->clearOverrides();
        QCOMPARE(logIn("yotrax_id=1001&user_id=demo&password=demo-pass").status, 200);
    }

    // A delay must hold up its own request only. If the server slept instead of using a timer, the
    // quick request would have to wait behind the slow one.
    void delayedAnswerLetsOthersThrough() {
        addReport(QStringLiteral("r-1"), QStringLiteral("2024-05-01 09:30:15"));
        ReportServer::Override later;
        later.status = 0;
        later.delay = 400ms;
        server->setOverride(QStringLiteral("/reports/"), later);
        QElapsedTimer clock;
        // Started before the request is sent, so the measured time covers the whole delay.
        clock.start();

        // Sent without waiting. The reply stays open while get() below runs the event loop for
        // both.
        QNetworkReply* slow =
            network->get(request(QStringLiteral("/reports/r-1.pdf") + pdfQuery("formal")));
        const Answer quick =
            get(QStringLiteral("/auth/latest-services?datetime=2024-05-01T09:00:00.000"));
        QCOMPARE(quick.status, 200);
        // Must come right after the quick answer: it shows that this one overtook the slow one.
        QVERIFY(!slow->isFinished());
        const Answer late = wait(slow);

        QVERIFY(clock.elapsed() >= 400);
        // Status 0 keeps the server's own answer, only later.
        QCOMPARE(late.status, 200);
        QVERIFY(late.body.startsWith("%PDF-"));
        // The PDF of a delayed answer is kept like any other.
        QCOMPARE(server->lastPdf(QStringLiteral("r-1")), late.body);
    }

    // A held request is received and recorded but gets no answer, while others are served as
    // usual.
    void heldAnswerNeverComes() {
        ReportServer::Override holdOnce;
        holdOnce.hold = true;
        holdOnce.times = 1;
        server->setOverride(QStringLiteral("/auth/latest-services"), holdOnce);
        // Set up before the request is sent, so that its signal cannot be missed.
        QSignalSpy received(server.get(), &ReportServer::requestReceived);

        QNetworkReply* held = network->get(
            request(QStringLiteral("/auth/latest-services?datetime=2024-05-01T09:00:00.000")));
        QSignalSpy finished(held, &QNetworkReply::finished);
        // Waiting for the arrival also makes sure that this request, and not a later one, uses up
        // the single hold.
        QTRY_COMPARE(received.size(), 1);  // recorded though never answered
        QCOMPARE(logIn("yotrax_id=1001&user_id=demo&password=demo-pass").status, 200);
        // wait() returns false when the time runs out without a signal, which is what is wanted
        // here. The reply is still open after 250 ms.
        QVERIFY(!finished.wait(250));

        // Closes the connection from the client's side while the server still holds it. The
        // request that follows shows that the server copes.
        held->abort();
        held->deleteLater();
        // The hold was for one answer only, and the dropped connection left the server sound.
        QCOMPARE(
            get(QStringLiteral("/auth/latest-services?datetime=2024-05-01T09:00:00.000")).status,
            200);
    }

    // Covers the server being destroyed with a request still open. The client's reply must end,
    // and the server's destructor must cope with the held connection.
    void serverGoesAwayWhileHolding() {
        ReportServer::Override hold;
        hold.hold = true;
        server->setOverride(QStringLiteral("/"), hold);
        QNetworkReply* held = network->get(request(QStringLiteral("/auth/latest-services")));
        // Created after the request, but before the event loop has run again, so the signal is
        // still to come.
        QSignalSpy received(server.get(), &ReportServer::requestReceived);
        // Without this wait the server could be gone before the request reached it, and the test
        // would only see a refused connection.
        QVERIFY(received.wait(2000));

        server.reset();

        const Answer answer = wait(held);
        // The connection ended without a response, so there is no status and the answer carries 0.
        QCOMPARE(answer.status, 0);
    }

    // Requests are kept in order of arrival, with method, address, headers and body as sent, and
    // each one is also announced by the signal.
    void recordsRequestsAsTheyCame() {
        QSignalSpy received(server.get(), &ReportServer::requestReceived);
        QNetworkRequest r(
            QUrl(server->baseUrl().toString() +
                 QStringLiteral("/auth/latest-services?datetime=2024-05-01T09:00:00.123")));
        // The order here is the order in which the headers are set below and in which they are
        // expected back.
        const QList<QByteArray> names{"Authorization", "Content-Language", "Content-Type", "Accept",
                                      "ngrok-skip-browser-warning"};
        r.setRawHeader(names[0], "Bearer " + kToken);
        r.setRawHeader(names[1], "ja");
        r.setRawHeader(names[2], "application/json");
        r.setRawHeader(names[3], "application/json");
        r.setRawHeader(names[4], "true");
        QCOMPARE(wait(network->get(r)).status, 200);
        QCOMPARE(logIn("yotrax_id=1001&user_id=demo&password=demo-pass").status, 200);

        const QList<RecordedRequest> requests = server->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(received.size(), 2);
        const RecordedRequest& list = requests[0];
        QCOMPARE(list.method, QByteArray("GET"));
        QCOMPARE(list.path, QStringLiteral("/auth/latest-services"));
        QCOMPARE(list.query.queryItemValue(QStringLiteral("datetime")),
                 QStringLiteral("2024-05-01T09:00:00.123"));
        QCOMPARE(list.url.query(), QStringLiteral("datetime=2024-05-01T09:00:00.123"));
        // The network library adds headers of its own, such as Host. Only the ones set here are
        // picked out, so their order can be compared whatever stands between them.
        QList<QByteArray> ours;
        for (const auto& [name, value] : list.headers) {
            if (names.contains(name)) {
                ours << name;
            }
        }
        QCOMPARE(ours, names);
        // Looking up a header ignores case, as HTTP asks, while the recorded list keeps the
        // client's spelling.
        QCOMPARE(list.header("authorization"), "Bearer " + kToken);
        QCOMPARE(list.header("NGROK-SKIP-BROWSER-WARNING"), QByteArray("true"));
        // The signal carries the whole record, so a listener need not call requests().
        QCOMPARE(received.first().first().value<RecordedRequest>().path, list.path);

        const RecordedRequest& login = requests[1];
        QCOMPARE(login.method, QByteArray("POST"));
        QCOMPARE(login.path, QStringLiteral("/auth/login"));
        // The body is recorded raw, before any decoding of the form.
        QCOMPARE(login.body, QByteArray("yotrax_id=1001&user_id=demo&password=demo-pass"));
        // logIn() sends no token, and a header that is not there reads as empty.
        QVERIFY(login.header("Authorization").isEmpty());

        server->clearRequests();
        // The local list is a value of its own, so clearing the server leaves the references into
        // it valid.
        QVERIFY(server->requests().isEmpty());
    }

    // The alphabetical row alone would also pass if the headers were kept sorted. The reversed and
    // shuffled rows rule that out.
    void headerOrderIsTheClients_data() {
        QTest::addColumn<QList<QByteArray>>("names");

        QTest::newRow("alphabetical") << QList<QByteArray>{"X-A", "X-B", "X-C", "X-D", "X-E"};
        QTest::newRow("reversed") << QList<QByteArray>{"X-E", "X-D", "X-C", "X-B", "X-A"};
        QTest::newRow("shuffled") << QList<QByteArray>{"X-C", "X-A", "X-E", "X-B", "X-D"};
    }

    void headerOrderIsTheClients() {
        QFETCH(QList<QByteArray>, names);
        QNetworkRequest r = request(QStringLiteral("/nowhere"));
        for (const QByteArray& name : names) {
            r.setRawHeader(name, "1");
        }
        // The path is unknown to the server and gets 404, but the request is recorded all the
        // same, which is all this test needs.
        QCOMPARE(wait(network->get(r)).status, 404);

        QList<QByteArray> seen;
        for (const auto& [name, value] : server->requests().constLast().headers) {
            if (name.startsWith("X-")) {
                seen << name;
            }
        }
        QCOMPARE(seen, names);
    }

    void generatesBelievableReports() {
        // A second of slack on either side, because stored ends may lose their fraction: a report
        // made at 10:00:00.900 ends at 10:00:00, before the moment the test began.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        server->startGenerating(20ms);
        // Polls for up to 2 seconds instead of sleeping for three intervals, so a slow machine
        // does not fail the test.
        QTRY_VERIFY_WITH_TIMEOUT(server->reports().size() >= 3, 2000);
        // Stopped before counting, or the list could grow between the checks below.
        server->stopGenerating();
        const qsizetype generated = server->reports().size();
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);

        // A place, three digits, one character and two pairs of digits, as in "品川 300 あ 12-34".
        // The anchors refuse anything before or after.
        static const QRegularExpression plate(QStringLiteral(R"(^\S+ \d{3} \S \d{2}-\d{2}$)"));
        QSet<QString> ids;
        for (const ServerReport& report : server->reports()) {
            QVERIFY2(plate.match(report.carNumber).hasMatch(), qPrintable(report.carNumber));
            QVERIFY(!report.driverName.trimmed().isEmpty());
            QVERIFY(report.end >= before && report.end <= after);
            QVERIFY(report.duration > 0);
            // Duration is in minutes and must agree with the times: 30 minutes means 1800 seconds
            // between start and end.
            QCOMPARE(report.start.secsTo(report.end), report.duration * 60);
            ids.insert(report.id);
        }
        // The set drops duplicates, so an equal size proves that the ids are all different.
        QCOMPARE(ids.size(), generated);

        // Written with three fraction digits because the server refuses a time without them.
        const QString window = before.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        const Answer answer = get(QStringLiteral("/auth/latest-services?datetime=") + window);
        QCOMPARE(idsOf(answer.body).size(), generated);
        // Three intervals of 20 ms pass. A timer still running would have added reports by then.
        QTest::qWait(60);
        QCOMPARE(server->reports().size(), generated);
    }
};

// Makes the application object before any test runs; network access, timers and the waits above
// need its event loop.
QTEST_MAIN(TestReportServer)
#include "tst_report_server.moc"
