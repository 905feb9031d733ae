// The authorized client against the stand-in server: which headers leave with a request, in what
// order, and how answers, transport failures and an abort come back.

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include "listed_report.h"
#include "platform/localization.h"
#include "report_server.h"
#include "task_run.h"
#include "test_app.h"
#include "core/failure.h"
#include "server/http_client.h"
#include "server/token_helper.h"

using namespace std::chrono_literals;
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

namespace {

// Names stand in lower case because ourHeaders lowers an arrived name before looking it up here;
// an entry with a capital would not match.
const QList<QByteArray> kOurHeaders{"authorization", "content-language", "content-type", "accept",
                                    "ngrok-skip-browser-warning"};

// Our five headers as they arrived, in arrival order; others (Host, User-Agent) are Qt's.
HeaderList ourHeaders(const RecordedRequest& request) {
    // A name that arrives twice is kept twice, so a header added beside an old one instead of
    // replacing it makes the list longer and fails the comparison. Values keep their case.
    HeaderList found;
    for (const auto& [name, value] : request.headers) {
        if (kOurHeaders.contains(name.toLower())) found.append({name.toLower(), value});
    }
    return found;
}

// Listening on port 0 lets the system pick a free port. The number has to be read before close(),
// since a server that no longer listens reports 0. With the probe closed, a connection to that
// port is refused.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

}  // namespace

class TestHttpClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // A port of 0 means that listening failed; failing here keeps Qt Test from running the
        // tests against a server that isn't there.
        QVERIFY(_server.listen() != 0);
    }
    void init() {
        // Runs before each data row too. The tests count recorded requests and read the first one,
        // so a leftover request or override would spoil the next row.
        _server.clearOverrides();
        _server.clearRequests();
    }

    void headers_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("langCode");
        QTest::addColumn<bool>("english");
        QTest::addColumn<HeaderList>("preset");
        QTest::addColumn<HeaderList>("expected");

        // Order matters: the lists are compared item by item, so this is also the order in which
        // the headers must arrive.
        const HeaderList common{{"content-language", "ja"},
                                {"content-type", "application/json"},
                                {"accept", "application/json"},
                                {"ngrok-skip-browser-warning", "true"}};
        HeaderList withToken = common;
        // The token is expected unchanged after "Bearer ", its blank and its +/=~ neither trimmed
        // nor percent-encoded, and ahead of the other headers.
        withToken.prepend({"authorization", "Bearer tok en+/=~1"});
        HeaderList english = common;
        // Index 0 is content-language only while that pair stays first in the common list.
        english[0].second = "en";

        QTest::newRow("no token") << QString() << QString() << false << HeaderList{} << common;
        QTest::newRow("token with blanks and symbols")
            << QStringLiteral("tok en+/=~1") << QString() << false << HeaderList{} << withToken;
        // Still expects "ja": the header follows the stored language code, not the locale the
        // interface shows.
        QTest::newRow("interface switched to English")
            << QString() << QString() << true << HeaderList{} << common;
        QTest::newRow("language code stored")
            << QString() << QStringLiteral("en") << false << HeaderList{} << english;
        QTest::newRow("request's own headers replaced")
            << QStringLiteral("tok en+/=~1") << QString() << false
            << HeaderList{{"Accept", "text/html"},
                          {"Content-Type", "text/plain"},
                          {"Authorization", "Basic eDp5"}}
            << withToken;
    }

    void headers() {
        QFETCH(QString, token);
        QFETCH(QString, langCode);
        QFETCH(bool, english);
        QFETCH(HeaderList, preset);
        QFETCH(HeaderList, expected);

        TestApp app;
        // An empty token or code in a row means that nothing is stored. Saving is awaited so that
        // the token is in place before the client, through a second helper over the same stores,
        // looks for it.
        if (!token.isEmpty()) await(TokenHelper(app.settings.get(), app.secrets.get()).save(token));
        if (!langCode.isEmpty()) app.settings->setString(SettingsKey::langCode, langCode);
        if (english) app.localization->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));

        HttpClient client(&app.network, TokenHelper(app.settings.get(), app.secrets.get()),
                          app.settings.get());
        QNetworkRequest request(_server.baseUrl().toString() + QStringLiteral("/probe"));
        // The preset headers go onto the request before send(), which has to replace them whatever
        // the case of their names.
        for (const auto& [name, value] : preset) request.setRawHeader(name, value);
        const HttpResponse response = await(client.send(request));

        // No override is set for this path, so the server answers 404, which comes back as an
        // ordinary response and not as a failure.
        QCOMPARE(response.statusCode, 404);
        QCOMPARE(_server.requests().size(), 1);
        QCOMPARE(_server.requests().first().method, QByteArray("GET"));
        QCOMPARE(ourHeaders(_server.requests().first()), expected);
    }

    void anyStatusIsAnAnswer_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::newRow("ok") << 200 << QByteArray("[]") << QByteArray("application/json");
        QTest::newRow("refused token")
            << 401 << QByteArray("{\"error\":\"no\"}") << QByteArray("application/json");
        QTest::newRow("server failure")
            << 500 << QByteArray("Internal trouble") << QByteArray("text/plain");
    }

    void anyStatusIsAnAnswer() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        // The same three values are set here and compared below, so status, body and content type
        // must pass through the client unaltered.
        _server.setOverride(QStringLiteral("/probe"), {status, body, contentType});

        TestApp app;
        HttpClient client(&app.network, TokenHelper(app.settings.get(), app.secrets.get()),
                          app.settings.get());
        const HttpResponse response =
            await(client.send(QNetworkRequest(_server.baseUrl().toString() + "/probe")));
        QCOMPARE(response.statusCode, status);
        QCOMPARE(response.body, body);
        QCOMPARE(response.contentType, contentType);
    }

    void connectionRefusedIsAFailure() {
        TestApp app;
        HttpClient client(&app.network, TokenHelper(app.settings.get(), app.secrets.get()),
                          app.settings.get());
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/probe").arg(closedPort()));
        const QString failure = failureOf(client.send(QNetworkRequest(url)));
        // Only one word of the message is looked for, in any case, so the rest of its wording may
        // change.
        QVERIFY2(failure.contains(QStringLiteral("refused"), Qt::CaseInsensitive),
                 qPrintable(failure));
    }

    void abortEndsTheRequestInFlight() {
        _server.setOverride(QStringLiteral("/held"), heldAnswer());
        TestApp app;
        HttpClient client(&app.network, TokenHelper(app.settings.get(), app.secrets.get()),
                          app.settings.get());
        QCoro::Task<HttpResponse> task =
            client.send(QNetworkRequest(_server.baseUrl().toString() + "/held"));
        // Waits until the server has recorded the request, so that the abort meets one already
        // sent and not one still being prepared.
        QTRY_COMPARE(_server.requests().size(), 1);
        QVERIFY(!task.isReady());
        client.abort();
        // The task is moved because it can't be copied. An aborted request must end with a failure
        // text rather than leave its awaiter waiting.
        QVERIFY(!failureOf(std::move(task)).isEmpty());
    }

    // The repositories drop their client as soon as they have started the request.
    void clientMayGoWhileTheRequestRuns_data() {
        QTest::addColumn<bool>("waitForServer");
        QTest::newRow("while the token is read") << false;
        QTest::newRow("while the answer is awaited") << true;
    }

    void clientMayGoWhileTheRequestRuns() {
        QFETCH(bool, waitForServer);
        // The 100 ms delay leaves time to destroy the client after the request has arrived but
        // before its answer.
        _server.setOverride(QStringLiteral("/slow"),
                            {200, QByteArray("late"), QByteArray("text/plain"), 100ms});
        TestApp app;
        await(TokenHelper(app.settings.get(), app.secrets.get()).save(QStringLiteral("t1")));
        auto client = std::make_unique<HttpClient>(
            &app.network, TokenHelper(app.settings.get(), app.secrets.get()), app.settings.get());
        QCoro::Task<HttpResponse> task =
            client->send(QNetworkRequest(_server.baseUrl().toString() + "/slow"));
        // Waiting here runs the event loop. Without it, nothing runs between send() and reset(),
        // so the client goes at the task's first suspension.
        if (waitForServer) QTRY_COMPARE(_server.requests().size(), 1);
        client.reset();

        const HttpResponse response = await(std::move(task));
        QCOMPARE(response.body, QByteArray("late"));
        // The token must still reach the server, even in the row where the client is destroyed
        // before the request has left.
        QCOMPARE(_server.requests().first().header("Authorization"), QByteArray("Bearer t1"));
    }

private:
    ReportServer _server;
};

// The guiless main creates a QCoreApplication, which gives the event loop that the network calls
// need without a display.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_http_client.moc"
