// Printing through the real cupsd (`scripts/services start`) onto a virtual printer of this test's
// own: what the agent lists, what reaches the printer, and how a job that cannot finish ends.

#include <cups/cups.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>
#include <memory>
#include <optional>

#include "core/failure.h"
#include "cups_fixture.h"
#include "platform/cups_printing_service.h"
#include "task_run.h"
#include "test_pdf.h"

using namespace std::chrono_literals;

namespace {

// About 1.3 s per job with the virtual printer; the rest is headroom for a busy machine.
constexpr int jobTimeoutMs = 20000;

// The first page of a PDF that the printer received, as "<width>x<height> rotate <degrees>" in
// whole points: CUPS lays a landscape job onto the sheet itself instead of passing the option on.
QString firstPage(const QByteArray& pdf) {
    static const QRegularExpression mediaBox(
        QStringLiteral(R"(/MediaBox\s*\[\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s*\])"));
    static const QRegularExpression rotate(QStringLiteral(R"(/Rotate\s+(-?\d+))"));
    const QString text = QString::fromLatin1(pdf);
    const QRegularExpressionMatch box = mediaBox.match(text);
    if (!box.hasMatch()) return QStringLiteral("no page");
    const double width = box.captured(3).toDouble() - box.captured(1).toDouble();
    const double height = box.captured(4).toDouble() - box.captured(2).toDouble();
    return QStringLiteral("%1x%2 rotate %3")
        .arg(qRound(width))
        .arg(qRound(height))
        .arg(rotate.match(text).captured(1).toInt());
}

// The subscriptions cupsd keeps for the job's events, whoever made them. cupsd answers a
// Get-Subscriptions with every subscription it has, whatever "notify-job-id" the request names:
// those of the jobs other suites follow meanwhile are told apart by the job each one names.
int subscriptionsOfJob(int jobId) {
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                30000, nullptr);
    if (!http) return -1;
    ipp_t* request = ippNewRequest(IPP_OP_GET_SUBSCRIPTIONS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-job-id", jobId);
    ipp_t* response = cupsDoRequest(http, request, "/");
    int count = 0;
    for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
        if (ippGetGroupTag(a) == IPP_TAG_SUBSCRIPTION && ippGetName(a) &&
            qstrcmp(ippGetName(a), "notify-job-id") == 0 && ippGetInteger(a, 0) == jobId)
            ++count;
    }
    ippDelete(response);
    httpClose(http);
    return count;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestCupsPrinting : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void listsTheTestQueueByItsName();
    void listsQueuesInTheOrderCupsGives();
    void printsThePdfUnchanged_data();
    void printsThePdfUnchanged();
    void unknownPrinterFailsNamingIt();
    void unreachableCupsFails_data();
    void unreachableCupsFails();
    void stoppedQueueAnswersFalseAtThePollLimit();
    void jobHeldThenReleasedIsFollowedOnOneConnection();
    void destroyedServiceEndsItsWait();

private:
    CupsFixture _cups;
};

void TestCupsPrinting::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    const QString missing = _cups.missingSetup();
    if (!missing.isEmpty()) QFAIL(qPrintable(missing));
}

void TestCupsPrinting::listsTheTestQueueByItsName() {
    CupsPrintingService service;
    const auto answer = runTask(service.listPrinters());
    QTRY_VERIFY_WITH_TIMEOUT(answer->done, jobTimeoutMs);
    QVERIFY2(!answer->failure, qPrintable(answer->failure.value_or(QString())));

    const auto it = std::find_if(answer->value->cbegin(), answer->value->cend(),
                                 [&](const PrinterInfo& p) { return p.id == _cups.testPrinter(); });
    QVERIFY2(it != answer->value->cend(), "the test queue is not listed");
    QVERIFY(!it->description.isEmpty());
}

void TestCupsPrinting::listsQueuesInTheOrderCupsGives() {
    // Sorts before the test queue, so the order is not just the order of creation.
    const QString extra =
        QStringLiteral("AAA_") + CupsFixture::uniqueJobName(QStringLiteral("varo"));
    QCOMPARE(_cups.addQueue(extra), QString());

    CupsPrintingService service;
    // Suites printing alongside add and remove queues of their own: the listing counts when
    // CUPS's own tools list the same queues just before and just after it.
    QStringList ids;
    QStringList listedByCups;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QStringList before = _cups.queueNames();
        const auto withExtra = runTask(service.listPrinters());
        QTRY_VERIFY_WITH_TIMEOUT(withExtra->done, jobTimeoutMs);
        QVERIFY2(!withExtra->failure, qPrintable(withExtra->failure.value_or(QString())));
        ids.clear();
        for (const PrinterInfo& printer : *withExtra->value) ids.append(printer.id);
        listedByCups = _cups.queueNames();
        if (before == listedByCups) break;
    }
    QCOMPARE(ids, listedByCups);
    QVERIFY(ids.indexOf(extra) >= 0);
    QVERIFY(ids.indexOf(extra) < ids.indexOf(_cups.testPrinter()));

    QCOMPARE(_cups.removeQueue(extra), QString());
    const auto without = runTask(service.listPrinters());
    QTRY_VERIFY_WITH_TIMEOUT(without->done, jobTimeoutMs);
    QVERIFY(without->value);
    for (const PrinterInfo& printer : *without->value) QVERIFY(printer.id != extra);
}

void TestCupsPrinting::printsThePdfUnchanged_data() {
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<QString>("orientation");
    QTest::addColumn<QString>("receivedPage");

    QTest::newRow("landscape") << true << QStringLiteral("landscape")
                               << QStringLiteral("842x595 rotate 270");
    QTest::newRow("portrait") << false << QStringLiteral("portrait")
                              << QStringLiteral("595x842 rotate 0");
}

void TestCupsPrinting::printsThePdfUnchanged() {
    QFETCH(bool, landscape);
    QFETCH(QString, orientation);
    QFETCH(QString, receivedPage);

    const QString jobName = CupsFixture::uniqueJobName(QStringLiteral("varo-") + orientation);
    const QByteArray pdf = markedPdf(landscape, jobName, 1);
    CupsPrintingService service;
    const auto answer =
        runTask(service.printPdf(_cups.testPrinter(), pdf, jobName, PageFormat::a4(landscape)));
    QTRY_VERIFY_WITH_TIMEOUT(answer->done, jobTimeoutMs);
    QVERIFY2(!answer->failure, qPrintable(answer->failure.value_or(QString())));
    QCOMPARE(*answer->value, true);

    // What the agent asked of CUPS.
    const int jobId = _cups.jobIdNamed(_cups.testPrinter(), jobName);
    QVERIFY2(jobId > 0, "CUPS has no job of that name");
    const QMap<QString, QString> job = _cups.jobAttributes(jobId);
    QCOMPARE(job.value(QStringLiteral("job-state")), QStringLiteral("completed"));
    QCOMPARE(job.value(QStringLiteral("document-format")), QStringLiteral("application/pdf"));
    QCOMPARE(job.value(QStringLiteral("media")), QStringLiteral("iso_a4_210x297mm"));
    QCOMPARE(job.value(QStringLiteral("orientation-requested")), orientation);
    QCOMPARE(job.value(QStringLiteral("print-scaling")), QStringLiteral("none"));
    for (const char* side : {"page-left", "page-top", "page-right", "page-bottom"}) {
        QCOMPARE(job.value(QString::fromLatin1(side)), QStringLiteral("57"));
    }
    QCOMPARE(CupsFixture::keptDocument(jobId), pdf);

    // What reached the printer: one A4 page in the requested orientation.
    const QString received = _cups.spooledDocumentOf(jobName);
    QVERIFY2(!received.isEmpty(), "the virtual printer did not receive the job");
    const QByteArray printed = readFile(received);
    QVERIFY(printed.startsWith("%PDF"));
    QCOMPARE(firstPage(printed), receivedPage);
}

void TestCupsPrinting::unknownPrinterFailsNamingIt() {
    const QString unknown = QStringLiteral("Varo_No_Such_Queue");
    CupsPrintingService service;
    const auto answer = runTask(service.printPdf(
        unknown, markedPdf(false, unknown, 1), QStringLiteral("Document"), PageFormat::a4(false)));
    QTRY_VERIFY_WITH_TIMEOUT(answer->done, jobTimeoutMs);
    QVERIFY2(answer->failure, "an unknown printer was not a failure");
    QVERIFY(answer->failedAs<Failure>());
    QVERIFY2(answer->failure->contains(unknown), qPrintable(*answer->failure));
    QVERIFY2(answer->failure->contains(QStringLiteral("no such printer")),
             qPrintable(*answer->failure));
}

void TestCupsPrinting::unreachableCupsFails_data() {
    QTest::addColumn<bool>("printing");

    QTest::newRow("listing") << false;
    QTest::newRow("printing") << true;
}

void TestCupsPrinting::unreachableCupsFails() {
    QFETCH(bool, printing);

    // libcups reads CUPS_SERVER in each new thread, and a new service brings new threads.
    const QByteArray before = qgetenv("CUPS_SERVER");
    qputenv("CUPS_SERVER", "localhost:1");
    std::optional<QString> failure;
    bool ourKind = false;
    {
        CupsPrintingService service;
        if (printing) {
            const auto answer =
                runTask(service.printPdf(_cups.testPrinter(), markedPdf(false, {}, 1),
                                         QStringLiteral("Document"), PageFormat::a4(false)));
            QTRY_VERIFY_WITH_TIMEOUT(answer->done, jobTimeoutMs);
            failure = answer->failure;
            ourKind = answer->failedAs<Failure>();
        } else {
            const auto answer = runTask(service.listPrinters());
            QTRY_VERIFY_WITH_TIMEOUT(answer->done, jobTimeoutMs);
            failure = answer->failure;
            ourKind = answer->failedAs<Failure>();
        }
    }
    if (before.isNull()) {
        qunsetenv("CUPS_SERVER");
    } else {
        qputenv("CUPS_SERVER", before);
    }

    QVERIFY2(failure, "an unreachable CUPS was not a failure");
    QVERIFY(ourKind);
    QVERIFY2(failure->contains(QStringLiteral("localhost:1")), qPrintable(*failure));
    if (printing) QVERIFY2(failure->contains(_cups.testPrinter()), qPrintable(*failure));
}

void TestCupsPrinting::stoppedQueueAnswersFalseAtThePollLimit() {
    // A queue of its own: a stopped test queue would hold up the other tests' jobs.
    const QString stopped = CupsFixture::uniqueJobName(QStringLiteral("varo-stopped-queue"));
    QCOMPARE(_cups.addQueue(stopped), QString());
    QCOMPARE(_cups.disableQueue(stopped), QString());

    const QString jobName = CupsFixture::uniqueJobName(QStringLiteral("varo-stopped"));
    CupsPrintingService service;
    service.setPollLimit(700ms);
    QElapsedTimer clock;
    clock.start();
    const auto answer = runTask(
        service.printPdf(stopped, markedPdf(false, jobName, 1), jobName, PageFormat::a4(false)));
    QTRY_VERIFY_WITH_TIMEOUT(answer->done, jobTimeoutMs);
    const qint64 elapsed = clock.elapsed();

    QVERIFY2(!answer->failure, qPrintable(answer->failure.value_or(QString())));
    QCOMPARE(*answer->value, false);
    QVERIFY2(elapsed >= 700 && elapsed < 5000, qPrintable(QString::number(elapsed)));
    // The job was sent and followed on one connection, a request at a time, a quarter second
    // apart: the subscription, about three pulls, and the subscription's end; then taken back on
    // one more: its state asked, and the cancel.
    QCOMPARE(service.connectionsOpened(), 2);
    QVERIFY2(service.followRequests() >= 5 && service.followRequests() <= 5 + elapsed / 250,
             qPrintable(QString::number(service.followRequests())));
    // The job is taken back: given up as not printed, it must not come out once the queue runs
    // again, beside the copy printed by hand.
    const int jobId = _cups.jobIdNamed(stopped, jobName);
    QVERIFY(jobId > 0);
    QTRY_COMPARE(_cups.jobAttributes(jobId).value(QStringLiteral("job-state")),
                 QStringLiteral("canceled"));
    // ... but cupsd no longer keeps its events for a follower that has left.
    QCOMPARE(subscriptionsOfJob(jobId), 0);
    QCOMPARE(_cups.removeQueue(stopped), QString());
}

void TestCupsPrinting::jobHeldThenReleasedIsFollowedOnOneConnection() {
    const QString stopped = CupsFixture::uniqueJobName(QStringLiteral("varo-held-queue"));
    QCOMPARE(_cups.addQueue(stopped), QString());
    QCOMPARE(_cups.disableQueue(stopped), QString());

    const QString jobName = CupsFixture::uniqueJobName(QStringLiteral("varo-held"));
    CupsPrintingService service;  // the program's own limit: ten minutes
    const auto answer = runTask(
        service.printPdf(stopped, markedPdf(false, jobName, 1), jobName, PageFormat::a4(false)));
    QTRY_VERIFY_WITH_TIMEOUT(_cups.jobIdNamed(stopped, jobName) > 0, jobTimeoutMs);
    QTest::qWait(1000);
    QVERIFY(!answer->done);
    // Its events are pulled from a subscription of its own.
    QCOMPARE(subscriptionsOfJob(_cups.jobIdNamed(stopped, jobName)), 1);
    const int requestsWhileHeld = service.followRequests();
    QVERIFY2(requestsWhileHeld >= 2 && requestsWhileHeld <= 10,
             qPrintable(QString::number(requestsWhileHeld)));

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(_cups.enableQueue(stopped), QString());
    QTRY_VERIFY_WITH_TIMEOUT(answer->done, jobTimeoutMs);
    QVERIFY2(!answer->failure, qPrintable(answer->failure.value_or(QString())));
    QCOMPARE(*answer->value, true);
    QCOMPARE(
        _cups.jobAttributes(_cups.jobIdNamed(stopped, jobName)).value(QStringLiteral("job-state")),
        QStringLiteral("completed"));
    // Told within a pull or two of the end, all on the connection the job was sent on.
    QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(service.connectionsOpened(), 1);
    QCOMPARE(_cups.removeQueue(stopped), QString());
}

void TestCupsPrinting::destroyedServiceEndsItsWait() {
    const QString stopped = CupsFixture::uniqueJobName(QStringLiteral("varo-stopped-queue"));
    QCOMPARE(_cups.addQueue(stopped), QString());
    QCOMPARE(_cups.disableQueue(stopped), QString());

    const QString jobName = CupsFixture::uniqueJobName(QStringLiteral("varo-destroyed"));
    auto service = std::make_unique<CupsPrintingService>();
    const auto answer = runTask(
        service->printPdf(stopped, markedPdf(false, jobName, 1), jobName, PageFormat::a4(false)));
    QTRY_VERIFY_WITH_TIMEOUT(_cups.jobIdNamed(stopped, jobName) > 0, jobTimeoutMs);
    QVERIFY(!answer->done);

    QElapsedTimer clock;
    clock.start();
    service.reset();
    QTRY_VERIFY_WITH_TIMEOUT(answer->done, 2000);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(!answer->failure, qPrintable(answer->failure.value_or(QString())));
    QCOMPARE(*answer->value, false);
    QCOMPARE(_cups.removeQueue(stopped), QString());
}

QTEST_MAIN(TestCupsPrinting)
#include "tst_cups_printing.moc"
