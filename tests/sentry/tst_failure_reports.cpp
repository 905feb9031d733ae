// Error reports a maintainer can act on: the stack where a failure was raised, the exchange that
// failed, the images that resolve the frames, and crashes of an earlier run, all checked at a
// stand-in error-tracking service on loopback.

#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "crashing_child_env.h"
#include <QTimer>

#include "../home/home_fixture.h"
#include "core/async.h"
#include "core/log_categories.h"
#include "core/secret_filter.h"
#include "features/home/data/home_page_repository.h"
#include "features/home/data/report_pdf_source.h"
#include "platform/crash_record.h"
#include "platform/loaded_images.h"
#include "server/failed_exchange.h"

using namespace home_test;

namespace {

// The build id as readelf prints it from the file itself.
QString buildIdOf(const QString& path) {
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-n"), path});
    // Empty when readelf is missing or too slow, and also when the file has no build id, as
    // captured(1) is then empty. Callers check for that before comparing, so two empty ids cannot
    // count as equal.
    if (!readelf.waitForFinished(10000)) return {};
    const QRegularExpression line(QStringLiteral("Build ID: ([0-9a-f]+)"));
    return line.match(QString::fromLatin1(readelf.readAllStandardOutput())).captured(1);
}

// Sentry's debug id of an ELF build id: the first 16 bytes as a GUID whose first three fields
// are little-endian.
QString debugIdOf(const QString& buildId) {
    // 32 hex digits are 16 bytes. A longer id, such as the 40 digits of a SHA-1, is cut, and a
    // shorter one is filled with zeros on the right.
    const QString h = buildId.left(32).leftJustified(32, u'0');
    // "from" counts hex digits and "bytes" counts bytes, hence the 2 * i. The digits 01234567 89ab
    // cdef 0011 223344556677 become 67452301-ab89-efcd-0011-223344556677: the first three fields
    // are turned round byte by byte, the rest stays in order.
    const auto swapped = [&h](int from, int bytes) {
        QString out;
        for (int i = bytes - 1; i >= 0; --i) out += h.mid(from + 2 * i, 2);
        return out;
    };
    return swapped(0, 4) + u'-' + swapped(8, 2) + u'-' + swapped(12, 2) + u'-' + h.mid(16, 4) +
           u'-' + h.mid(20, 12);
}

// Skips the two characters of "0x" and reads the rest in base 16. A missing value gives 0.
quint64 hex(const QJsonValue& value) {
    return value.toString().mid(2).toULongLong(nullptr, 16);
}

// The functions that the program's own frames fall in, named from the binary's symbols.
QStringList inAppFunctions(const QJsonObject& event, const QString& binary) {
    QStringList addresses;
    for (const QJsonValue& frame :
         event["exception"]["values"][0]["stacktrace"]["frames"].toArray()) {
        // Library frames are left out, as addr2line is asked about this one binary. It wants
        // addresses counted from the start of the image: 0x555555556010 in an image at
        // 0x555555554000 is asked for as 0x200f.
        if (!frame["in_app"].toBool()) continue;
        // A return address points after the call: one byte back is inside it.
        addresses << QStringLiteral("0x") +
                         QString::number(
                             hex(frame["instruction_addr"]) - hex(frame["image_addr"]) - 1, 16);
    }
    // Without addresses on its command line addr2line would wait for them on its input, so it is
    // not started at all.
    if (addresses.isEmpty()) return {};
    QProcess addr2line;
    addr2line.start(
        QStringLiteral("addr2line"),
        QStringList{QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-e"), binary} +
            addresses);
    if (!addr2line.waitForFinished(30000)) return {};
    const QStringList lines =
        QString::fromUtf8(addr2line.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QStringList functions;
    for (qsizetype i = 0; i < lines.size(); i += 2) functions << lines[i];
    return functions;
}

// Reports carry paths without the home folder, so the binary's path is put into the same form
// before it is compared. The result is an empty object when no image matches, which callers have
// to check.
QJsonObject programImage(const QJsonObject& event, const QString& binary) {
    for (const QJsonValue& image : event["debug_meta"]["images"].toArray())
        if (image["code_file"].toString() == withoutHomeFolder(binary)) return image.toObject();
    return {};
}

// Answers every request with a status line and the start of a longer body, then hangs up: the
// reply breaks off after the server has answered.
class BreakingServer : public QTcpServer {
public:
    // Set by the test before the first request arrives; the server answers with whatever it holds
    // at that moment.
    QByteArray body;

    // Listens on a free loopback port. A failure to listen is not reported here, so the test asks
    // isListening() first.
    BreakingServer() {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n")) return;
                    // Announces 5000 bytes more than it sends. With a body of 2100 bytes the
                    // client is told to expect 7100 and can never get them all.
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n"
                        "Content-Length: " +
                        QByteArray::number(body.size() + 5000) + "\r\n\r\n" + body);
                    // Closes only after the bytes written above have gone out. Dropping the
                    // connection at once could lose the status line, and the client would then see
                    // no answer at all.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const {
        return QStringLiteral("http://127.0.0.1:%1/reports/7.pdf").arg(serverPort());
    }
};

// Sends through a client on the test's receiver while it lives.
struct Reporting {
    // The order of the members matters. They are destroyed from the last to the first: the guard,
    // then the client it was handed, then the receiver the client sends to.
    SentryReceiver receiver;
    SentryClient client;
    GlobalsGuard globals;

    // The client keeps pointers to the app's network and time, so the app has to outlive this
    // object.
    explicit Reporting(TestApp& app) : client(&app.network, &app.time) {
        client.init({receiver.dsn(), QStringLiteral("test"), QStringLiteral("1.6.2.22")});
        globals.setErrorTracking(&client);
    }
};

// Kept out of line so that the function can be found by name in the stack. Waiting for the timer
// makes it throw after the event loop has resumed it, when the code that started it has long gone
// on and cannot catch anything.
[[gnu::noinline]] QCoro::Task<void> failInTheBackground() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1);
    co_await timer;
    throw Failure(QStringLiteral("the background work broke"));
}

// Filled by the message handler below. A test that installs the handler empties the list first, as
// it keeps what an earlier test left.
QStringList sentryWarnings;

// Keeps warnings of the error-tracking category alone, so the tests can count them exactly. The
// names are wrapped in QByteArray to compare their text and not two pointers.
void keepSentryWarning(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg &&
        QByteArray(context.category) == QByteArray(lcSentry().categoryName()))
        sentryWarnings << text;
}

}  // namespace

// The tests raise a real failure, let the client send it to a local receiver, and examine the JSON
// that arrives. Stacks are checked independently of the program: readelf and addr2line read the
// binary and must agree with the images and frames in the event. The crash tests put a record into
// a temporary folder, by a crashing child or by hand, call sendCrashRecords() as a next start
// would, and watch both what is received and which files remain.
class TestFailureReports : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs after every test, also after one that failed half way. The clients are locals of the
    // tests, so the shared helper must not keep pointing at one that is gone.
    void cleanup() { SentryHelper::instance().setClient(nullptr); }

    void brokenPdfDownloadTellsWhereAndWhat();
    void refusedReportListCarriesTheExchange();
    void escapedTaskIsReportedOnce();
    void crashIsSentOnceAtTheNextStart_data();
    void crashIsSentOnceAtTheNextStart();
    void unreadableCrashRecordIsDropped();
    void crashRecordWaitsUntilErrorTrackingTakesIt_data();
    void crashRecordWaitsUntilErrorTrackingTakesIt();
    void crashRecordsAreBoundedInNumberAndAge();
    void addressesLoseTheirSecrets_data();
    void addressesLoseTheirSecrets();
    void bodyExcerptsLoseTheirSecrets_data();
    void bodyExcerptsLoseTheirSecrets();
    void textsLoseTheirSecretAddresses_data();
    void textsLoseTheirSecretAddresses();
    void errorReportsFilterTheAddressesTheyQuote();
};

// Breaks a PDF download off in the middle of the body and checks the whole event that follows: the
// exchange, the filtered and shortened body, the image of the program and the frames.
void TestFailureReports::brokenPdfDownloadTellsWhereAndWhat() {
    SignedIn signedIn;
    QVERIFY(signedIn.start());
    Reporting reporting(*signedIn.app);
    BreakingServer pdfServer;
    QVERIFY(pdfServer.isListening());
    // The server echoes the token: the report must not.
    pdfServer.body = "%PDF-1.4 {\"token\":\"" + kToken.toUtf8() + "\"} Authorization: Bearer " +
                     kToken.toUtf8() + ' ' + QByteArray(2000, 'x');

    Report report;
    report.url = pdfServer.url();
    const PrintSettings settings;
    // Taken from the same source that fetches the PDF, so the address in the event is compared
    // with the one really asked for and not with report.url.
    const QString address = ReportPdfSource::addressOf(report, settings);
    const auto source = signedIn.app->scope->read(reportPdfSourceProvider);
    QCOMPARE(await(source->fetch(report, settings)), std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(reporting.receiver.events().size(), 1, 5000);
    QVERIFY2(!reporting.receiver.hasErrors(), qPrintable(reporting.receiver.errors().join("; ")));

    const QJsonObject event = reporting.receiver.events().constFirst();
    const QJsonObject exchange = event["contexts"]["exchange"].toObject();
    QCOMPARE(exchange["method"].toString(), QStringLiteral("GET"));
    QCOMPARE(exchange["url"].toString(), address);
    // The status is 200 although the download failed, because the server had answered before it
    // hung up.
    QCOMPARE(exchange["status_code"].toInt(), 200);
    // The default of -1 makes a missing value fail, while 0 ms is still accepted.
    QVERIFY(exchange["elapsed_ms"].toInteger(-1) >= 0);
    const QByteArray body = exchange["body"].toString().toUtf8();
    QVERIFY(
        body.startsWith("%PDF-1.4 {\"token\":\"[Filtered]\"} Authorization: Bearer [Filtered] xx"));
    // The 2000 filler bytes make the body longer than an excerpt may be, so it must have been cut.
    // The lower bound of 900 in the next check shows that it was not cut far shorter than needed.
    QVERIFY(body.size() <= kBodyExcerptBytes);
    QVERIFY(body.size() > 900);
    QCOMPARE(event["tags"]["platform"].toString(), QSysInfo::kernelType());
    for (const auto& envelope : reporting.receiver.envelopes())
        QVERIFY(!envelope.rawBody.contains(kToken.toUtf8()));

    // The frames are those of the reply's end, where the failure was raised, resolvable through
    // the program's image and its build id.
    const QString binary = QCoreApplication::applicationFilePath();
    const QJsonObject image = programImage(event, binary);
    // On failure the whole list of images is printed, which shows under which path the program was
    // listed.
    QVERIFY2(!image.isEmpty(), qPrintable(QJsonDocument(event["debug_meta"].toObject()).toJson()));
    const QString buildId = buildIdOf(binary);
    QVERIFY(!buildId.isEmpty());
    QCOMPARE(image["code_id"].toString(), buildId);
    QCOMPARE(image["debug_id"].toString(), debugIdOf(buildId));
    QCOMPARE(image["type"].toString(), QStringLiteral("elf"));
    QVERIFY(image["image_size"].toInteger() > 0);

    // The frames must lead to where the reply's end was judged. Names come from the binary's
    // symbols, so this also proves that image address and frame address fit together.
    const QStringList functions = inAppFunctions(event, binary);
    QVERIFY2(functions.filter(QStringLiteral("awaitResponse")).size() > 0,
             qPrintable(functions.join(u'\n')));
    // Qt and the C library are not the program's code.
    bool sawLibrary = false;
    // A frame from Qt or the C library must not count as the program's own, and a frame that does
    // must lie in this binary.
    for (const QJsonValue& frame :
         event["exception"]["values"][0]["stacktrace"]["frames"].toArray()) {
        const QString package = frame["package"].toString();
        if (package.contains(QStringLiteral("libQt6")) ||
            package.contains(QStringLiteral("libc.so"))) {
            QVERIFY(!frame["in_app"].toBool());
            sawLibrary = true;
        } else if (frame["in_app"].toBool()) {
            QCOMPARE(package, withoutHomeFolder(binary));
        }
    }
    // Fails if no library frame was met, since the loop would then have shown nothing about them.
    QVERIFY(sawLibrary);
}

// A server that answers with an error status gives an event too, though the network itself did its
// work. Only the token in the body is blanked out; the rest of the body and the address stay
// readable.
void TestFailureReports::refusedReportListCarriesTheExchange() {
    SignedIn signedIn;
    QVERIFY(signedIn.start());
    Reporting reporting(*signedIn.app);
    ServerOverride failing{500, "{\"error\":\"down\",\"access_token\":\"" + kToken.toUtf8() + "\"}",
                           "application/json"};
    // No limit is set on this override, so a repeated request would meet the same error.
    signedIn.server.setOverride(QStringLiteral("/auth/latest-services"), failing);

    const auto repository = signedIn.app->scope->read(homePageRepositoryProvider);
    QVERIFY(await(repository->fetchReports(QStringLiteral("2026-12-15T10:00:00"))).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(reporting.receiver.events().size(), 1, 5000);
    const QJsonObject event = reporting.receiver.events().constFirst();
    QCOMPARE(event["exception"]["values"][0]["value"].toString(), QStringLiteral("Request FAILED"));
    const QJsonObject exchange = event["contexts"]["exchange"].toObject();
    QCOMPARE(exchange["status_code"].toInt(), 500);
    QCOMPARE(exchange["url"].toString(),
             signedIn.server.baseUrl().toString() +
                 QStringLiteral("/auth/latest-services?datetime=2026-12-15T10:00:00"));
    QCOMPARE(exchange["body"].toString(),
             QStringLiteral("{\"error\":\"down\",\"access_token\":\"[Filtered]\"}"));
    QVERIFY(!reporting.receiver.envelopes().constFirst().rawBody.contains(kToken.toUtf8()));
    // Raised where the status was judged, not in the event loop that resumed the fetch.
    QVERIFY(inAppFunctions(event, QCoreApplication::applicationFilePath())
                .filter(QStringLiteral("tryFetchReports"))
                .size() > 0);
}

void TestFailureReports::escapedTaskIsReportedOnce() {
    TestApp app;
    Reporting reporting(app);
    // Nobody awaits the task, so its exception has no caller to reach. The name given here is put
    // in front of the failure's own text in the report.
    async::spawn(failInTheBackground(), "background test work");
    QTRY_COMPARE_WITH_TIMEOUT(reporting.receiver.events().size(), 1, 5000);
    // The wait above ends as soon as the first event is there. This pause gives a second report of
    // the same failure time to arrive and be noticed.
    QTest::qWait(200);
    QCOMPARE(reporting.receiver.events().size(), 1);

    const QJsonObject exception =
        reporting.receiver.events().constFirst()["exception"]["values"][0].toObject();
    QCOMPARE(exception["type"].toString(), QStringLiteral("Failure"));
    QCOMPARE(exception["value"].toString(),
             QStringLiteral("background test work failed: the background work broke"));
    // The default is true, so an event without this entry fails the check just like one marked as
    // handled.
    QCOMPARE(exception["mechanism"]["handled"].toBool(true), false);
    QVERIFY(!exception["mechanism"]["type"].toString().isEmpty());
    QVERIFY(inAppFunctions(reporting.receiver.events().constFirst(),
                           QCoreApplication::applicationFilePath())
                .filter(QStringLiteral("failInTheBackground"))
                .size() > 0);
}

// Each row names the way the child dies and what the event must say about it. The numbers are
// those of Linux, and a 0 marks the row where an exception and not a signal ended the program.
void TestFailureReports::crashIsSentOnceAtTheNextStart_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("mechanism");
    QTest::addColumn<int>("signal");  // 0: none
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("function");  // of the child, among the in-app frames; empty: any
    QTest::newRow("segmentation fault") << "segv"
                                        << "signalhandler" << 11 << "SIGSEGV"
                                        << "writeThroughNull";
    // The child calls abort() straight from main, so main is the function of its own to look for.
    // The same holds for the two signals it raises itself.
    QTest::newRow("abort") << "abort"
                           << "signalhandler" << 6 << "SIGABRT"
                           << "main";
    QTest::newRow("illegal instruction") << "ill"
                                         << "signalhandler" << 4 << "SIGILL"
                                         << "executeIllegalInstruction";
    QTest::newRow("floating point") << "fpe"
                                    << "signalhandler" << 8 << "SIGFPE"
                                    << "main";
    QTest::newRow("bus error") << "bus"
                               << "signalhandler" << 7 << "SIGBUS"
                               << "main";
    // Nothing in the child catches this exception. The report must name the exception's type,
    // Failure, and not a signal.
    QTest::newRow("uncaught exception") << "terminate"
                                        << "terminate" << 0 << "Failure"
                                        << "throwEscaping";
}

// The child installs the crash handler, dies and leaves a record; this process then plays the next
// start and sends it. The event is checked against the row and against the child's binary.
void TestFailureReports::crashIsSentOnceAtTheNextStart() {
    QFETCH(QString, how);
    QFETCH(QString, mechanism);
    QFETCH(int, signal);
    QFETCH(QString, type);
    QFETCH(QString, function);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcess child;
    child.setProcessEnvironment(crashingChildEnvironment());
    child.start(QStringLiteral(CRASHING_CHILD), {folder.path(), how});
    QVERIFY(child.waitForStarted(10000));
    // Read while the child is known to have started, because QProcess gives 0 once the process has
    // ended. The record's file name is built from this number.
    const qint64 pid = child.processId();
    QVERIFY(child.waitForFinished(30000));
    // A sanitizer's own handler may end it with an exit code instead of the signal.
    QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
    const QStringList records = QDir(folder.path()).entryList({QStringLiteral("crash-*.txt")});
    QCOMPARE(records, QStringList{QStringLiteral("crash-%1.txt").arg(pid)});

    TestApp app;
    Reporting reporting(app);
    // The ids returned here are those of the events handed to the client; the first is compared
    // with the event received further down.
    const QStringList sent = sendCrashRecords(reporting.client, folder.path());
    QCOMPARE(sent.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(reporting.receiver.events().size(), 1, 5000);
    QVERIFY2(!reporting.receiver.hasErrors(), qPrintable(reporting.receiver.errors().join("; ")));
    // Removed once error tracking has taken it.
    QTRY_VERIFY(QDir(folder.path()).entryList(QDir::Files).isEmpty());

    // The next start finds nothing more to send.
    QCOMPARE(sendCrashRecords(reporting.client, folder.path()).size(), 0);
    // Time for an event sent in error to arrive before the count is checked again.
    QTest::qWait(100);
    QCOMPARE(reporting.receiver.events().size(), 1);

    const QJsonObject event = reporting.receiver.events().constFirst();
    QCOMPARE(event["event_id"].toString(), sent.first());
    QCOMPARE(event["level"].toString(), QStringLiteral("fatal"));
    const QJsonObject exception = event["exception"]["values"][0].toObject();
    QCOMPARE(exception["type"].toString(), type);
    QCOMPARE(exception["mechanism"]["type"].toString(), mechanism);
    QCOMPARE(exception["mechanism"]["handled"].toBool(true), false);
    if (signal != 0) {
        QCOMPARE(exception["mechanism"]["meta"]["signal"]["number"].toInt(), signal);
    } else {
        // For an exception the text it was thrown with is expected as the value, so what it said
        // survives the crash.
        QCOMPARE(exception["value"].toString(), QStringLiteral("escaped from a task"));
    }
    QVERIFY(exception["thread_id"].toInteger() > 0);

    // Links and dots in the configured path are resolved first, since programImage() compares
    // whole paths.
    const QString binary = QFileInfo(QStringLiteral(CRASHING_CHILD)).canonicalFilePath();
    const QJsonObject image = programImage(event, binary);
    QVERIFY2(!image.isEmpty(), qPrintable(QJsonDocument(event["debug_meta"].toObject()).toJson()));
    const QString buildId = buildIdOf(binary);
    QVERIFY(!buildId.isEmpty());
    QCOMPARE(image["debug_id"].toString(), debugIdOf(buildId));
    QCOMPARE(image["code_id"].toString(), buildId);
    const QStringList functions = inAppFunctions(event, binary);
    QVERIFY2(functions.filter(function).size() > 0, qPrintable(functions.join(u'\n')));
}

void TestFailureReports::unreadableCrashRecordIsDropped() {
    QTemporaryDir folder;
    // The files are named by their size, crash-8.txt and crash-44.txt, so the two do not overwrite
    // each other. The first has no valid header; the second begins well but has a time that is no
    // number and no end line.
    for (const QByteArray& bytes :
         {QByteArray("garbage\n"), QByteArray("varo-crash 1\nmechanism signalhandler\ntime x\n")}) {
        QFile file(folder.filePath(QStringLiteral("crash-%1.txt").arg(bytes.size())));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    TestApp app;
    Reporting reporting(app);
    sentryWarnings.clear();
    // Installed around the one call only, so that warnings from setting up the app are not
    // counted.
    const QtMessageHandler previous = qInstallMessageHandler(keepSentryWarning);
    const QStringList sent = sendCrashRecords(reporting.client, folder.path());
    qInstallMessageHandler(previous);
    QVERIFY(sent.isEmpty());
    QCOMPARE(sentryWarnings.size(), 2);
    // Both files are gone although nothing was sent. A record that can never be read would
    // otherwise come up again at every start.
    QVERIFY(QDir(folder.path()).entryList(QDir::Files).isEmpty());
    QTest::qWait(100);
    QCOMPARE(reporting.client.pendingEnvelopes(), 0);
    QVERIFY(reporting.receiver.envelopes().isEmpty());
}

namespace {

// A record as the crash handler writes it, of a crash at `time`.
void writeCrashRecord(const QString& folder, const QString& name, const QDateTime& time) {
    QFile file(QDir(folder).filePath(name));
    // Gives up silently; the tests notice a missing record when they compare counts and file
    // names.
    if (!file.open(QIODevice::WriteOnly)) return;
    // One field to a line, with the time in seconds since 1970, and "end" as the last line.
    file.write("varo-crash 1\nmechanism signalhandler\nsignal 11\nthread 7\ntime " +
               QByteArray::number(time.toSecsSinceEpoch()) + "\nframe 401000\nend\n");
}

// Sorted by name, so that the result can be compared with a list written down in order.
QStringList recordsIn(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("crash-*.txt")}, QDir::Files, QDir::Name);
}

}  // namespace

// A crash loop at start, or a start while offline, must still reach error tracking: a record
// goes only once error tracking has answered its event with success.
void TestFailureReports::crashRecordWaitsUntilErrorTrackingTakesIt_data() {
    QTest::addColumn<QString>("trouble");
    QTest::newRow("error tracking unreachable") << "unreachable";
    QTest::newRow("error tracking fails") << "500";
    QTest::newRow("error tracking holds back") << "429";
}

// Sends the same record twice, first while error tracking cannot take it and then to a working
// receiver. The file must survive the first attempt and vanish after the second.
void TestFailureReports::crashRecordWaitsUntilErrorTrackingTakesIt() {
    QFETCH(QString, trouble);
    QTemporaryDir folder;
    writeCrashRecord(folder.path(), QStringLiteral("crash-101.txt"),
                     QDateTime::currentDateTimeUtc().addSecs(-60));
    TestApp app;
    {
        // Lives in a block of its own, so the client and anything it remembers about the refusal
        // are gone before the next one is made, as after a restart.
        Reporting offline(app);
        // The receiver is closed after the client has been given its address, so the client sends
        // to a port where nobody listens any more.
        if (trouble == QLatin1String("unreachable"))
            offline.receiver.close();
        else
            offline.receiver.setNextStatus(trouble.toInt(), "60");
        // The signal is waited for in all three rows, though none of them delivers the event. It
        // marks the end of the attempt, not its success.
        QSignalSpy answered(&offline.client, &SentryClient::envelopeSent);
        // The result counts what was handed to the client, so it is 1 here although error tracking
        // does not accept the event.
        QCOMPARE(sendCrashRecords(offline.client, folder.path()).size(), 1);
        QVERIFY(answered.wait(15000));
        // If the record were removed by mistake, it would happen on the way back to the event
        // loop; this gives it the chance.
        QTest::qWait(50);
        QCOMPARE(recordsIn(folder.path()), QStringList{QStringLiteral("crash-101.txt")});
    }

    // The next start, with error tracking back: sent again, and now it goes.
    Reporting online(app);
    QCOMPARE(sendCrashRecords(online.client, folder.path()).size(), 1);
    QTRY_COMPARE(online.receiver.events().size(), 1);
    QTRY_COMPARE(recordsIn(folder.path()), QStringList());
    QCOMPARE(online.receiver.events().constFirst()["level"].toString(), QStringLiteral("fatal"));
}

// Starts with 25 records. 3 are too old and 2 exceed the number kept, which leaves 20 to go out in
// two starts of 10.
void TestFailureReports::crashRecordsAreBoundedInNumberAndAge() {
    QTemporaryDir folder;
    // The same moment is used to date the records and is passed to sendCrashRecords(), so their
    // ages do not shift while the test runs.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Three from long ago, and a crash loop of 22 starts an hour apart.
    for (int i = 0; i < 3; ++i)
        writeCrashRecord(folder.path(), QStringLiteral("crash-old%1.txt").arg(i),
                         now.addDays(-(kMaxCrashRecordAgeDays + 1 + i)));
    // Number 00 is the newest and 21 the oldest. Two digits keep the order of the names equal to
    // the order of the ages.
    for (int i = 0; i < 22; ++i)
        writeCrashRecord(folder.path(),
                         QStringLiteral("crash-loop%1.txt").arg(i, 2, 10, QLatin1Char('0')),
                         now.addSecs(-3600 * i));
    TestApp app;
    Reporting reporting(app);
    sentryWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepSentryWarning);
    QCOMPARE(sendCrashRecords(reporting.client, folder.path(), now).size(), kMaxCrashRecordsSent);
    qInstallMessageHandler(previous);
    // The old ones and the oldest two of the loop went unsent, each said once.
    QCOMPARE(sentryWarnings.size(), 5);
    // sendCrashRecords() only hands the events over, so their arrival is waited for. The cast
    // gives both sides of the comparison comparable types.
    QTRY_COMPARE(reporting.receiver.events().size(), int(kMaxCrashRecordsSent));
    // The newest ten went out and are gone; the next ten wait for the next start.
    QStringList waiting;
    for (int i = 10; i < 20; ++i) waiting << QStringLiteral("crash-loop%1.txt").arg(i);
    QTRY_COMPARE(recordsIn(folder.path()), waiting);

    QCOMPARE(sendCrashRecords(reporting.client, folder.path(), now).size(), 10);
    QTRY_COMPARE(recordsIn(folder.path()), QStringList());
    // 20 of the 22 from the loop have arrived in all, so none was sent a second time.
    QTRY_COMPARE(reporting.receiver.events().size(), 20);
}

// Pairs of an address and what a report may show of it. A value is blanked out by the name of its
// parameter, and the name itself stays so that a maintainer sees what was there.
void TestFailureReports::addressesLoseTheirSecrets_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("shown");
    QTest::newRow("pdf query stays")
        << "http://h.example/r/1.pdf?top=5&bottom=0&left=1&right=2&scale=1.0&type=A4%20x"
        << "http://h.example/r/1.pdf?top=5&bottom=0&left=1&right=2&scale=1.0&type=A4%20x";
    QTest::newRow("token in query") << "https://h.example/a?datetime=1&access_token=abc.def"
                                    << "https://h.example/a?datetime=1&access_token=[Filtered]";
    // The name is matched whatever its case, and each secret in a query is replaced on its own,
    // with the harmless parameter after them kept.
    QTest::newRow("password and key")
        << "https://h.example/a?Password=p&api_key=k&x=1"
        << "https://h.example/a?Password=[Filtered]&api_key=[Filtered]&x=1";
    // User name, password and fragment are dropped altogether, without a [Filtered] in their
    // place. The port stays, as it tells which server was meant.
    QTest::newRow("user info") << "https://user:pw@h.example:8443/a#frag"
                               << "https://h.example:8443/a";
}

void TestFailureReports::addressesLoseTheirSecrets() {
    QFETCH(QString, address);
    QFETCH(QString, shown);
    QCOMPARE(addressWithoutSecrets(QUrl(address)), shown);
}

void TestFailureReports::bodyExcerptsLoseTheirSecrets_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("excerpt");
    QTest::newRow("plain") << QByteArray("{\"error\":\"down\"}")
                           << QByteArray("{\"error\":\"down\"}");
    // The escaped quote belongs to the value. Taking it for the end would leave b" behind in the
    // excerpt. The spaces around the colon stay as they were.
    QTest::newRow("token field") << QByteArray(R"({"token" : "a\"b", "n":1})")
                                 << QByteArray(R"({"token" : "[Filtered]", "n":1})");
    // A field counts as secret when "password" is only a part of its name, and its value is
    // replaced whole, with the space in it.
    QTest::newRow("password field") << QByteArray(R"({"userPassword":"x y"})")
                                    << QByteArray(R"({"userPassword":"[Filtered]"})");
    // The token ends at the comma, while dots and dashes are part of it. The words around it are
    // kept.
    QTest::newRow("bearer") << QByteArray("got Authorization: Bearer abc.def-ghi, refused")
                            << QByteArray("got Authorization: Bearer [Filtered], refused");
    QTest::newRow("long") << QByteArray(3000, 'a') << QByteArray(kBodyExcerptBytes, 'a');
    // 1023 ASCII bytes and then a three-byte character: the character does not fit and goes whole.
    QTest::newRow("cut at a character")
        << QByteArray(1023, 'a') + QString(QChar(0x5370)).toUtf8() << QByteArray(1023, 'a');
    // A secret across the cut is blanked out before the cut.
    QTest::newRow("secret at the cut")
        << QByteArray(1000, 'a') + "{\"token\":\"" + QByteArray(100, 's') + "\"}"
        << (QByteArray(1000, 'a') + "{\"token\":\"[Filtered]\"}").left(kBodyExcerptBytes);
}

void TestFailureReports::bodyExcerptsLoseTheirSecrets() {
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, excerpt);
    QCOMPARE(bodyExcerpt(body), excerpt);
}

// A report address as the server wrote it, in a log line or a failure's text: signed for a
// storage host, its signature must not be kept, and nothing else of the text changes.
void TestFailureReports::textsLoseTheirSecretAddresses_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // The value reaches up to the "&", including its encoded slash, and the words after the
    // address are untouched.
    QTest::newRow("signed address in a failure")
        << "No PDF from https://cdn.example/r/1.pdf?X-Amz-Signature=ab%2Fc&top=5 within 60 seconds"
        << "No PDF from https://cdn.example/r/1.pdf?X-Amz-Signature=[Filtered]&top=5 within 60 "
           "seconds";
    // Every address in a text has to be looked at: the first has nothing to hide, and the secret
    // is in the second.
    QTest::newRow("two addresses, one signed")
        << "from http://a.example/x.pdf to https://b.example/y?session=s1&scale=1.0"
        << "from http://a.example/x.pdf to https://b.example/y?session=[Filtered]&scale=1.0";
    // The Japanese characters must not come out percent-encoded, as they could if the address were
    // taken apart and put together again.
    QTest::newRow("plain address kept exactly as written")
        << "Printing https://h.example/報告/1.pdf?top=5&type=formal for 品川 300"
        << "Printing https://h.example/報告/1.pdf?top=5&type=formal for 品川 300";
    // The closing quote ends the address. It must neither be swallowed with the token nor be lost.
    QTest::newRow("quoted address") << "url \"https://h.example/a?token=t\" refused"
                                    << "url \"https://h.example/a?token=[Filtered]\" refused";
    QTest::newRow("no address") << "Request FAILED status code -> 404"
                                << "Request FAILED status code -> 404";
}

void TestFailureReports::textsLoseTheirSecretAddresses() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(textWithoutSecrets(text), shown);
}

// Checks that the filter is really applied on the way out, to the exception's text and to the
// breadcrumbs alike, where the tests before it call the filter functions directly.
void TestFailureReports::errorReportsFilterTheAddressesTheyQuote() {
    TestApp app;
    Reporting reporting(app);
    const QString signedUrl =
        QStringLiteral("https://cdn.example/r/7.pdf?X-Amz-Credential=AKIA1&top=5");
    reporting.client.addBreadcrumb(QStringLiteral("Getting PDF from ") + signedUrl);
    // An empty stack is enough, since only the texts matter here. The breadcrumb added before it
    // travels inside this event, so a single envelope is expected.
    QVERIFY(reporting.client.captureException(
        QStringLiteral("Failure"),
        QStringLiteral("No PDF from %1 within 60 seconds").arg(signedUrl), StackTrace()));
    QTRY_COMPARE(reporting.receiver.envelopes().size(), 1);
    // The raw bytes are searched as well, so the credential is also noticed in a part of the
    // envelope that the two comparisons below do not look at.
    const QByteArray sent = reporting.receiver.envelopes().constFirst().rawBody;
    QVERIFY2(!sent.contains("AKIA1"), sent.constData());
    const QJsonObject event = reporting.receiver.events().constFirst();
    QCOMPARE(event["exception"]["values"][0]["value"].toString(),
             QStringLiteral("No PDF from https://cdn.example/r/7.pdf?X-Amz-Credential=[Filtered]"
                            "&top=5 within 60 seconds"));
    QCOMPARE(event["breadcrumbs"]["values"][0]["message"].toString(),
             QStringLiteral("Getting PDF from https://cdn.example/r/7.pdf?"
                            "X-Amz-Credential=[Filtered]&top=5"));
}

// Creates the application object first, which applicationFilePath() in the checks of the frames
// relies on.
QTEST_MAIN(TestFailureReports)
#include "tst_failure_reports.moc"
