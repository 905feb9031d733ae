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

// Written in lower case because ourHeaders() looks up lowercased names; an entry with a capital
// would never match.
const QList<QByteArray> kOurHeaders{"authorization", "content-language", "content-type", "accept",
                                    "ngrok-skip-browser-warning"};

// Our five headers as they arrived, in arrival order; others (Host, User-Agent) are Qt's.
HeaderList ourHeaders(const RecordedRequest& request) {
    HeaderList found;
    for (const auto& [name, value] : request.headers) {
        // Only the name is lowercased; the value stays as it arrived. A header that arrives twice
        // is listed twice, so a preset sent beside the client's own value would fail the
        // comparison.
        if (kOurHeaders.contains(name.toLower())) found.append({name.toLower(), value});
    }
    return found;
}

// The answer has no body or content type; the Location header alone says where to go.
ServerOverride redirectTo(const QString& location) {
    ServerOverride answer{302, QByteArray(), QByteArray()};
    answer.headers = {{"Location", location.toUtf8()}};
    return answer;
}

// The failure a task ended with; none when it did not throw one.
template <class T>
std::optional<Failure> failureIn(const TaskRun<T>& run) {
    // Rethrowing is the way to get at the type inside an exception_ptr. A Failure is returned as a
    // copy; any other exception gives nullopt, just as a run without an error does.
    if (!run.error) return std::nullopt;
    try {
        std::rethrow_exception(run.error);
    } catch (const Failure& failure) {
        return failure;
    } catch (...) {
    }
    return std::nullopt;
}

// Port 0 lets the system pick a free port. Once the probe is closed nothing listens there, so a
// connection to that number is refused.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

}  // namespace

// Both servers live as long as the test object, while each test builds its own TestApp and
// HttpClient. State left on a server would therefore reach the next test unless init() clears it.
class TestHttpClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // The servers must listen before a test runs, since base URLs and redirect targets are
        // built from their ports.
        QVERIFY(_server.listen() != 0);
        QVERIFY(_other.listen() != 0);
    }
    void init() {
        // Qt Test calls init() before each data row too, so the request counts and
        // requests().first() in a test refer to that row alone.
        _server.clearOverrides();
        _server.clearRequests();
        _other.clearOverrides();
        _other.clearRequests();
    }

    void headers_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("langCode");
        QTest::addColumn<bool>("english");
        QTest::addColumn<HeaderList>("preset");
        QTest::addColumn<HeaderList>("expected");

        // The lists are compared with their order, so this is also the order in which the headers
        // must arrive.
        const HeaderList common{{"content-language", "ja"},
                                {"content-type", "application/json"},
                                {"accept", "application/json"},
                                {"ngrok-skip-browser-warning", "true"}};
        HeaderList withToken = common;
        // The token comes first and goes out as stored, with its blank and symbols neither trimmed
        // nor encoded.
        withToken.prepend({"authorization", "Bearer tok en+/=~1"});
        HeaderList english = common;
        english[0].second = "en";

        QTest::newRow("no token") << QString() << QString() << false << HeaderList{} << common;
        QTest::newRow("token with blanks and symbols")
            << QStringLiteral("tok en+/=~1") << QString() << false << HeaderList{} << withToken;
        // Switching the interface language alone leaves Content-Language at "ja"; the next row
        // shows that the stored language code is what changes it.
        QTest::newRow("interface switched to English")
            << QString() << QString() << true << HeaderList{} << common;
        QTest::newRow("language code stored")
            << QString() << QStringLiteral("en") << false << HeaderList{} << english;
        // The presets use other values and capitals, yet the expected list is the same as for a
        // request without any: each is replaced, not sent in addition.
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

        TestApp app(sessionEnv());
        // Empty columns are skipped rather than saved, so those rows run with no token or language
        // code stored instead of an empty one.
        if (!token.isEmpty()) await(TokenHelper(app.settings.get(), app.secrets.get()).save(token));
        if (!langCode.isEmpty()) app.settings->setString(SettingsKey::langCode, langCode);
        if (english) app.localization->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));

        HttpClient client(&app.network, TokenHelper(app.settings.get(), app.secrets.get()),
                          app.settings.get());
        QNetworkRequest request(_server.baseUrl().toString() + QStringLiteral("/probe"));
        for (const auto& [name, value] : preset) request.setRawHeader(name, value);
        const HttpResponse response = await(client.send(request));

        // No override is set for this path, so the server answers 404. That suffices here, as only
        // the request's headers matter.
        QCOMPARE(response.statusCode, 404);
        QCOMPARE(_server.requests().size(), 1);
        QCOMPARE(_server.requests().first().method, QByteArray("GET"));
        QCOMPARE(ourHeaders(_server.requests().first()), expected);
    }

    // A 401 or 500 has to come back as a response with its body and content type intact. If send()
    // threw for it, the await in the test would not return one.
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
        _server.setOverride(QStringLiteral("/probe"), {status, body, contentType});

        TestApp app(sessionEnv());
        HttpClient client(&app.network, TokenHelper(app.settings.get(), app.secrets.get()),
                          app.settings.get());
        const HttpResponse response =
            await(client.send(QNetworkRequest(_server.baseUrl().toString() + "/probe")));
        QCOMPARE(response.statusCode, status);
        QCOMPARE(response.body, body);
        QCOMPARE(response.contentType, contentType);
    }

    void connectionRefusedIsAFailure() {
        TestApp app(sessionEnv());
        HttpClient client(&app.network, TokenHelper(app.settings.get(), app.secrets.get()),
                          app.settings.get());
        // Nothing answers at this address, so there is no status to return and send() has to end
        // in a failure instead.
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/probe").arg(closedPort()));
        const QString failure = failureOf(client.send(QNetworkRequest(url)));
        QVERIFY2(failure.contains(QStringLiteral("refused"), Qt::CaseInsensitive),
                 qPrintable(failure));
    }

    void abortEndsTheRequestInFlight() {
        // With the answer held back, only the abort can end this request.
        _server.setOverride(QStringLiteral("/held"), heldAnswer());
        TestApp app(sessionEnv());
        HttpClient client(&app.network, TokenHelper(app.settings.get(), app.secrets.get()),
                          app.settings.get());
        QCoro::Task<HttpResponse> task =
            client.send(QNetworkRequest(_server.baseUrl().toString() + "/held"));
        // Waits until the server has the request; an earlier abort would test a request that had
        // not yet left.
        QTRY_COMPARE(_server.requests().size(), 1);
        QVERIFY(!task.isReady());
        client.abort();
        // The aborted task must finish with a failure, neither hanging nor returning an empty
        // response. It is moved because a QCoro task cannot be copied.
        QVERIFY(!failureOf(std::move(task)).isEmpty());
    }

    // The repositories drop their client as soon as they have started the request.
    void clientMayGoWhileTheRequestRuns_data() {
        // The two rows destroy the client at different points: right after send() has returned its
        // task, or once the request has reached the server.
        QTest::addColumn<bool>("waitForServer");
        QTest::newRow("while the token is read") << false;
        QTest::newRow("while the answer is awaited") << true;
    }

    void clientMayGoWhileTheRequestRuns() {
        QFETCH(bool, waitForServer);
        // The 100 ms delay keeps the answer back, so that the client is already gone when it
        // arrives.
        _server.setOverride(QStringLiteral("/slow"),
                            {200, QByteArray("late"), QByteArray("text/plain"), 100ms});
        TestApp app(sessionEnv());
        await(TokenHelper(app.settings.get(), app.secrets.get()).save(QStringLiteral("t1")));
        auto client = std::make_unique<HttpClient>(
            &app.network, TokenHelper(app.settings.get(), app.secrets.get()), app.settings.get());
        QCoro::Task<HttpResponse> task =
            client->send(QNetworkRequest(_server.baseUrl().toString() + "/slow"));
        if (waitForServer) QTRY_COMPARE(_server.requests().size(), 1);
        // From here on the running task may no longer use the client object; whatever it still
        // needs has to live on without it.
        client.reset();

        const HttpResponse response = await(std::move(task));
        QCOMPARE(response.body, QByteArray("late"));
        // The token must be on the request even in the row where the client went before the server
        // had seen anything.
        QCOMPARE(_server.requests().first().header("Authorization"), QByteArray("Bearer t1"));
    }

    // Qt would follow a redirect with every header of the request, the token included: one that
    // leaves the origin of "BASE_URL" is not followed at all, and the failure names it.
    void redirectOffTheOriginIsNotFollowed_data() {
        QTest::addColumn<QString>("target");  // %1: the other server's port
        QTest::newRow("another host") << QStringLiteral("http://localhost:%1/landing");
        QTest::newRow("another port") << QStringLiteral("http://127.0.0.1:%1/landing");
    }

    void redirectOffTheOriginIsNotFollowed() {
        QFETCH(QString, target);
        const QString location = target.arg(_other.port());
        _server.setOverride(QStringLiteral("/moved"), redirectTo(location));
        TestApp app(sessionEnv());
        await(TokenHelper(app.settings.get(), app.secrets.get()).save(QStringLiteral("t-origin")));
        HttpClient client(&app.network, TokenHelper(app.settings.get(), app.secrets.get()),
                          app.settings.get());

        // runToEnd() keeps the error in the run instead of throwing it here, so the Failure itself
        // can be examined.
        const auto run =
            runToEnd(client.send(QNetworkRequest(_server.baseUrl().toString() + "/moved")));
        const std::optional<Failure> failure = failureIn(*run);
        // If the run ended with something other than a Failure, its text is printed; if it did not
        // fail at all, "no failure" is.
        QVERIFY2(failure, qPrintable(run->failure.value_or(QStringLiteral("no failure"))));
        QVERIFY2(failure->text().contains(location), qPrintable(failure->text()));
        QVERIFY(failure->exchange());
        // The failure still carries the exchange that led to it, with the redirect's own status.
        QCOMPARE(failure->exchange()->status, 302);
        // A redirect must not count as the server turning the session down, although it ends in a
        // failure.
        QVERIFY(!failure->isServerRefusal());
        QCOMPARE(_server.requests().size(), 1);
        // The other server saw no request at all, so neither the token nor any other header
        // reached it.
        QCOMPARE(_other.requests().size(), 0);
    }

    void redirectWithinTheOriginIsFollowedWithTheToken() {
        _server.setOverride(QStringLiteral("/moved"),
                            redirectTo(_server.baseUrl().toString() + "/landing"));
        _server.setOverride(QStringLiteral("/landing"),
                            {200, QByteArray("here"), QByteArray("text/plain")});
        TestApp app(sessionEnv());
        await(TokenHelper(app.settings.get(), app.secrets.get()).save(QStringLiteral("t-origin")));
        HttpClient client(&app.network, TokenHelper(app.settings.get(), app.secrets.get()),
                          app.settings.get());

        const HttpResponse response =
            await(client.send(QNetworkRequest(_server.baseUrl().toString() + "/moved")));
        QCOMPARE(response.body, QByteArray("here"));
        // One request for /moved and one for /landing. The loop below checks both, so the token
        // must survive the redirect.
        QCOMPARE(_server.requests().size(), 2);
        for (const RecordedRequest& request : _server.requests())
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer t-origin"));
    }

    // A report's address is the server's to choose: on another origin it is fetched, but the
    // token stays home, and a refusal there says nothing of the session.
    void otherOriginsGetNoToken_data() {
        QTest::addColumn<QString>("base");     // %1: the session's server's port
        QTest::addColumn<QString>("address");  // %2: the other server's port
        QTest::addColumn<bool>("session");
        QTest::newRow("the session's origin")
            << QStringLiteral("http://127.0.0.1:%1")
            << QStringLiteral("http://127.0.0.1:%1/r/1.pdf") << true;
        // This address has the session server's own port and so reaches the same server, but the
        // different host name makes it another origin.
        QTest::newRow("another host") << QStringLiteral("http://127.0.0.1:%1")
                                      << QStringLiteral("http://localhost:%1/r/1.pdf") << false;
        QTest::newRow("another port") << QStringLiteral("http://127.0.0.1:%1")
                                      << QStringLiteral("http://127.0.0.1:%2/r/1.pdf") << false;
        // Host and port are equal and only the scheme differs, which is enough to withhold the
        // token.
        QTest::newRow("plain http below an https server")
            << QStringLiteral("https://127.0.0.1:%1")
            << QStringLiteral("http://127.0.0.1:%1/r/1.pdf") << false;
        // An origin is scheme, host and port. The address lies outside /api but still shares the
        // origin, so the token goes along.
        QTest::newRow("a path of its own on the session's origin")
            << QStringLiteral("http://127.0.0.1:%1/api")
            << QStringLiteral("http://127.0.0.1:%1/r/1.pdf") << true;
    }

    void otherOriginsGetNoToken() {
        QFETCH(QString, base);
        QFETCH(QString, address);
        QFETCH(bool, session);
        // Replaces each marker by name because arg() fills the lowest-numbered marker present: in
        // an address with only %2, a first arg() would put the session server's port there.
        const QUrl url(QString(address)
                           .replace(QStringLiteral("%1"), QString::number(_server.port()))
                           .replace(QStringLiteral("%2"), QString::number(_other.port())));
        // Uses the row's own base URL instead of sessionEnv(), as the rows vary its scheme and
        // path.
        TestApp app(TestEnv().baseUrl(base.arg(_server.port())));
        await(TokenHelper(app.settings.get(), app.secrets.get()).save(QStringLiteral("t-origin")));
        HttpClient client(&app.network, TokenHelper(app.settings.get(), app.secrets.get()),
                          app.settings.get());
        QNetworkRequest request(url);
        // Not even a credential of the caller's own goes there.
        request.setRawHeader("Authorization", "Basic eDp5");

        const HttpResponse response = await(client.send(request));
        // The port tells which server was reached. In the "localhost" row that is `_server`, even
        // though no token is expected there.
        ReportServer& reached = url.port() == _server.port() ? _server : _other;
        QCOMPARE(reached.requests().size(), 1);
        const RecordedRequest seen = reached.requests().first();
        // On the session's origin the caller's Basic credential is replaced by the token;
        // elsewhere it is removed and nothing takes its place.
        QCOMPARE(seen.header("Authorization"),
                 session ? QByteArray("Bearer t-origin") : QByteArray());
        // Only the authorization is held back from other origins; the language header is sent to
        // all of them.
        QCOMPARE(seen.header("Content-Language"), QByteArray("ja"));
        // Nobody there knows the token either way: the answer is a refusal.
        QCOMPARE(response.statusCode, 404);
        // Both servers get the same refusal, so the row need not know which of them it will reach.
        _server.setOverride(QStringLiteral("/r/"), {401, QByteArray("{}")});
        _other.setOverride(QStringLiteral("/r/"), {401, QByteArray("{}")});
        const HttpResponse refused = await(client.send(request));
        QCOMPARE(refused.statusCode, 401);
        // The same 401 counts as a refusal of the session only if it came from the session's
        // origin. Elsewhere no token was sent, so the status says nothing about it.
        QCOMPARE(Failure(QStringLiteral("refused"), refused.failedExchange()).isServerRefusal(),
                 session);
    }

private:
    // The agent configured for `_server`: the origin its token belongs to.
    TestEnv sessionEnv() const { return TestEnv().baseUrl(_server.baseUrl()); }

    // Stands for the configured server in most tests: sessionEnv() takes its base URL, so it has
    // to be listening before that is called.
    ReportServer _server;
    // Another server on loopback: reached as another port, or by the name "localhost" as
    // another host.
    ReportServer _other;
};

// Runs the tests under a QCoreApplication, without a GUI. The moc file is included after it
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_http_client.moc"
