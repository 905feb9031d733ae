// The login exchange against the stand-in server on loopback: the request that leaves, what a
// success stores, what every kind of failure tells the user, and what reaches error tracking.

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "app/globals_guard.h"
#include "auth_navigator.h"
#include "features/authentication/data/auth_repository.h"
#include "listed_report.h"
#include "platform/sentry_client.h"
#include "report_server.h"
#include "sentry_receiver.h"
#include "test_app.h"
#include "platform/sentry_helper.h"

using namespace std::chrono_literals;

namespace {

// Binding to port 0 makes the system pick a free port. Closing the probe before returning leaves a
// number that nobody listens on, so a connection to it is refused at once instead of waiting for
// an answer.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// One run of the agent: its scope, an error-tracking client aimed at the receiver, and the
// navigator when the test wants the login screen to be there.
struct Agent {
    Agent(const QByteArray& env, SentryReceiver& receiver, bool withNavigator)
        : app(env), sentry(&app.network, &app.time) {
        // The client gets its DSN before it is published through `globals`, so code that reaches
        // it there finds it already aimed at the receiver.
        sentry.init({receiver.dsn(), QStringLiteral("test"), QStringLiteral("1.6.2.22")});
        globals.setErrorTracking(&sentry);
        if (withNavigator) navigator = std::make_unique<TestNavigator>(*app.scope);
    }

    // The constructor has finished by the first read, so with `withNavigator` false the repository
    // is made and used while no navigator exists.
    std::shared_ptr<AuthRepository> repository() { return app.scope->read(authRepositoryProvider); }
    // Runs the login coroutine to its end and hands back what the user would be shown; an empty
    // optional means the login succeeded.
    std::optional<SnackbarInfo> logIn(const QString& company, const QString& user,
                                      const QString& password) {
        return await(repository()->logIn(company, user, password));
    }
    // Asks whether the keys exist, not what they hold, so a flag stored as false would also count
    // as something stored. The settings are looked at through a reopened store, the token through
    // the app's own secret store.
    bool nothingStored() {
        const auto reopened = app.reopenSettings();
        return !reopened->contains(SettingsKey::userInfoList) &&
               !reopened->contains(SettingsKey::isAuthenticated) &&
               !await(app.secrets->read(SettingsKey::personalToken));
    }

    // The order of these fields matters: `sentry` is built with pointers to the network and clock
    // inside `app`, and the navigator with its scope. Destruction runs backwards, so the navigator
    // goes first and `app` outlives everything that points into it.
    TestApp app;
    SentryClient sentry;
    GlobalsGuard globals;
    std::unique_ptr<TestNavigator> navigator;
};

// Cuts one part out of the details text. The dot also matches line breaks, so a body or failure of
// several lines is taken whole. A pattern that does not match gives `<missing>`, which keeps a
// lost section apart from an empty one, such as the body in the "empty body" row.
QString section(const QString& details, const QString& pattern) {
    const QRegularExpressionMatch match =
        QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption).match(details);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("<missing>");
}
// Takes what stands between the exception label and the stack trace: "Exception: Exception: 500"
// gives "Exception: 500", because only the first label belongs to the layout.
QString failureIn(const QString& details) {
    return section(details, QStringLiteral("\n\nException: (.*)\n\nStack trace:\n"));
}
QString bodyIn(const QString& details) {
    return section(details, QStringLiteral("\nResponse body: (.*)\n\nException: "));
}
// The class `[^\n]*` keeps the match on its own line; with a plain dot it would run on through the
// body and the stack trace.
QString statusIn(const QString& details) {
    return section(details, QStringLiteral("\nStatus code: ([^\n]*)\n"));
}

}  // namespace

// Each test makes its own `Agent`, while the login server and the error-tracking receiver are
// shared by the whole run and emptied in `init`. Most tests set an answer on the server, log in
// through the repository, then compare the user's message, the stored session and the received
// events.
class TestAuthRepository : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Test mode moves the standard writable locations away from the user's real ones, so it has to
    // be on before the first `Agent` opens its settings. The server listens once, and its base URL
    // then serves all tests.
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_server.listen() != 0);
    }
    // Qt Test calls this before each test function and again before each data row. Without it an
    // override or a recorded request from one row would spoil the exact counts in the next.
    void init() {
        _server.clearOverrides();
        _server.clearRequests();
        _receiver.clear();
    }

    // The expected body is written out as raw bytes, which pins the order of the fields and the
    // form encoding as well as the values.
    void loginRequest_data() {
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("plain") << "C001"
                               << "U001"
                               << "pass" << QByteArray("yotrax_id=C001&user_id=U001&password=pass");
        // A blank turns into `+`, so a real plus sign has to become `%2B` to stay distinguishable.
        // In the password `~` is escaped as `%7E`, while `*`, `-`, `.` and `_` go out unchanged.
        QTest::newRow("blanks and symbols")
            << "A B"
            << "u+1@x.jp"
            << "p&=%?/ #~*-._"
            << QByteArray(
                   "yotrax_id=A+B&user_id=u%2B1%40x.jp&password=p%26%3D%25%3F%2F+%23%7E*-._");
        // Text is escaped byte by byte from its UTF-8 form: the first character of the company
        // takes three bytes and becomes `%E4%BC%9A`. The blank inside the password is still a `+`.
        QTest::newRow("japanese")
            << QStringLiteral("会社") << QStringLiteral("ユーザー") << QStringLiteral("パス ワード")
            << QByteArray(
                   "yotrax_id=%E4%BC%9A%E7%A4%BE"
                   "&user_id=%E3%83%A6%E3%83%BC%E3%82%B6%E3%83%BC"
                   "&password=%E3%83%91%E3%82%B9+%E3%83%AF%E3%83%BC%E3%83%89");
    }

    void loginRequest() {
        QFETCH(QString, company);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QByteArray, body);
        _server.addAccount(company, user, password, QStringLiteral("token-1"));
        Agent agent(TestEnv().baseUrl(_server.baseUrl()), _receiver, true);
        // A stored session must not ride along with a new login.
        await(TokenHelper(agent.app.settings.get(), agent.app.secrets.get())
                  .save(QStringLiteral("old-token")));

        QVERIFY(!agent.logIn(company, user, password));

        // Exactly one request may leave: a retry or any extra call made during the login would
        // show up here.
        QCOMPARE(_server.requests().size(), 1);
        const RecordedRequest request = _server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QStringLiteral("/auth/login"));
        QCOMPARE(request.body, body);
        // Only the start is compared, so a charset parameter after the media type is accepted.
        QVERIFY(request.header("Content-Type").startsWith("application/x-www-form-urlencoded"));
        // These headers must be absent from the login. The name is passed on as the failure
        // message, since the loop would otherwise hide which of them was sent.
        for (const char* header :
             {"Authorization", "Content-Language", "ngrok-skip-browser-warning"})
            QVERIFY2(request.header(header).isEmpty(), header);
    }

    void successStoresTheSession() {
        // Holds a blank and the characters `+/=`, which an encoding step could damage. The plain
        // tail is there for the search in the settings file further down: it would be found even
        // if the rest of the token had been escaped.
        const QString token = QStringLiteral("tok en+/=Zx9-unique-7c1e");
        _server.addAccount(QStringLiteral("会社 1"), QStringLiteral("U-1"), QStringLiteral("pw"),
                           token);
        Agent agent(TestEnv().baseUrl(_server.baseUrl()), _receiver, true);

        QVERIFY(
            !agent.logIn(QStringLiteral("会社 1"), QStringLiteral("U-1"), QStringLiteral("pw")));

        // The token must come back from the secret store character for character.
        QCOMPARE(await(agent.app.secrets->read(SettingsKey::personalToken)), token);
        QFile file(agent.app.settings->fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray raw = file.readAll();
        // Shows that the bytes just read do hold the session's flag; without this, an empty or
        // stale file would pass the next check for the wrong reason.
        QVERIFY(raw.contains("is_authenticated"));
        QVERIFY2(!raw.contains("unique-7c1e"), raw.constData());
        const auto reopened = agent.app.reopenSettings();
        // The list holds the company first and the user second, and other code relies on that
        // order.
        QCOMPARE(reopened->getStringList(SettingsKey::userInfoList),
                 QStringList({QStringLiteral("会社 1"), QStringLiteral("U-1")}));
        QCOMPARE(reopened->getBool(SettingsKey::isAuthenticated), true);
        QVERIFY(await(agent.repository()->isLoggedIn()));
        // A successful login reports nothing: no envelope is waiting to be sent and none has
        // arrived.
        QCOMPARE(agent.sentry.pendingEnvelopes(), 0);
        QVERIFY(_receiver.events().isEmpty());
    }

    // Each row is one answer of the server with what the user must then see. An empty `failure`
    // stands for two outcomes, a success and a plain wrong-credentials message, because neither of
    // them carries details or is reported.
    void answers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("withNavigator");
        QTest::addColumn<QString>("message");  // translation key; empty: success
        QTest::addColumn<QString>("failure");  // its start; empty: no details
        const QByteArray json = "application/json";
        const QByteArray text = "text/plain";

        QTest::newRow("401 with an object") << 401 << QByteArray(R"({"error":"invalid"})") << json
                                            << true << "error.wrong_credentials" << QString();
        // The status decides here: a 401 stays a refusal even when its object carries a token.
        QTest::newRow("401 whatever the object holds")
            << 401 << QByteArray(R"({"access_token":"t"})") << json << true
            << "error.wrong_credentials" << QString();
        // Without a navigator the same answer as in the first row becomes a general error, with
        // details and a report.
        QTest::newRow("401 before the navigator exists")
            << 401 << QByteArray(R"({"error":"invalid"})") << json << false << "error.occurred"
            << "Exception: 401";
        // A body that is not JSON fails as a format error before the 401 can be taken for wrong
        // credentials, so the user gets the general message.
        QTest::newRow("401 with plain text")
            << 401 << QByteArray("Unauthorized") << text << true << "error.occurred"
            << "FormatException";
        QTest::newRow("500 with plain text")
            << 500 << QByteArray("Internal trouble") << text << true << "error.occurred"
            << "FormatException";
        // A status of 200 is not enough for success: an `error` key in the object makes it a
        // failure that names the status.
        QTest::newRow("error key")
            << 200 << QByteArray(R"({"error":"locked"})") << json << true << "error.occurred"
            << "Exception: 200";
        // An object with neither a token nor an error counts as success for the caller, yet
        // `answers` still demands that nothing was stored.
        QTest::newRow("empty object")
            << 200 << QByteArray("{}") << json << true << QString() << QString();
        QTest::newRow("token not a text")
            << 200 << QByteArray(R"({"access_token":5})") << json << true << "error.occurred"
            << "FormatException";
        QTest::newRow("array") << 200 << QByteArray("[]") << json << true << "error.occurred"
                               << "FormatException";
        QTest::newRow("empty body") << 200 << QByteArray() << json << true << "error.occurred"
                                    << "FormatException";
        // The byte 0xFF never occurs in valid UTF-8, so decoding has to fail rather than pass on a
        // repaired text.
        QTest::newRow("broken UTF-8")
            << 200 << QByteArray("{\"a\":\"\xff\"}") << json << true << "error.occurred"
            << "FormatException";
    }

    void answers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, withNavigator);
        QFETCH(QString, message);
        QFETCH(QString, failure);
        _server.setOverride(QStringLiteral("/auth/login"), {status, body, contentType});
        Agent agent(TestEnv().baseUrl(_server.baseUrl()), _receiver, withNavigator);

        const std::optional<SnackbarInfo> info =
            agent.logIn(QStringLiteral("C1"), QStringLiteral("U1"), QStringLiteral("pw"));

        // Checked for every row, the one that counts as a success included, since no row holds a
        // usable token together with a good status.
        QVERIFY(agent.nothingStored());
        if (message.isEmpty()) {
            QVERIFY(!info);
        } else {
            QVERIFY(info);
            QCOMPARE(info->message, translate(message));
            QCOMPARE(info->type, SnackbarType::danger);
        }
        // Ends the rows that must stay silent. `info` is empty for a success and set for wrong
        // credentials, so its details are only looked at when it exists.
        if (failure.isEmpty()) {
            if (info) QVERIFY(!info->details);
            QCOMPARE(agent.sentry.pendingEnvelopes(), 0);
            QVERIFY(_receiver.events().isEmpty());
            return;
        }
        // Missing details turn into an empty string, so the next comparison fails with `<missing>`
        // instead of the access throwing.
        const QString details = info->details.value_or(QString());
        QCOMPARE(statusIn(details), QString::number(status));
        QCOMPARE(bodyIn(details), QString::fromUtf8(body));  // broken bytes become U+FFFD
        const QString failureText = failureIn(details);
        QVERIFY2(failureText.startsWith(failure), qPrintable(failureText));

        // The event travels over a loopback connection and arrives some time after the login has
        // returned, so the size is polled while the event loop runs.
        QTRY_COMPARE(_receiver.events().size(), 1);
        const QJsonObject event = _receiver.events().first();
        const QJsonObject exception = event["exception"]["values"][0].toObject();
        // The tracker and the user must be given the same failure text, so that a screenshot of
        // the details can be matched with its event.
        QCOMPARE(exception["value"].toString(), failureText);
        QVERIFY(!exception["stacktrace"]["frames"].toArray().isEmpty());
        // Which exchange failed, and how the server answered.
        const QJsonObject exchange = event["contexts"]["exchange"].toObject();
        QCOMPARE(exchange["method"].toString(), QStringLiteral("POST"));
        QCOMPARE(exchange["url"].toString(), _server.baseUrl().toString() + "/auth/login");
        QCOMPARE(exchange["status_code"].toInt(), status);
        QCOMPARE(exchange["body"].toString(), bodyIn(details));
    }

    // Compares the fixed part of the details character by character, labels and blank lines
    // included. The helpers `section`, `statusIn`, `bodyIn` and `failureIn` rest on this layout,
    // so a change to it has to be made in them too.
    void detailsLayout() {
        _server.setOverride(QStringLiteral("/auth/login"),
                            {500, QByteArray(R"({"error":"x"})"), QByteArray("application/json")});
        Agent agent(TestEnv().baseUrl(_server.baseUrl()), _receiver, true);
        const QString details =
            agent.logIn(QStringLiteral("C1"), QStringLiteral("U1"), QStringLiteral("pw"))
                ->details.value();

        // The time is a literal, so this holds only while the test clock stands at that moment.
        // The three values are filled in by one `arg` call, which does not search the inserted
        // text for further place markers.
        const QString head = QStringLiteral(
                                 "Time: 2026-12-15T10:00:00.000\nPlatform: %1 %2\nURL: "
                                 "%3/auth/login\nStatus code: 500\nResponse body: "
                                 "{\"error\":\"x\"}\n\nException: Exception: 500\n\nStack trace:\n")
                                 .arg(QSysInfo::productType(), QSysInfo::productVersion(),
                                      _server.baseUrl().toString());
        QVERIFY2(details.startsWith(head), qPrintable(details));
        // Something must follow the last label, so the stack trace is not empty.
        QVERIFY(details.size() > head.size());
    }

    // The limit is 1000 units, with rows on both sides of it: 1000 stays whole and 1001 is already
    // cut. The Japanese rows show that bytes are not what counts, as 1000 of those characters are
    // 3000 bytes in UTF-8 and still pass uncut.
    void longBodies_data() {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("cut");
        QTest::newRow("1500 characters") << "x" << 1500 << true;
        QTest::newRow("1001 characters") << "x" << 1001 << true;
        QTest::newRow("exactly 1000") << "x" << 1000 << false;
        QTest::newRow("1500 Japanese characters") << QStringLiteral("あ") << 1500 << true;
        QTest::newRow("1000 Japanese characters") << QStringLiteral("あ") << 1000 << false;
        // Counted in UTF-16 units: 600 emoji are 1200 units, cut after the 500th.
        QTest::newRow("600 emoji") << QStringLiteral("😀") << 600 << true;
    }

    void longBodies() {
        QFETCH(QString, unit);
        QFETCH(int, count);
        QFETCH(bool, cut);
        const QString text = unit.repeated(count);
        // Plain text cannot be read as JSON, so the login fails and the body ends up in the
        // details, which is where the cut can be seen.
        _server.setOverride(QStringLiteral("/auth/login"),
                            {500, text.toUtf8(), QByteArray("text/plain")});
        Agent agent(TestEnv().baseUrl(_server.baseUrl()), _receiver, true);
        const QString details =
            agent.logIn(QStringLiteral("C1"), QStringLiteral("U1"), QStringLiteral("pw"))
                ->details.value();
        // The mark comes on top of the limit: 1500 characters become the first 1000 followed by
        // the 13 units of the mark. For the emoji row the cut falls between two pairs, so no half
        // character is left.
        const QString expected =
            cut ? text.left(1000) + QStringLiteral(u"\u2026 (truncated)") : text;
        QCOMPARE(bodyIn(details), expected);
    }

    void noAnswer_data() {
        QTest::addColumn<bool>("held");
        QTest::newRow("connection refused") << false;
        QTest::newRow("server never answers") << true;
    }

    // Both rows must end in the same message, with "(no response)" in place of status and body.
    // The refused connection fails by itself; the held one ends only when the test clock reaches
    // the limit of 30 seconds.
    void noAnswer() {
        QFETCH(bool, held);
        QString baseUrl = _server.baseUrl().toString();
        if (held)
            _server.setOverride(QStringLiteral("/auth/login"), heldAnswer());
        else
            baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        Agent agent(TestEnv().baseUrl(baseUrl), _receiver, true);

        QCoro::Task<std::optional<SnackbarInfo>> task = agent.repository()->logIn(
            QStringLiteral("C1"), QStringLiteral("U1"), QStringLiteral("pw"));
        // The request has to reach the server first, so that the limit is tried on an exchange
        // that is really under way. At 29 seconds the task must still be open, and one more second
        // ends it.
        if (held) {
            QTRY_COMPARE(_server.requests().size(), 1);
            agent.app.time.advance(29s);
            // Real time for the event loop: a time-out that fired too early would finish the task
            // during this wait and be caught by the next check.
            QTest::qWait(50);
            QVERIFY(!task.isReady());
            agent.app.time.advance(1s);
        }
        // A task can be moved but not copied, so it is handed over to `await` here and not used
        // again.
        const std::optional<SnackbarInfo> info = await(std::move(task));

        QVERIFY(info);
        QCOMPARE(info->message, translate("error.occurred"));
        const QString details = info->details.value();
        QCOMPARE(statusIn(details), QStringLiteral("(no response)"));
        QCOMPARE(bodyIn(details), QStringLiteral("(no response)"));
        // The address must be in the details even though no answer came from it.
        QVERIFY(details.contains(QStringLiteral("\nURL: ") + baseUrl +
                                 QStringLiteral("/auth/login\n")));
        QTRY_COMPARE(_receiver.events().size(), 1);
        QVERIFY(agent.nothingStored());
    }

    // A login given up on must not leave its connection hanging on the server.
    void timeOutDropsTheConnection() {
        // A bare TCP server accepts the connection and says nothing, and it gives the test the
        // server's end of the socket, where the closing can be watched.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        Agent agent(
            TestEnv().baseUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())),
            _receiver, true);
        QCoro::Task<std::optional<SnackbarInfo>> task = agent.repository()->logIn(
            QStringLiteral("C1"), QStringLiteral("U1"), QStringLiteral("pw"));
        QTRY_VERIFY(silent.hasPendingConnections());
        // The socket is a child of `silent` and is deleted with it.
        QTcpSocket* connection = silent.nextPendingConnection();
        // Has to be listening before the clock moves, or the disconnection could pass unseen.
        QSignalSpy closed(connection, &QTcpSocket::disconnected);

        agent.app.time.advance(30s);

        // A set value means the login was given up with a message. The closing reaches the other
        // end through the event loop, hence the polling after it.
        QVERIFY(await(std::move(task)));
        QTRY_COMPARE(closed.size(), 1);
    }

    // The login fails before anything is sent, which the empty request list proves. The failure
    // still takes the usual way: the details show the bare path as the URL, and the tracker gets
    // its event.
    void missingBaseUrl() {
        Agent agent(TestEnv().remove(QStringLiteral("BASE_URL")), _receiver, true);
        const std::optional<SnackbarInfo> info =
            agent.logIn(QStringLiteral("C1"), QStringLiteral("U1"), QStringLiteral("pw"));
        const QString details = info.value().details.value();
        QVERIFY(details.contains(QStringLiteral("\nURL: /auth/login\n")));
        QCOMPARE(statusIn(details), QStringLiteral("(no response)"));
        QCOMPARE(bodyIn(details), QStringLiteral("(no response)"));
        QCOMPARE(failureIn(details), QStringLiteral("Exception: BASE_URL is not set"));
        QVERIFY(_server.requests().isEmpty());
        QTRY_COMPARE(_receiver.events().size(), 1);
    }

    // Later reports carry the trail of logins and the user of the last successful one.
    void reportsCarryBreadcrumbsAndUser() {
        _server.addAccount(QStringLiteral("C-7"), QStringLiteral("U-7"), QStringLiteral("pw"),
                           QStringLiteral("tok"));
        Agent agent(TestEnv().baseUrl(_server.baseUrl()), _receiver, true);
        QVERIFY(!agent.logIn(QStringLiteral("C-7"), QStringLiteral("U-7"), QStringLiteral("pw")));
        // Set only after the first login has succeeded, so the second one fails and produces the
        // single event examined below.
        _server.setOverride(QStringLiteral("/auth/login"),
                            {500, QByteArray(R"({"error":"x"})"), QByteArray("application/json")});
        QVERIFY(agent.logIn(QStringLiteral("C-7"), QStringLiteral("U-7"), QStringLiteral("pw")));

        QTRY_COMPARE(_receiver.events().size(), 1);
        QVERIFY2(!_receiver.hasErrors(), qPrintable(_receiver.errors().join('\n')));
        const QJsonObject event = _receiver.events().first();
        QCOMPARE(event["user"]["id"].toString(), QStringLiteral("C-7"));
        QCOMPARE(event["user"]["username"].toString(), QStringLiteral("U-7"));
        QStringList trail;
        for (const QJsonValue& crumb : event["breadcrumbs"]["values"].toArray())
            trail << crumb["message"].toString();
        // Two entries, one for each attempt: the failing login has left its own before its event
        // is sent.
        QCOMPARE(trail, QStringList(2, QStringLiteral("User logging in from server")));
    }

    // Looks for the password in each place it could escape to: the details shown to the user, the
    // event and its raw envelope, and the messages written to the log.
    void passwordNeverLeaves() {
        // Static because a message handler is a plain function pointer: the lambda may capture
        // nothing, but it can still reach a static. It is emptied first since it keeps its content
        // between calls.
        static QStringList messages;
        messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; });
        // The blank and the exclamation mark make the form spelling, `S3cr3t+pass%21`, differ from
        // the plain one, so masking only one of the two would be noticed.
        const QString password = QStringLiteral("S3cr3t pass!");
        // A server that echoes the form back, in every spelling.
        _server.setOverride(
            QStringLiteral("/auth/login"),
            {500, QByteArray("got password=S3cr3t+pass%21 i.e. \"S3cr3t pass!\""), "text/plain"});
        Agent agent(TestEnv().baseUrl(_server.baseUrl()), _receiver, true);
        const QString details =
            agent.logIn(QStringLiteral("C1"), QStringLiteral("U1"), password)->details.value();
        QTRY_COMPARE(_receiver.events().size(), 1);
        // Put back before the checks, so that their failure messages are printed and not collected
        // in the list.
        qInstallMessageHandler(previous);

        QVERIFY2(!details.contains(QStringLiteral("S3cr3t")), qPrintable(details));
        // Both spellings are replaced by the same eight asterisks, and the text around them stays
        // as the server sent it.
        QCOMPARE(bodyIn(details), QStringLiteral("got password=******** i.e. \"********\""));
        const QJsonObject event = _receiver.events().first();
        QCOMPARE(event["contexts"]["exchange"]["body"].toString(), bodyIn(details));
        for (const SentryReceiver::ReceivedEnvelope& envelope : _receiver.envelopes())
            QVERIFY(!envelope.rawBody.contains("S3cr3t"));
        for (const QString& message : messages) QVERIFY(!message.contains("S3cr3t"));
    }

    // The token must reach the credential store; if it cannot, the user is told at once.
    void tokenThatCannotBeStored() {
        // A store that refuses every write and has nothing to read, as if the keyring could not be
        // opened.
        class LockedStore final : public SecretStore {
        public:
            QCoro::Task<void> write(QString, QString) override {
                throw Failure(QStringLiteral("The keyring is locked"));
                // Never reached, but it is what makes this function a coroutine. Without it the
                // exception would leave at the call itself and not through the returned task.
                co_return;
            }
            QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
            QCoro::Task<void> remove(QString) override { co_return; }
        } locked;
        _server.addAccount(QStringLiteral("C1"), QStringLiteral("U1"), QStringLiteral("pw"),
                           QStringLiteral("tok-secret-42"));
        Agent agent(TestEnv().baseUrl(_server.baseUrl()), _receiver, true);
        // Built by hand instead of read from the scope, so that its token helper writes to
        // `locked`. That object is declared earlier and therefore outlives the repository that
        // points to it.
        AuthRepository repository(agent.navigator->navigator(), &SentryHelper::instance(),
                                  TokenHelper(agent.app.settings.get(), &locked),
                                  agent.app.services);

        const std::optional<SnackbarInfo> info = await(
            repository.logIn(QStringLiteral("C1"), QStringLiteral("U1"), QStringLiteral("pw")));

        QVERIFY(info);
        QCOMPARE(info->message, translate("error.occurred"));
        const QString details = info->details.value();
        QCOMPARE(failureIn(details), QStringLiteral("The keyring is locked"));
        QVERIFY2(!details.contains(QStringLiteral("tok-secret-42")), qPrintable(details));
        // The answer must be false and not a failure. A flag and a user left behind without their
        // token would make `isLoggedIn` fail, as its last data row shows, so this also proves that
        // no half session remains.
        QVERIFY(!await(repository.isLoggedIn()));
        QVERIFY(agent.nothingStored());
        QTRY_COMPARE(_receiver.events().size(), 1);
    }

    // Logging out must remove the session and the other settings too, for which the saved delay
    // stands here.
    void logOutEmptiesTheStore() {
        Agent agent(TestEnv().baseUrl(_server.baseUrl()), _receiver, false);
        TokenHelper tokens(agent.app.settings.get(), agent.app.secrets.get());
        // Saving a token also sets the authenticated flag: nothing else here does, and the check
        // before the logout needs it.
        await(tokens.save(QStringLiteral("tok")));
        agent.app.settings->setStringList(SettingsKey::userInfoList, {"C1", "U1"});
        agent.app.settings->setString(SettingsKey::delay, QStringLiteral("3"));
        QVERIFY(await(agent.repository()->isLoggedIn()));

        await(agent.repository()->logOut());

        QVERIFY(!await(agent.repository()->isLoggedIn()));
        QVERIFY(!agent.app.reopenSettings()->contains(SettingsKey::delay));
        QTRY_VERIFY(agent.nothingStored());
    }

    // The expected result is a text because there are three outcomes: true, false, and a failure
    // when flag and user are stored but their token is gone.
    void isLoggedIn_data() {
        QTest::addColumn<bool>("authenticated");
        QTest::addColumn<QStringList>("userInfo");
        QTest::addColumn<bool>("tokenStored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing") << false << QStringList() << false << "false";
        QTest::newRow("flag without user") << true << QStringList() << true << "false";
        QTest::newRow("user without flag") << false << QStringList{"C1", "U1"} << true << "false";
        QTest::newRow("all three") << true << QStringList{"C1", "U1"} << true << "true";
        QTest::newRow("token not in the keyring")
            << true << QStringList{"C1", "U1"} << false << "fails";
    }

    void isLoggedIn() {
        QFETCH(bool, authenticated);
        QFETCH(QStringList, userInfo);
        QFETCH(bool, tokenStored);
        QFETCH(QString, expected);
        Agent agent(TestEnv().baseUrl(_server.baseUrl()), _receiver, false);
        if (tokenStored)
            await(TokenHelper(agent.app.settings.get(), agent.app.secrets.get()).save("tok"));
        // Must come after the token is saved, because saving sets the flag itself; in the other
        // order the row "user without flag" would test a full session.
        agent.app.settings->setBool(SettingsKey::isAuthenticated, authenticated);
        if (!userInfo.isEmpty())
            agent.app.settings->setStringList(SettingsKey::userInfoList, userInfo);
        // `failureOf` gives the text of the failure, so the row checks the reason and not just
        // that something went wrong.
        if (expected == QLatin1String("fails")) {
            QCOMPARE(failureOf(agent.repository()->isLoggedIn()),
                     QStringLiteral("The stored session's token is not in the keyring"));
        } else {
            QCOMPARE(await(agent.repository()->isLoggedIn()), expected == QLatin1String("true"));
        }
        await(TokenHelper(agent.app.settings.get(), agent.app.secrets.get()).cleanCredentials());
    }

private:
    // The port is taken once in `initTestCase`, so the base URL stays the same from test to test.
    ReportServer _server;
    SentryReceiver _receiver;
};

// Supplies `main` with an application object. The generated file is included below it because the
// class with `Q_OBJECT` is declared in a source file and not in a header.
QTEST_MAIN(TestAuthRepository)
#include "tst_auth_repository.moc"
