// Printing through Qt's own print support onto a virtual printer of this test's own, by way of
// the real cupsd: what the agent lists, what reaches the printer page by page, and the answers for
// a printer that is not there or does not take work.

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QTransform>
#include <QtTest>
#include <limits>

#include "core/failure.h"
#include "cups_fixture.h"
#include "platform/portable_printing_service.h"
#include "task_run.h"
#include "test_pdf.h"

namespace {

// A few seconds per job at 300 dpi; the rest is headroom for a busy machine.
constexpr int jobTimeoutMs = 30000;

// A page of a PDF as a small grey image, for comparing what arrived with what was sent.
QImage pageImage(const QByteArray& pdf, int page, QSize size) {
    QBuffer buffer;
    buffer.setData(pdf);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready) return {};
    QImage image = document.render(page, size);
    if (image.isNull()) return {};
    // Transparent parts are paper.
    QImage onPaper(image.size(), QImage::Format_RGB32);
    onPaper.fill(Qt::white);
    QPainter(&onPaper).drawImage(0, 0, image);
    return onPaper.convertToFormat(QImage::Format_Grayscale8);
}

// Mean difference of two grey images of one size, 0 (same) to 255.
double difference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return std::numeric_limits<double>::max();
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* lineA = a.constScanLine(y);
        const uchar* lineB = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x) sum += std::abs(int(lineA[x]) - int(lineB[x]));
    }
    return sum / (a.width() * a.height());
}

// The sheet's page turned the way that brings it closest to the sent page: 0 when it stands as
// sent, 90 or 270 when the sheet holds it sideways.
struct Match {
    int turn = -1;
    double difference = std::numeric_limits<double>::max();
};

Match bestTurn(const QImage& sent, const QImage& onSheet) {
    Match best;
    for (int turn : {0, 90, 270}) {
        const QImage turned = onSheet.transformed(QTransform().rotate(turn));
        const double d = difference(sent, turned);
        if (d < best.difference) best = {turn, d};
    }
    return best;
}

// pdfinfo's "Key: value" lines.
QMap<QString, QString> pdfInfo(const QString& path) {
    QProcess process;
    process.start(QStringLiteral("pdfinfo"), {path});
    process.waitForFinished(10000);
    QMap<QString, QString> info;
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n');
    for (const QString& line : lines) {
        const qsizetype colon = line.indexOf(u':');
        if (colon > 0) info.insert(line.left(colon), line.mid(colon + 1).trimmed());
    }
    return info;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestPortablePrinting : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void listsTheTestQueue();
    void printsEveryPageOnA4InTheOrientation_data();
    void printsEveryPageOnA4InTheOrientation();
    void rendersOffTheUiThread();
    void unknownPrinterFailsNamingIt();
    void unreadableDocumentFails();
    void stoppedQueueIsNotSentAnything();

private:
    CupsFixture _cups;
};

void TestPortablePrinting::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    const QString missing = _cups.missingSetup();
    if (!missing.isEmpty()) QFAIL(qPrintable(missing));
    if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())
        QFAIL("pdfinfo is missing: install poppler-utils (scripts/setup)");
}

void TestPortablePrinting::listsTheTestQueue() {
    PortablePrintingService service;
    const auto answer = runTask(service.listPrinters());
    QTRY_VERIFY_WITH_TIMEOUT(answer->done, jobTimeoutMs);
    QVERIFY2(!answer->failure, qPrintable(answer->failure.value_or(QString())));
    const auto it = std::find_if(answer->value->cbegin(), answer->value->cend(),
                                 [&](const PrinterInfo& p) { return p.id == _cups.testPrinter(); });
    QVERIFY2(it != answer->value->cend(), "the test queue is not listed");
    QVERIFY(!it->description.isEmpty());
}

void TestPortablePrinting::printsEveryPageOnA4InTheOrientation_data() {
    QTest::addColumn<bool>("landscape");
    QTest::newRow("landscape") << true;
    QTest::newRow("portrait") << false;
}

void TestPortablePrinting::printsEveryPageOnA4InTheOrientation() {
    QFETCH(bool, landscape);

    const QString jobName =
        CupsFixture::uniqueJobName(landscape ? QStringLiteral("varo-portable-landscape")
                                             : QStringLiteral("varo-portable-portrait"));
    const QByteArray pdf = markedPdf(landscape, jobName, 2);
    PortablePrintingService service;
    const auto answer =
        runTask(service.printPdf(_cups.testPrinter(), pdf, jobName, PageFormat::a4(landscape)));
    QTRY_VERIFY_WITH_TIMEOUT(answer->done, jobTimeoutMs);
    QVERIFY2(!answer->failure, qPrintable(answer->failure.value_or(QString())));
    QCOMPARE(*answer->value, true);

    // One job under the document's name, as every job of the agent is named.
    QTRY_VERIFY_WITH_TIMEOUT(_cups.jobIdNamed(_cups.testPrinter(), jobName) > 0, jobTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!_cups.spooledDocumentOf(jobName).isEmpty(), jobTimeoutMs);
    const QString received = _cups.spooledDocumentOf(jobName);
    const QMap<QString, QString> info = pdfInfo(received);
    QCOMPARE(info.value(QStringLiteral("Pages")), QStringLiteral("2"));
    QVERIFY2(info.value(QStringLiteral("Page size")).endsWith(QStringLiteral("(A4)")),
             qPrintable(info.value(QStringLiteral("Page size"))));

    // Each page is the page sent, in its place: standing on the sheet for portrait, lying on it
    // for landscape.
    const QByteArray printed = readFile(received);
    const QSize small = landscape ? QSize(84, 60) : QSize(60, 84);
    for (int page = 0; page < 2; ++page) {
        const QImage sent = pageImage(pdf, page, small);
        const QImage other = pageImage(pdf, 1 - page, small);
        QVERIFY(!sent.isNull());
        const QImage sheet = pageImage(printed, page, QSize(60, 84));
        QVERIFY2(!sheet.isNull(), "the received page cannot be rendered");
        const Match match = bestTurn(sent, sheet);
        const QString what = QStringLiteral("page %1: turned %2, difference %3")
                                 .arg(page + 1)
                                 .arg(match.turn)
                                 .arg(match.difference);
        QVERIFY2(match.difference < 12, qPrintable(what));
        QVERIFY2(landscape ? match.turn != 0 : match.turn == 0, qPrintable(what));
        // ... and not the other page.
        const double otherDifference =
            difference(other, sheet.transformed(QTransform().rotate(match.turn)));
        QVERIFY2(otherDifference > match.difference + 10,
                 qPrintable(what + QStringLiteral(", other page %1").arg(otherDifference)));
    }
}

void TestPortablePrinting::rendersOffTheUiThread() {
    const QString jobName = CupsFixture::uniqueJobName(QStringLiteral("varo-portable-thread"));
    PortablePrintingService service;
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(5);
    QElapsedTimer clock;
    clock.start();
    const auto answer = runTask(service.printPdf(_cups.testPrinter(), markedPdf(false, jobName, 2),
                                                 jobName, PageFormat::a4(false)));
    // The call hands the work over and returns at once.
    QVERIFY2(clock.elapsed() < 200, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!answer->done);
    QTRY_VERIFY_WITH_TIMEOUT(answer->done, jobTimeoutMs);
    QVERIFY2(!answer->failure, qPrintable(answer->failure.value_or(QString())));
    // The event loop went on meanwhile.
    QVERIFY2(ticks > 10, qPrintable(QString::number(ticks)));
}

void TestPortablePrinting::unknownPrinterFailsNamingIt() {
    const QString unknown = QStringLiteral("Varo_No_Such_Queue");
    const int before = _cups.newestJob(_cups.testPrinter());
    PortablePrintingService service;
    const auto answer = runTask(service.printPdf(
        unknown, markedPdf(false, unknown, 2), QStringLiteral("Document"), PageFormat::a4(false)));
    QTRY_VERIFY_WITH_TIMEOUT(answer->done, jobTimeoutMs);
    QVERIFY2(answer->failure, "an unknown printer was not a failure");
    QVERIFY(answer->failedAs<Failure>());
    QVERIFY2(answer->failure->contains(unknown), qPrintable(*answer->failure));
    QVERIFY2(answer->failure->contains(QStringLiteral("no such printer")),
             qPrintable(*answer->failure));
    // Qt would have taken the default printer for it.
    QCOMPARE(_cups.newestJob(_cups.testPrinter()), before);
}

void TestPortablePrinting::unreadableDocumentFails() {
    PortablePrintingService service;
    const auto answer =
        runTask(service.printPdf(_cups.testPrinter(), QByteArray("<html>not a PDF</html>"),
                                 QStringLiteral("Document"), PageFormat::a4(false)));
    QTRY_VERIFY_WITH_TIMEOUT(answer->done, jobTimeoutMs);
    QVERIFY2(answer->failure, "an unreadable document was not a failure");
    QVERIFY2(answer->failure->contains(_cups.testPrinter()), qPrintable(*answer->failure));
    QVERIFY2(answer->failure->contains(QStringLiteral("not a PDF document")),
             qPrintable(*answer->failure));
}

void TestPortablePrinting::stoppedQueueIsNotSentAnything() {
    // A queue of its own: a stopped test queue would hold up the other tests' jobs.
    const QString stopped = CupsFixture::uniqueJobName(QStringLiteral("varo-portable-stopped"));
    QCOMPARE(_cups.addQueue(stopped), QString());
    QCOMPARE(_cups.disableQueue(stopped), QString());

    const QString jobName = CupsFixture::uniqueJobName(QStringLiteral("varo-portable-held"));
    PortablePrintingService service;
    const auto answer = runTask(
        service.printPdf(stopped, markedPdf(false, jobName, 2), jobName, PageFormat::a4(false)));
    QTRY_VERIFY_WITH_TIMEOUT(answer->done, jobTimeoutMs);
    QVERIFY2(!answer->failure, qPrintable(answer->failure.value_or(QString())));
    QCOMPARE(*answer->value, false);
    // Nothing waits in the queue to come out later, when nobody expects it.
    QCOMPARE(_cups.jobs(stopped).size(), 0);
    QCOMPARE(_cups.removeQueue(stopped), QString());
}

QTEST_MAIN(TestPortablePrinting)
#include "tst_portable_printing.moc"
