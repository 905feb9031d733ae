// What the agent puts on the wire, seen through a real HTTP proxy (tinyproxy) on loopback: the
// system's proxy settings are taken, every request names the agent, and no cookie a server sets
// ever comes back.

#include <QFile>
#include <QNetworkAccessManager>
#include <QHostInfo>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "platform/network_access.h"
#include "platform/sentry_client.h"
#include "platform/stack_trace.h"
#include "report_server.h"
#include "sentry_receiver.h"
#include "server/http_client.h"
#include "server/token_helper.h"
#include "task_run.h"
#include "test_app.h"

namespace {

const QByteArray kProxyName = "varo-test-proxy";

// tinyproxy on a free loopback port, with a configuration and a log of its own.
class Tinyproxy {
public:
    // Empty when it runs; otherwise why not.
    QString start() {
        const QString program = QStandardPaths::findExecutable(
            QStringLiteral("tinyproxy"), {QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin")});
        if (program.isEmpty())
            return QStringLiteral("tinyproxy is not installed (scripts/setup installs it)");
        {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0)) return probe.errorString();
            _port = probe.serverPort();
        }
        QFile config(_dir.filePath(QStringLiteral("tinyproxy.conf")));
        if (!config.open(QIODevice::WriteOnly)) return config.errorString();
        config.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                                    "LogFile \"%2\"\nLogLevel Connect\nViaProxyName \"%3\"\n"
                                    "Allow 127.0.0.1\n")
                         .arg(_port)
                         .arg(logPath(), QString::fromLatin1(kProxyName))
                         .toUtf8());
        config.close();
        // -d: in the foreground, so that it is this test's child and ends with it.
        _process.start(program, {QStringLiteral("-d"), QStringLiteral("-c"), config.fileName()});
        if (!_process.waitForStarted(5000)) return _process.errorString();
        for (int attempt = 0; attempt < 100; ++attempt) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, _port);
            if (socket.waitForConnected(100)) return {};
            if (_process.state() != QProcess::Running)
                return QStringLiteral("tinyproxy ended: ") +
                       QString::fromLocal8Bit(_process.readAllStandardError());
            QTest::qWait(50);
        }
        return QStringLiteral("tinyproxy does not accept connections on port %1").arg(_port);
    }

    ~Tinyproxy() {
        if (_process.state() == QProcess::NotRunning) return;
        _process.terminate();
        if (!_process.waitForFinished(3000)) {
            _process.kill();
            _process.waitForFinished(3000);
        }
    }

    quint16 port() const { return _port; }
    QString logPath() const { return _dir.filePath(QStringLiteral("tinyproxy.log")); }
    // The requests it forwarded, as its log names them: "GET http://host:port/path HTTP/1.1".
    QStringList forwarded() const {
        QFile log(logPath());
        if (!log.open(QIODevice::ReadOnly)) return {};
        static const QRegularExpression request(
            QStringLiteral(R"(Request \(file descriptor \d+\): (.*)$)"));
        QStringList lines;
        for (const QByteArray& line : log.readAll().split('\n')) {
            const QRegularExpressionMatch match = request.match(QString::fromUtf8(line));
            if (match.hasMatch()) lines.append(match.captured(1));
        }
        return lines;
    }

private:
    QTemporaryDir _dir;
    QProcess _process;
    quint16 _port = 0;
};

}  // namespace

class TestNetworkWire : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void userAgentNamesTheAgentAndItsSystem();
    void requestsGoThroughTheSystemProxy_data();
    void requestsGoThroughTheSystemProxy();

private:
    Tinyproxy _proxy;
    // Qt sends nothing for "localhost" or a loopback address to a proxy, so the servers are
    // reached by the machine's own name, which resolves to loopback here.
    QString _host;
};

void TestNetworkWire::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    _host = QHostInfo::localHostName();
    const QHostInfo resolved = QHostInfo::fromName(_host);
    const bool loopback = !resolved.addresses().isEmpty() &&
                          std::all_of(resolved.addresses().cbegin(), resolved.addresses().cend(),
                                      // The stand-in servers listen on 127.0.0.1 alone;
                                      // Debian's usual 127.0.1.1 for the host would miss them.
                                      [](const QHostAddress& a) {
                                          return a == QHostAddress(QHostAddress::LocalHost);
                                      });
    if (_host.isEmpty() || _host.startsWith(QLatin1String("localhost")) || !loopback)
        QSKIP(
            "this machine's own name does not resolve to 127.0.0.1 only, so no stand-in server "
            "can be reached through the proxy by a name Qt would send there");
    const QString failed = _proxy.start();
    if (!failed.isEmpty()) QFAIL(qPrintable(failed));
    qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(_proxy.port()).toUtf8());
    qputenv("https_proxy", QStringLiteral("http://127.0.0.1:%1").arg(_proxy.port()).toUtf8());
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
}

void TestNetworkWire::cleanup() {
    qunsetenv("no_proxy");
}

void TestNetworkWire::userAgentNamesTheAgentAndItsSystem() {
    const QString agent = QString::fromUtf8(NetworkAccess::userAgent());
    QCOMPARE(agent, QStringLiteral("VARO-Printer/%1.%2 (%3)")
                        .arg(QStringLiteral(VARO_VERSION), QStringLiteral(VARO_BUILD_NUMBER),
                             QSysInfo::prettyProductName()));
}

void TestNetworkWire::requestsGoThroughTheSystemProxy_data() {
    QTest::addColumn<bool>("loopbackAddress");
    QTest::addColumn<bool>("inNoProxy");
    QTest::addColumn<bool>("bypassed");

    QTest::newRow("through the proxy") << false << false << false;
    QTest::newRow("host in no_proxy") << false << true << true;
    // Qt's own rule, whatever the settings say.
    QTest::newRow("loopback address") << true << false << true;
}

void TestNetworkWire::requestsGoThroughTheSystemProxy() {
    QFETCH(bool, loopbackAddress);
    QFETCH(bool, inNoProxy);
    QFETCH(bool, bypassed);
    const QString host = loopbackAddress ? QStringLiteral("127.0.0.1") : _host;
    if (inNoProxy) qputenv("no_proxy", _host.toUtf8());
    const qsizetype forwardedBefore = _proxy.forwarded().size();

    ReportServer server;
    QVERIFY(server.listen() > 0);
    const QString base = QStringLiteral("http://%1:%2").arg(host).arg(server.port());
    SentryReceiver receiver;
    const QString dsn = QStringLiteral("http://%1@%2:%3/%4")
                            .arg(QLatin1String(SentryReceiver::publicKey), host)
                            .arg(receiver.port())
                            .arg(QLatin1String(SentryReceiver::projectId));
    // A server behind a sticky load balancer would set this on every answer.
    server.setCookieOnAnswers("session=first-session; Path=/");

    TestApp app(TestEnv().baseUrl(base));
    const QString token = QStringLiteral("tok-wire");
    server.addAccount(QStringLiteral("company"), QStringLiteral("user"), QStringLiteral("secret"),
                      token);
    TokenHelper tokens(app.settings.get(), app.secrets.get());
    await(tokens.save(token));

    // The report list twice through the agent's own client, as two cycles would ask.
    const QUrl list(base +
                    QStringLiteral("/auth/latest-services?datetime=2026-12-15T08:00:00.000"));
    for (int cycle = 0; cycle < 2; ++cycle) {
        HttpClient client(&app.network, tokens, app.settings.get());
        const HttpResponse answer = await(client.send(QNetworkRequest(list)));
        QCOMPARE(answer.statusCode, 200);
    }
    // And an error report through the same network access.
    SentryClient errors(&app.network, &app.time);
    errors.init({dsn, QStringLiteral("test"), QStringLiteral("1.0.0.1")});
    QVERIFY(
        errors.captureException(QStringLiteral("Failure"), QStringLiteral("wire"), StackTrace()));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.envelopes().size(), 1, 10000);

    const QByteArray agent = NetworkAccess::userAgent();
    const QList<RecordedRequest> requests = server.requests();
    QCOMPARE(requests.size(), 2);
    for (const RecordedRequest& request : requests) {
        QCOMPARE(request.header("User-Agent"), agent);
        // Nothing of the first answer's cookie comes back.
        QCOMPARE(request.header("Cookie"), QByteArray());
        QCOMPARE(request.header("Via").contains(kProxyName), !bypassed);
    }
    const SentryReceiver::ReceivedEnvelope envelope = receiver.envelopes().constFirst();
    QCOMPARE(envelope.httpHeaders.value("user-agent"), agent);
    QCOMPARE(envelope.httpHeaders.value("via").contains(kProxyName), !bypassed);

    // The proxy's own record of what it forwarded.
    const QStringList forwarded = _proxy.forwarded().mid(forwardedBefore);
    if (bypassed) {
        QCOMPARE(forwarded, QStringList());
    } else {
        QCOMPARE(forwarded,
                 (QStringList{QStringLiteral("GET %1 HTTP/1.1").arg(list.toString()),
                              QStringLiteral("GET %1 HTTP/1.1").arg(list.toString()),
                              QStringLiteral("POST http://%1:%2/api/%3/envelope/ HTTP/1.1")
                                  .arg(host)
                                  .arg(receiver.port())
                                  .arg(QLatin1String(SentryReceiver::projectId))}));
    }

    // Qt's own manager would have sent the cookie back: its absence above is the agent's doing.
    server.clearRequests();
    QNetworkAccessManager plain;
    for (int cycle = 0; cycle < 2; ++cycle) {
        // Without the token: the refusal carries the cookie as well.
        QCOMPARE(await(awaitResponse(plain.get(QNetworkRequest(list)))).statusCode, 401);
    }
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(server.requests().constLast().header("Cookie"), QByteArray("session=first-session"));
}

QTEST_GUILESS_MAIN(TestNetworkWire)
#include "tst_network_wire.moc"
