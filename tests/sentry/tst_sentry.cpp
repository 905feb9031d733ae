// Error reporting end to end: captured failures leave the agent as envelopes that a stand-in
// error-tracking service on loopback takes apart and checks.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <stdexcept>

#include "core/failure.h"
#include "manual_time_source.h"
#include "platform/sentry_client.h"
#include "platform/sentry_helper.h"
#include "platform/stack_trace.h"
#include "sentry_receiver.h"
#include "task_run.h"

using namespace std::chrono_literals;

namespace {

// Counts what the client hands to the network, so that "nothing was sent" needs no waiting.
class CountingNetwork : public QNetworkAccessManager {
public:
    int requests = 0;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override {
        ++requests;
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    }
};

volatile int frameKeeper = 0;

// Kept out of line and away from tail calls, so that each level really is one frame.
[[gnu::noinline]] StackTrace captureFrom(int skip) {
    StackTrace trace = StackTrace::current(skip);
    frameKeeper = frameKeeper + 1;
    return trace;
}

[[gnu::noinline]] StackTrace captureAtDepth(int depth) {
    if (depth == 0) return captureFrom(0);
    StackTrace trace = captureAtDepth(depth - 1);
    frameKeeper = frameKeeper + depth;
    return trace;
}

QString utc(const QDateTime& moment) {
    return moment.toUTC().toString(Qt::ISODateWithMs);
}

QString executableName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

qsizetype indexOfFunction(const QList<StackFrame>& frames, const QString& part) {
    for (qsizetype i = 0; i < frames.size(); ++i) {
        if (frames[i].function.contains(part)) return i;
    }
    return -1;
}

QByteArray eventPayloadBytes(const SentryReceiver::ReceivedEnvelope& envelope) {
    const QList<QByteArray> lines = envelope.rawBody.split('\n');
    return envelope.rawBody.mid(lines[0].size() + 1 + lines[1].size() + 1);
}

}  // namespace

class TestSentry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void cleanup() { SentryHelper::instance().setClient(nullptr); }

    void dsnParsing_data();
    void dsnParsing();
    void receiverChecksEnvelopes_data();
    void receiverChecksEnvelopes();
    void reportCarriesScope();
    void otherExceptionTypes_data();
    void otherExceptionTypes();
    void breadcrumbsKeepTheLastHundred();
    void switchedOffSendsNothing_data();
    void switchedOffSendsNothing();
    void retryAfterHoldsBack_data();
    void retryAfterHoldsBack();
    void oversizedEventsAreTrimmed_data();
    void oversizedEventsAreTrimmed();
    void queueIsBounded_data();
    void queueIsBounded();
    void missingServerNeitherThrowsNorBlocks();
    void clientGoneWhileSending();
    void stackTraceIsOldestFirst();
    void stackTraceSkipsCallers();
    void stackTraceKeepsInnermostFifty();
    void readableTypeNames();
};

void TestSentry::dsnParsing_data() {
    QTest::addColumn<QString>("dsn");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("envelopeUrl");
    QTest::addColumn<QString>("publicKey");
    QTest::addColumn<QString>("secretKey");

    QTest::newRow("plain") << "https://abc123@o1.ingest.sentry.io/4504" << true
                           << "https://o1.ingest.sentry.io/api/4504/envelope/"
                           << "abc123"
                           << "";
    QTest::newRow("with secret") << "https://pub:sec@sentry.example.com/7" << true
                                 << "https://sentry.example.com/api/7/envelope/"
                                 << "pub"
                                 << "sec";
    QTest::newRow("port and path") << "http://pub@sentry.example.com:9000/prefix/sub/12" << true
                                   << "http://sentry.example.com:9000/prefix/sub/api/12/envelope/"
                                   << "pub"
                                   << "";
    QTest::newRow("loopback") << "http://publickey@127.0.0.1:8123/42" << true
                              << "http://127.0.0.1:8123/api/42/envelope/"
                              << "publickey"
                              << "";
    QTest::newRow("line end of the file") << "http://k@h.example/1\r\n"
                                          << true << "http://h.example/api/1/envelope/"
                                          << "k"
                                          << "";
    const QString none;
    QTest::newRow("empty") << "" << false << none << none << none;
    QTest::newRow("blank") << "   " << false << none << none << none;
    QTest::newRow("prose") << "not a dsn" << false << none << none << none;
    QTest::newRow("no scheme") << "publickey@host/42" << false << none << none << none;
    QTest::newRow("other scheme") << "ftp://k@host/42" << false << none << none << none;
    QTest::newRow("no key") << "http://host.example/42" << false << none << none << none;
    QTest::newRow("empty key") << "http://:sec@host.example/42" << false << none << none << none;
    QTest::newRow("no host") << "http://k@/42" << false << none << none << none;
    QTest::newRow("no project") << "http://k@host.example" << false << none << none << none;
    QTest::newRow("trailing slash") << "http://k@host.example/42/" << false << none << none << none;
    QTest::newRow("project not a number")
        << "http://k@host.example/abc" << false << none << none << none;
    QTest::newRow("query") << "http://k@host.example/42?x=1" << false << none << none << none;
}

void TestSentry::dsnParsing() {
    QFETCH(QString, dsn);
    QFETCH(bool, valid);

    const std::optional<SentryDsn> parsed = SentryDsn::parse(dsn);
    QCOMPARE(parsed.has_value(), valid);
    if (parsed) {
        QFETCH(QString, envelopeUrl);
        QFETCH(QString, publicKey);
        QFETCH(QString, secretKey);
        QCOMPARE(parsed->envelopeUrl().toString(), envelopeUrl);
        QCOMPARE(parsed->publicKey, publicKey);
        QCOMPARE(parsed->secretKey, secretKey);
    }

    CountingNetwork network;
    SentryClient client(&network);
    client.init({dsn, std::nullopt, QStringLiteral("1.6.2.22")});
    QCOMPARE(client.isEnabled(), valid);
    QCOMPARE(client.captureException("Failure", "x", {}).has_value(), valid);
}

void TestSentry::receiverChecksEnvelopes_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expectedError");

    const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QByteArray header = R"({"event_id":")" + id.toUtf8() +
                              R"(","sent_at":"2026-12-15T01:00:00.000Z","dsn":"@DSN@",)" +
                              R"("sdk":{"name":"t","version":"1"}})";
    const QString payloadText =
        R"({"event_id":")" + id + R"(","exception":{"values":[{"value":"印刷できません"}]}})";
    const QByteArray payload = payloadText.toUtf8();
    const auto item = [&](qsizetype length, const QByteArray& event = {}) {
        return R"({"type":"event","length":)" + QByteArray::number(length) + "}\n" +
               (event.isEmpty() ? payload : event);
    };

    QTest::newRow("sound") << header + '\n' + item(payload.size()) << "";
    QTest::newRow("sound with final newline") << header + '\n' + item(payload.size()) + '\n' << "";
    QTest::newRow("length in characters")
        << header + '\n' + item(payloadText.size()) << "is not the payload's byte size";
    QTest::newRow("length too long") << header + '\n' + item(payload.size() + 4) << "runs past";
    QTest::newRow("CRLF") << header + "\r\n" + item(payload.size()) << "\\r";
    const QByteArray otherEvent =
        QByteArray(payload).replace(id.toUtf8(), "ffffffffffffffffffffffffffffffff");
    QTest::newRow("event id differs")
        << header + '\n' + item(otherEvent.size(), otherEvent) << "differs";
    QTest::newRow("no items") << header << "without items";
}

// The fixture is what later tests trust to see faults: it must see them.
void TestSentry::receiverChecksEnvelopes() {
    QFETCH(QByteArray, body);
    QFETCH(QString, expectedError);

    SentryReceiver receiver;
    body.replace("@DSN@", receiver.dsn().toUtf8());

    QNetworkAccessManager network;
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1/api/42/envelope/").arg(receiver.port())));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-sentry-envelope");
    request.setRawHeader("X-Sentry-Auth",
                         "Sentry sentry_version=7, sentry_client=t/1, sentry_key=publickey");
    QSignalSpy received(&receiver, &SentryReceiver::envelopeReceived);
    std::unique_ptr<QNetworkReply> reply(network.post(request, body));
    QVERIFY(received.wait(5000));

    const QStringList errors = receiver.errors();
    if (expectedError.isEmpty()) {
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join("; ")));
        QCOMPARE(receiver.events().size(), 1);
        QCOMPARE(receiver.events().constFirst()["exception"]["values"][0]["value"].toString(),
                 QStringLiteral("印刷できません"));
    } else {
        QVERIFY2(errors.join("; ").contains(expectedError), qPrintable(errors.join("; ")));
    }
}

void TestSentry::reportCarriesScope() {
    SentryReceiver receiver;
    QNetworkAccessManager network;
    ManualTimeSource time;
    SentryClient client(&network, &time);
    client.init({receiver.dsn(), QStringLiteral("staging"), QStringLiteral("1.6.2.22")});
    SentryHelper& helper = SentryHelper::instance();
    helper.setClient(&client);

    helper.loadUser({{QStringLiteral("id"), QStringLiteral("A")},
                     {QStringLiteral("username"), QStringLiteral("B")}});
    const QString firstCrumbAt = utc(time.now());
    helper.addBreadrumb(QStringLiteral("User logging in from server"));  // left unawaited
    time.advance(1500ms);
    const QString secondCrumbAt = utc(time.now());
    await(helper.addBreadrumb(QStringLiteral("Fetching reports from server")));
    time.advance(250ms);

    const QString text = QStringLiteral("Exception: 500 サーバーで問題が発生しました");
    std::optional<QString> eventId;
    StackTrace trace;
    const QString capturedAt = utc(time.now());
    try {
        throw Failure(text);
    } catch (const std::exception& error) {
        trace = captureFrom(0);
        eventId = await(helper.sendError(error, trace));
    }
    QVERIFY(eventId.has_value());
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(*eventId).hasMatch());

    QSignalSpy sent(&client, &SentryClient::envelopeSent);
    QTRY_COMPARE_WITH_TIMEOUT(receiver.envelopes().size(), 1, 5000);
    QTRY_COMPARE(sent.size(), 1);
    QCOMPARE(sent[0][0].toString(), *eventId);
    QCOMPARE(sent[0][1].toInt(), 200);

    const SentryReceiver::ReceivedEnvelope envelope = receiver.envelopes().constFirst();
    QVERIFY2(envelope.errors.isEmpty(), qPrintable(envelope.errors.join("; ")));
    QCOMPARE(envelope.path, QStringLiteral("/api/42/envelope/"));
    QCOMPARE(envelope.httpHeaders.value("x-sentry-auth"),
             QByteArray("Sentry sentry_version=7, sentry_client=varo-printer.sentry/1.6.2, "
                        "sentry_key=publickey"));
    QCOMPARE(envelope.header["event_id"].toString(), *eventId);
    QCOMPARE(envelope.header["dsn"].toString(), receiver.dsn());
    QCOMPARE(envelope.header["sent_at"].toString(), capturedAt);

    // The Japanese text makes bytes and characters differ: the length must count bytes.
    const QByteArray payload = eventPayloadBytes(envelope);
    QCOMPARE(envelope.items.size(), 1);
    QCOMPARE(envelope.items[0].first["type"].toString(), QStringLiteral("event"));
    QCOMPARE(envelope.items[0].first["length"].toInteger(), payload.size());
    QVERIFY(QString::fromUtf8(payload).size() < payload.size());

    const QJsonObject event = receiver.events().constFirst();
    QCOMPARE(event["event_id"].toString(), *eventId);
    QCOMPARE(event["timestamp"].toString(), capturedAt);
    QCOMPARE(event["platform"].toString(), QStringLiteral("native"));
    QCOMPARE(event["level"].toString(), QStringLiteral("error"));
    QCOMPARE(event["release"].toString(), QStringLiteral("1.6.2.22"));
    QCOMPARE(event["environment"].toString(), QStringLiteral("staging"));
    QCOMPARE(event["user"]["id"].toString(), QStringLiteral("A"));
    QCOMPARE(event["user"]["username"].toString(), QStringLiteral("B"));
    QCOMPARE(event["sdk"]["name"].toString(), QStringLiteral("varo-printer.sentry"));
    QCOMPARE(event["sdk"]["version"].toString(), QStringLiteral(VARO_VERSION));

    const QJsonObject exception = event["exception"]["values"][0].toObject();
    QCOMPARE(event["exception"]["values"].toArray().size(), 1);
    QCOMPARE(exception["type"].toString(), QStringLiteral("Failure"));
    QCOMPARE(exception["value"].toString(), text);

    const QJsonArray crumbs = event["breadcrumbs"]["values"].toArray();
    QCOMPARE(crumbs.size(), 2);
    QCOMPARE(crumbs[0]["message"].toString(), QStringLiteral("User logging in from server"));
    QCOMPARE(crumbs[0]["timestamp"].toString(), firstCrumbAt);
    QCOMPARE(crumbs[1]["message"].toString(), QStringLiteral("Fetching reports from server"));
    QCOMPARE(crumbs[1]["timestamp"].toString(), secondCrumbAt);
    for (const QJsonValue& crumb : crumbs) {
        QVERIFY(!crumb["category"].toString().isEmpty());
        QCOMPARE(crumb["level"].toString(), QStringLiteral("info"));
    }

    const QJsonArray frames = exception["stacktrace"]["frames"].toArray();
    QVERIFY(frames.size() > 3);
    QCOMPARE(frames.size(), trace.frames().size());
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const StackFrame& expected = trace.frames()[i];
        QCOMPARE(frames[i]["instruction_addr"].toString(),
                 QStringLiteral("0x") + QString::number(expected.address, 16));
        QCOMPARE(frames[i]["function"].toString(), expected.function);
        // The package is the full path of the binary holding the frame.
        QCOMPARE(QFileInfo(frames[i]["package"].toString()).fileName(), expected.module);
    }
    QCOMPARE(frames.last()["package"].toString(), QCoreApplication::applicationFilePath());
    QCOMPARE(frames.last()["in_app"].toBool(), true);
}

void TestSentry::otherExceptionTypes_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::newRow("runtime_error") << "runtime"
                                   << "std::runtime_error"
                                   << "disk full";
    QTest::newRow("out_of_range") << "range"
                                  << "std::out_of_range"
                                  << "index 7";
}

void TestSentry::otherExceptionTypes() {
    QFETCH(QString, kind);
    QFETCH(QString, type);
    QFETCH(QString, value);

    SentryReceiver receiver;
    QNetworkAccessManager network;
    SentryClient client(&network);
    client.init({receiver.dsn(), std::nullopt, {}});
    SentryHelper::instance().setClient(&client);
    try {
        if (kind == QLatin1String("runtime")) throw std::runtime_error(value.toStdString());
        throw std::out_of_range(value.toStdString());
    } catch (const std::exception& error) {
        QVERIFY(await(SentryHelper::instance().sendError(error, StackTrace::current())));
    }
    QTRY_COMPARE_WITH_TIMEOUT(receiver.events().size(), 1, 5000);
    const QJsonObject event = receiver.events().constFirst();
    QCOMPARE(event["exception"]["values"][0]["type"].toString(), type);
    QCOMPARE(event["exception"]["values"][0]["value"].toString(), value);
    QVERIFY(!event.contains("environment"));
    QVERIFY(!event.contains("user"));
    QVERIFY(receiver.errors().isEmpty());
}

void TestSentry::breadcrumbsKeepTheLastHundred() {
    SentryReceiver receiver;
    QNetworkAccessManager network;
    SentryClient client(&network);
    client.init({receiver.dsn(), std::nullopt, {}});
    for (int i = 0; i < 130; ++i) client.addBreadcrumb(QStringLiteral("crumb %1").arg(i));
    QVERIFY(client.captureException("Failure", "x", {}));

    QTRY_COMPARE_WITH_TIMEOUT(receiver.events().size(), 1, 5000);
    const QJsonArray crumbs = receiver.events().constFirst()["breadcrumbs"]["values"].toArray();
    QCOMPARE(crumbs.size(), 100);
    QCOMPARE(crumbs.first()["message"].toString(), QStringLiteral("crumb 30"));
    QCOMPARE(crumbs.last()["message"].toString(), QStringLiteral("crumb 129"));
}

void TestSentry::switchedOffSendsNothing_data() {
    QTest::addColumn<QString>("dsn");
    QTest::addColumn<bool>("withClient");
    QTest::newRow("empty address") << "" << true;
    QTest::newRow("unparsable address") << "sentry please" << true;
    QTest::newRow("no client handed in") << "" << false;
}

void TestSentry::switchedOffSendsNothing() {
    QFETCH(QString, dsn);
    QFETCH(bool, withClient);

    SentryReceiver receiver;
    CountingNetwork network;
    SentryClient client(&network);
    client.init({dsn, QStringLiteral("production"), QStringLiteral("1.6.2.22")});
    QVERIFY(!client.isEnabled());
    SentryHelper& helper = SentryHelper::instance();
    helper.setClient(withClient ? &client : nullptr);

    QSignalSpy received(&receiver, &SentryReceiver::envelopeReceived);
    helper.loadUser({{QStringLiteral("id"), QStringLiteral("A")},
                     {QStringLiteral("username"), QStringLiteral("B")}});
    await(helper.addBreadrumb(QStringLiteral("Fetching reports from server")));
    std::optional<QString> eventId = QStringLiteral("unset");
    try {
        throw Failure(QStringLiteral("Exception: 500"));
    } catch (const std::exception& error) {
        eventId = await(helper.sendError(error, StackTrace::current()));
    }
    QVERIFY(!eventId.has_value());
    QCOMPARE(client.pendingEnvelopes(), 0);
    QCOMPARE(network.requests, 0);
    QVERIFY(!received.wait(200));
}

void TestSentry::retryAfterHoldsBack_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<QByteArray>("rateLimits");
    QTest::addColumn<int>("holdSeconds");  // 0: nothing held back
    QTest::newRow("seconds") << 429 << QByteArray("120") << QByteArray() << 120;
    QTest::newRow("http date") << 429 << QByteArray("HTTPDATE+300") << QByteArray() << 300;
    QTest::newRow("no header") << 429 << QByteArray() << QByteArray() << 60;
    QTest::newRow("rate limits win")
        << 429 << QByteArray("10") << QByteArray("90:error;transaction:organization") << 90;
    QTest::newRow("rate limit for all kinds")
        << 200 << QByteArray() << QByteArray("45::project") << 45;
    QTest::newRow("rate limit for other kinds")
        << 200 << QByteArray() << QByteArray("600:transaction;session:project") << 0;
    QTest::newRow("server error") << 500 << QByteArray() << QByteArray() << 0;
}

void TestSentry::retryAfterHoldsBack() {
    QFETCH(int, status);
    QFETCH(QByteArray, retryAfter);
    QFETCH(QByteArray, rateLimits);
    QFETCH(int, holdSeconds);

    SentryReceiver receiver;
    CountingNetwork network;
    ManualTimeSource time;
    SentryClient client(&network, &time);
    client.init({receiver.dsn(), std::nullopt, {}});
    if (retryAfter.startsWith("HTTPDATE+")) {
        const QDateTime until = time.now().toUTC().addSecs(retryAfter.mid(9).toInt());
        retryAfter = QLocale::c().toString(until, "ddd, dd MMM yyyy hh:mm:ss 'GMT'").toLatin1();
    }
    receiver.setNextStatus(status, retryAfter, rateLimits);
    QSignalSpy sent(&client, &SentryClient::envelopeSent);
    QSignalSpy dropped(&client, &SentryClient::envelopeDropped);

    const std::optional<QString> first = client.captureException("Failure", "first", {});
    QVERIFY(sent.wait(5000));
    QCOMPARE(sent[0][1].toInt(), status);

    // Just before the end of the hold, and just after it.
    const std::optional<QString> second = client.captureException("Failure", "second", {});
    time.advance(std::chrono::seconds(std::max(holdSeconds - 1, 0)));
    const std::optional<QString> third = client.captureException("Failure", "third", {});
    time.advance(2s);
    const std::optional<QString> fourth = client.captureException("Failure", "fourth", {});

    QStringList expected{*first, *second, *third, *fourth};
    if (holdSeconds > 0) {
        expected = {*first, *fourth};
        QCOMPARE(dropped.size(), 2);
        QCOMPARE(dropped[0][0].toString(), *second);
        QCOMPARE(dropped[1][0].toString(), *third);
    }
    QTRY_COMPARE_WITH_TIMEOUT(receiver.envelopes().size(), expected.size(), 5000);
    QTRY_COMPARE(sent.size(), expected.size());
    QCOMPARE(network.requests, expected.size());
    QStringList arrived;
    for (const auto& envelope : receiver.envelopes()) {
        arrived.append(envelope.header["event_id"].toString());
    }
    QCOMPARE(arrived, expected);
    QCOMPARE(sent.last()[1].toInt(), 200);
    QVERIFY(receiver.errors().isEmpty());
}

void TestSentry::oversizedEventsAreTrimmed_data() {
    QTest::addColumn<int>("crumbBytes");
    QTest::addColumn<int>("functionBytes");
    QTest::addColumn<int>("valueBytes");
    QTest::addColumn<bool>("valueKept");
    QTest::newRow("breadcrumbs too large") << 20'000 << 100 << 100 << true;
    QTest::newRow("frames too large") << 100 << 40'000 << 100 << true;
    QTest::newRow("everything large") << 20'000 << 40'000 << 300'000 << true;
    QTest::newRow("value alone too large") << 10 << 10 << 1'500'000 << false;
}

void TestSentry::oversizedEventsAreTrimmed() {
    QFETCH(int, crumbBytes);
    QFETCH(int, functionBytes);
    QFETCH(int, valueBytes);
    QFETCH(bool, valueKept);

    SentryReceiver receiver;
    QNetworkAccessManager network;
    SentryClient client(&network);
    client.init({receiver.dsn(), std::nullopt, {}});
    for (int i = 0; i < 100; ++i) {
        client.addBreadcrumb(QString::number(i) + QString(crumbBytes, QLatin1Char('c')));
    }
    QList<StackFrame> frames;
    for (int i = 0; i < StackTrace::maxFrames; ++i) {
        frames.append({QString::number(i) + QString(functionBytes, QLatin1Char('f')),
                       QStringLiteral("module"), quintptr(0x1000 + i)});
    }
    // Three bytes a character, so that trimming has to count bytes, not characters.
    const QString value(valueBytes / 3, QChar(0x5370));
    QVERIFY(client.captureException("Failure", value, StackTrace(frames)));

    QTRY_COMPARE_WITH_TIMEOUT(receiver.events().size(), 1, 10000);
    const SentryReceiver::ReceivedEnvelope envelope = receiver.envelopes().constFirst();
    QVERIFY2(envelope.errors.isEmpty(), qPrintable(envelope.errors.join("; ")));
    QVERIFY(eventPayloadBytes(envelope).size() <= SentryClient::maxEventBytes);

    const QJsonObject event = receiver.events().constFirst();
    const QJsonArray crumbs = event["breadcrumbs"]["values"].toArray();
    if (!crumbs.isEmpty()) QVERIFY(crumbs.last()["message"].toString().startsWith("99"));
    const QJsonArray sentFrames = event["exception"]["values"][0]["stacktrace"]["frames"].toArray();
    if (!sentFrames.isEmpty()) {
        QCOMPARE(sentFrames.last()["instruction_addr"].toString(), QStringLiteral("0x1031"));
    }
    const QString sentValue = event["exception"]["values"][0]["value"].toString();
    if (valueKept) {
        QCOMPARE(sentValue, value);
    } else {
        QVERIFY(sentValue.size() > 100'000);
        QVERIFY(value.startsWith(sentValue.chopped(1)));
    }
}

void TestSentry::queueIsBounded_data() {
    QTest::addColumn<int>("events");
    QTest::addColumn<int>("valueSize");
    QTest::addColumn<int>("pending");  // after the last capture, the one on its way included
    QTest::addColumn<int>("dropped");
    QTest::newRow("by number") << 40 << 2 << SentryClient::maxPendingEnvelopes << 10;
    // Each close to the size limit of one event: four fit while one is on its way.
    QTest::newRow("by size") << 8 << 900'000 << 5 << 3;
}

void TestSentry::queueIsBounded() {
    QFETCH(int, events);
    QFETCH(int, valueSize);
    QFETCH(int, pending);
    QFETCH(int, dropped);

    SentryReceiver receiver;
    QNetworkAccessManager network;
    SentryClient client(&network);
    client.init({receiver.dsn(), std::nullopt, {}});
    QSignalSpy droppedSpy(&client, &SentryClient::envelopeDropped);

    QStringList ids;
    for (int i = 0; i < events; ++i) {
        const QString value = QString::number(i).leftJustified(valueSize, QLatin1Char('.'));
        ids.append(*client.captureException("Failure", value, {}));
    }
    QCOMPARE(client.pendingEnvelopes(), pending);
    QVERIFY(client.pendingBytes() <= SentryClient::maxPendingBytes);
    QCOMPARE(droppedSpy.size(), dropped);

    // The one already on its way goes out; of the waiting ones the oldest were let go.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.envelopes().size(), pending, 20000);
    QStringList arrived;
    for (const auto& envelope : receiver.envelopes()) {
        arrived.append(envelope.header["event_id"].toString());
    }
    QCOMPARE(arrived, QStringList{ids.first()} + ids.mid(dropped + 1));
    QTRY_COMPARE(client.pendingEnvelopes(), 0);
}

void TestSentry::missingServerNeitherThrowsNorBlocks() {
    auto receiver = std::make_unique<SentryReceiver>();
    const QString dsn = receiver->dsn();
    receiver.reset();

    QNetworkAccessManager network;
    SentryClient client(&network);
    client.init({dsn, std::nullopt, {}});
    SentryHelper::instance().setClient(&client);
    QSignalSpy sent(&client, &SentryClient::envelopeSent);

    QElapsedTimer clock;
    clock.start();
    QStringList ids;
    for (int i = 0; i < 3; ++i) {
        try {
            throw Failure(QStringLiteral("Exception: 503"));
        } catch (const std::exception& error) {
            const auto id = await(SentryHelper::instance().sendError(error, {}));
            QVERIFY(id.has_value());
            ids.append(*id);
        }
    }
    QVERIFY(clock.elapsed() < 200);

    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 3, 10000);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(sent[i][0].toString(), ids[i]);
        QCOMPARE(sent[i][1].toInt(), 0);
    }
    QCOMPARE(client.pendingEnvelopes(), 0);
}

void TestSentry::clientGoneWhileSending() {
    SentryReceiver receiver;
    QNetworkAccessManager network;
    auto client = std::make_unique<SentryClient>(&network);
    client->init({receiver.dsn(), std::nullopt, {}});
    SentryHelper::instance().setClient(client.get());
    QVERIFY(client->captureException("Failure", "in flight", {}));
    QVERIFY(client->captureException("Failure", "queued", {}));
    client.reset();

    QTest::qWait(100);
    try {
        throw Failure(QStringLiteral("after"));
    } catch (const std::exception& error) {
        QVERIFY(!await(SentryHelper::instance().sendError(error, {})).has_value());
    }
    QVERIFY(receiver.events().size() <= 1);
}

void TestSentry::stackTraceIsOldestFirst() {
    const StackTrace trace = captureFrom(0);
    const QList<StackFrame> frames = trace.frames();
    QVERIFY(frames.size() > 5);
    QVERIFY(frames.size() <= StackTrace::maxFrames);

    // Exported names are there without debug symbols: the C library starts the program, Qt
    // Test runs the test function, and the innermost frame is this test's own code.
    const qsizetype start = indexOfFunction(frames, QStringLiteral("__libc_start"));
    const qsizetype runner = indexOfFunction(frames, QStringLiteral("QTest::qExec"));
    QVERIFY(start >= 0);
    QVERIFY(runner >= 0);
    QVERIFY(start < runner);
    QCOMPARE(frames.last().module, executableName());
    for (const StackFrame& frame : frames) QVERIFY(frame.address != 0);

    const QStringList lines = trace.toString().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), frames.size());
    QVERIFY(lines[runner].contains(QStringLiteral("QTest::qExec")));
    QVERIFY(lines[start].contains(QStringLiteral("__libc_start")));
}

void TestSentry::stackTraceSkipsCallers() {
    const StackTrace withCaller = captureFrom(0);
    const StackTrace withoutCaller = captureFrom(1);
    QCOMPARE(withoutCaller.frames().size(), withCaller.frames().size() - 1);
    // Everything outside this test function is shared by both.
    QCOMPARE(withoutCaller.frames().mid(0, withoutCaller.frames().size() - 1),
             withCaller.frames().mid(0, withoutCaller.frames().size() - 1));
}

void TestSentry::stackTraceKeepsInnermostFifty() {
    const StackTrace trace = captureAtDepth(80);
    QCOMPARE(trace.frames().size(), StackTrace::maxFrames);
    QCOMPARE(indexOfFunction(trace.frames(), QStringLiteral("__libc_start")), -1);
    for (const StackFrame& frame : trace.frames()) QCOMPARE(frame.module, executableName());

    QList<StackFrame> many;
    for (int i = 0; i < 70; ++i) many.append({QString::number(i), {}, quintptr(i + 1)});
    const StackTrace kept(many);
    QCOMPARE(kept.frames().size(), StackTrace::maxFrames);
    QCOMPARE(kept.frames().first().function, QStringLiteral("20"));
    QCOMPARE(kept.frames().last().function, QStringLiteral("69"));
}

void TestSentry::readableTypeNames() {
    QCOMPARE(readableTypeName(typeid(Failure)), QStringLiteral("Failure"));
    QCOMPARE(readableTypeName(typeid(std::runtime_error)), QStringLiteral("std::runtime_error"));
    const std::exception& error = Failure(QStringLiteral("x"));
    QCOMPARE(readableTypeName(typeid(error)), QStringLiteral("Failure"));
}

QTEST_GUILESS_MAIN(TestSentry)
#include "tst_sentry.moc"
