// Printing reports end to end: the PDF comes from the stand-in server over loopback and goes
// through the real cupsd to the virtual printer, with the limits and pauses in virtual time.

#include <cups/cups.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>
#include <algorithm>
#include <memory>

#include "core/console.h"
#include "core/failure.h"
#include "features/authentication/application/auth_service.h"
#include "cups_fixture.h"
#include "features/home/application/home_page_service.h"
#include "features/home/data/printers_provider.h"
#include "features/home/home_page_providers.h"
#include "features/logs/data/log_provider.h"
#include "listed_report.h"
#include "observed_printing.h"
#include "platform/printing_backend.h"
#include "report_server.h"
#include "server/token_helper.h"
#include "test_app.h"

using namespace std::chrono_literals;

namespace {

// The token Rig saves for the signed-in user and registers with the server's account. Report
// requests are expected to carry it as "Bearer tok-printing-flow".
const QString kToken = QStringLiteral("tok-printing-flow");
// What the server is asked for when the margin and scale fields are untouched and the report type
// index is 0. The scale field works in percent, so the untouched 100 goes out as 1.0.
const QString kDefaultQuery =
    QStringLiteral("top=5&bottom=0&left=10&right=7&scale=1.0&type=digitacho");

// Lists successfully but finds nothing, which differs from a failed listing: the provider ends
// with a value, and that value is empty.
class NoPrinters final : public PrintingService {
public:
    QCoro::Task<QList<PrinterInfo>> listPrinters() override { co_return QList<PrinterInfo>{}; }
    QCoro::Task<bool> printPdf(QString, QByteArray, QString, PageFormat) override {
        co_return false;
    }
};

// The stand-in server, the agent's scope over the real CUPS, and a signed-in user.
struct Rig {
    CupsFixture cupsSetup;
    ObservedPrinting cups;  // before the scope, so that it outlives it
    ReportServer server;
    // Declared last and so destroyed first, while the server and the printing service it was given
    // still exist. It is a pointer because it can be built only in the constructor's body, once
    // the server's address is in the environment.
    std::unique_ptr<TestApp> app;

    explicit Rig(const QByteArray& doPrinting = "true") {
        server.listen();
        // DO_PRINTING as written in the file; a null value leaves the key out.
        TestEnv env = TestEnv().baseUrl(server.baseUrl());
        // Null and empty differ here: QByteArray{} removes the key, while QByteArray("") would set
        // it to an empty text. Tests that want the key missing must pass the null one.
        if (doPrinting.isNull())
            env.remove(QStringLiteral("DO_PRINTING"));
        else
            env.set(QStringLiteral("DO_PRINTING"), QString::fromUtf8(doPrinting));
        app = std::make_unique<TestApp>(env);
        // The app gets a plain pointer and does not own the service. It is put in place before
        // this test code reads any provider, so that printing goes through the observed service
        // from the first call.
        app->services.printing = &cups;
        server.addAccount(QStringLiteral("company"), QStringLiteral("user"),
                          QStringLiteral("secret"), kToken);
        // Saved through the app's own settings and secrets, so the scope finds a signed-in user
        // without a login request. The await lets the save finish before a test starts.
        await(TokenHelper(app->settings.get(), app->secrets.get()).save(kToken));
        // Chosen here so that a batch goes to the test queue by default. Tests that need another
        // queue set this provider again before they start printing, since a batch keeps the
        // printer it began with.
        scope().set(selectedPrinterUrlProvider, cupsSetup.testPrinter());
    }

    state::Scope& scope() { return *app->scope; }
    std::shared_ptr<HomePageService> service() { return scope().read(homePageServiceProvider); }

    // Reports the server knows, already listed as the fetch would list them.
    QList<Report> listReports(int count) {
        QList<Report> reports;
        for (int i = 0; i < count; ++i) {
            // Each report gets its own car number, driver and start: for i = 0, 1, 2 the numbers
            // end in 10, 11, 12 and the times are 8:00, 8:01, 8:02. The index serves as the
            // minute, so count must stay at 60 or below for the times to be valid.
            reports.append(
                listedReport(server, hourLongService(QStringLiteral("品川 300 あ %1").arg(10 + i),
                                                     QStringLiteral("Driver %1").arg(i),
                                                     QDateTime(QDate(2026, 12, 15), QTime(8, i)))));
        }
        // Replaces the whole list. The returned reports are the caller's copies and do not follow
        // later changes, so tests read the outcome through marks() and use the copies for ids and
        // car numbers.
        scope().set(reportListProvider, reports);
        return reports;
    }

    // One mark per listed report, in list order: no value while the outcome is open, true once
    // printed, false once failed. It reads the provider afresh on each call.
    QList<std::optional<bool>> marks() {
        QList<std::optional<bool>> result;
        for (const Report& report : scope().read(reportListProvider))
            result.append(report.isPrinted);
        return result;
    }

    QList<LogEntry> logs() { return scope().read(logProvider)->entries(); }

    // Keeps just the requests for report PDFs, in the order the server recorded them, so that
    // other traffic of the app does not disturb the counts. Downloads that fail or are held back
    // count too.
    QList<RecordedRequest> pdfRequests() const {
        QList<RecordedRequest> found;
        for (const RecordedRequest& request : server.requests())
            if (request.path.startsWith(QLatin1String("/reports/"))) found.append(request);
        return found;
    }

    // Starts printing the batch on a queue of the test's own that keeps its jobs pending, and
    // waits until the job waits there. Gives the queue, empty when it could not be set up. The
    // agent is not told that the queue is stopped (it would hold the batch itself), so the queue
    // stands for a printer that is busy.
    QString printOnStoppedQueue(const QList<Report>& batch, std::shared_ptr<TaskRun<void>>& run) {
        const QString queue = CupsFixture::uniqueJobName(QStringLiteral("varo-stopped"));
        // The fixture's calls answer with an error text, empty on success. The || stops at the
        // first error, so a queue that could not be added is not disabled. QVERIFY cannot be used
        // in a function that returns a value, so a failure reaches the caller as an empty name.
        if (!cupsSetup.addQueue(queue).isEmpty() || !cupsSetup.disableQueue(queue).isEmpty())
            return {};
        // Both this and the choice of printer must come before the task starts: the batch takes
        // its printer when it begins.
        cups.hidesHealth = true;
        scope().set(selectedPrinterUrlProvider, queue);
        run = runTask(service()->printReports(batch));
        QElapsedTimer waited;
        waited.start();
        // Waits in real time, at most 20 seconds, until one print is under way and its job is
        // visible in CUPS. The virtual clock is not moved here, so the caller still has the whole
        // virtual limit ahead when this returns.
        while (!(*cups.busy == 1 && cupsSetup.jobs(queue).size() == 1) && waited.elapsed() < 20000)
            QTest::qWait(10);
        return *cups.busy == 1 ? queue : QString();
    }

    // Runs the attempt to its end: real time for the server and CUPS, and the virtual second of
    // the animation whenever nothing else is left to wait for.
    bool finish(const std::shared_ptr<TaskRun<void>>& run, int realMs = 30000) {
        // True means that the run ended, not that it went well: a run that ended with a failure
        // also gives true, so callers look at run->failure or the marks themselves. realMs bounds
        // the wait for the server and CUPS.
        return cups.finishPrinting(
            scope(), app->time, [&run] { return run->done; }, realMs);
    }
};

// The first page's size in points, as its /MediaBox gives it.
QSizeF firstPageSize(const QByteArray& pdf) {
    // Matches four numbers, signed or with decimals, with any spacing between them. Static, so
    // that the expression is built once for all calls.
    static const QRegularExpression mediaBox(
        QStringLiteral(R"(/MediaBox\s*\[\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s*\])"));
    // Latin-1 turns each byte into one character, so the binary parts of the PDF cannot upset the
    // decoding. The match found is the first /MediaBox in the file's bytes.
    const QRegularExpressionMatch box = mediaBox.match(QString::fromLatin1(pdf));
    // The default QSizeF is -1 by -1, so a document without a readable box fails the callers'
    // checks for a sheet wider than high or of A4 size.
    if (!box.hasMatch()) return {};
    // The box gives two corners, not a size: [0 0 842 595] becomes 842 by 595, and a box that does
    // not start at 0 still comes out right.
    return QSizeF(box.captured(3).toDouble() - box.captured(1).toDouble(),
                  box.captured(4).toDouble() - box.captured(2).toDouble());
}

// Joins the levels into one text such as "error info error", so that a single comparison checks
// the number of entries, their levels and their order. No entries give an empty text.
QString levels(const QList<LogEntry>& entries) {
    QStringList names;
    for (const LogEntry& entry : entries) names.append(logLevelName(entry.level));
    return names.join(QLatin1Char(' '));
}

}  // namespace

// Each test builds its own app, server and virtual clock, but the CUPS test queue is common to
// them. Tests therefore note the newest job before printing and look only at jobs after it. Two
// kinds of time run side by side: the agent's limits and the animation move only with app->time,
// while the server and CUPS need real waiting through QTRY or finish().
class TestPrintingFlow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void batchWithOneFailedDownloadPrintsTheOthers();
    void nextReportWaitsInTheQueueWhileOnePrints();
    void logoutTakesBackTheReportWaitingBehind();
    void printsLandscapeOrPortraitUnchanged_data();
    void printsLandscapeOrPortraitUnchanged();
    void buildsTheQuery_data();
    void buildsTheQuery();
    void printingSwitchedOffOnlyShowsTheAnimation_data();
    void printingSwitchedOffOnlyShowsTheAnimation();
    void printingSwitchMissingFails();
    void stoppedQueueGivesUpAfterTwentySeconds();
    void jobEndingAfterTheLimit_data();
    void jobEndingAfterTheLimit();
    void vanishedPrinterFailsNamingIt();
    void marginsChangedDuringABatchWaitForTheNextPrint();
    void typeAndPrinterSavedDuringABatchWaitForTheNextBatch();
    void unusableScaleMarksTheWholeBatch();
    void listsPrintersAndChoosesTheFirst();
    void noPrinterLeavesTheChoiceEmpty();

private:
    // A separate object from the fixture inside each Rig. The tests rely on both giving the same
    // name for the test queue, since they print through the one and look up jobs through the
    // other.
    CupsFixture _cups;
};

void TestPrintingFlow::initTestCase() {
    // Must come before the first Rig, so that settings and data go to Qt's test locations and not
    // to the user's own.
    QStandardPaths::setTestModeEnabled(true);
    const QString missing = _cups.missingSetup();
    // A failure in initTestCase makes Qt Test leave out the test functions, so a machine without
    // the setup gets this one message instead of a failure per test.
    if (!missing.isEmpty()) QFAIL(qPrintable(missing));
}

void TestPrintingFlow::batchWithOneFailedDownloadPrintsTheOthers() {
    Rig rig;
    const QList<Report> batch = rig.listReports(3);
    // Only the second report's path is overridden; the first and third are served as usual.
    rig.server.setOverride(QStringLiteral("/reports/%1.pdf").arg(*batch[1].id),
                           {404, R"({"error":"gone"})"});
    const QString queue = _cups.testPrinter();
    const int before = _cups.newestJob(queue);
    ConsoleCapture console;

    const auto run = runTask(rig.service()->printReports(batch));
    QVERIFY(rig.finish(run));
    // A failed download is a matter of its own row: the batch as a whole ends without a failure,
    // and the outcome shows in the marks.
    QVERIFY2(!run->failure, qPrintable(run->failure.value_or(QString())));

    QCOMPARE(rig.marks(), (QList<std::optional<bool>>{true, false, true}));
    QVERIFY(
        console.lines().contains(QStringLiteral("print error! Request FAILED status code -> 404")));
    QCOMPARE(rig.scope().read(isPrintingBoolProvider), false);
    QCOMPARE(rig.scope().read(showAnimationProvider), false);

    if (!printingThroughCups()) {
        // Qt's print support sends its own rendering: exactly two jobs, the first and the third.
        const QList<CupsJob> jobs = _cups.jobs(queue, before);
        QCOMPARE(jobs.size(), 2);
        for (const CupsJob& job : jobs) QCOMPARE(job.title, QStringLiteral("Document"));
        return;
    }
    // Exactly the first and the third reached the printer, each as the server rendered it.
    int matched[3] = {0, 0, 0};
    for (const CupsJob& job : _cups.jobs(queue, before)) {
        const QByteArray kept = CupsFixture::keptDocument(job.id);
        for (int i = 0; i < 3; ++i) {
            // Jobs are told apart by their bytes, as they share the title "Document". An empty
            // document must not count: it would equal an empty answer for the second report, which
            // was refused with 404 and has no PDF.
            if (!kept.isEmpty() && kept == rig.server.lastPdf(*batch[i].id)) {
                ++matched[i];
                QCOMPARE(job.state, int(IPP_JSTATE_COMPLETED));
            }
        }
    }
    QCOMPARE(matched[0], 1);
    QCOMPARE(matched[1], 0);
    QCOMPARE(matched[2], 1);

    const QList<LogEntry> logs = rig.logs();
    // One entry has to hold the id, the status and the car number together, so that the log alone
    // tells which row failed and why.
    const auto failed = std::find_if(logs.cbegin(), logs.cend(), [&](const LogEntry& e) {
        return e.level == LogLevel::error && e.message.contains(*batch[1].id) &&
               e.message.contains(QLatin1String("404")) && e.message.contains(*batch[1].carNumber);
    });
    QVERIFY2(failed != logs.cend(), qPrintable(levels(logs)));
}

// While one report prints, the next is already in the printer's queue, so the printer never waits
// for the agent between two; one report at a time is ahead, never the whole batch, and the
// queue prints them in the batch's order.
void TestPrintingFlow::nextReportWaitsInTheQueueWhileOnePrints() {
    SKIP_UNLESS_PRINTING_THROUGH_CUPS();
    Rig rig;
    const QList<Report> batch = rig.listReports(3);
    std::shared_ptr<TaskRun<void>> run;
    const QString queue = rig.printOnStoppedQueue(batch, run);
    QVERIFY(!queue.isEmpty());
    // The batch has three reports, so two jobs mean the one at the printer and the one behind it.
    QTRY_COMPARE(rig.cupsSetup.jobs(queue).size(), 2);
    // QTRY_COMPARE passes as soon as the second job appears. The pause gives a third one time to
    // turn up, and without it the next check would prove little.
    QTest::qWait(300);
    QCOMPARE(rig.cupsSetup.jobs(queue).size(), 2);
    // The third report has not even been downloaded: the agent holds back the request as well as
    // the job.
    QCOMPARE(rig.pdfRequests().size(), 2);
    // A job handed to the queue is not yet a printed report, so the marks stay open until the jobs
    // end.
    QCOMPARE(rig.marks(), (QList<std::optional<bool>>{std::nullopt, std::nullopt, std::nullopt}));

    QCOMPARE(rig.cupsSetup.enableQueue(queue), QString());
    QVERIFY(rig.finish(run));
    QCOMPARE(rig.marks(), (QList<std::optional<bool>>{true, true, true}));
    QCOMPARE(rig.scope().read(isPrintingBoolProvider), false);
    QCOMPARE(rig.scope().read(showAnimationProvider), false);
    const QList<CupsJob> jobs = rig.cupsSetup.jobs(queue);  // by job id: in the order handed over
    QCOMPARE(jobs.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(jobs[i].state, int(IPP_JSTATE_COMPLETED));
        // Comparing by index checks the order too: job i must hold the PDF of report i.
        QCOMPARE(CupsFixture::keptDocument(jobs[i].id), rig.server.lastPdf(*batch[i].id));
    }
}

// The user signs out while the first report's job waits at the printer and the next one waits
// behind it: the first is under way and is left to print, the next is taken back.
void TestPrintingFlow::logoutTakesBackTheReportWaitingBehind() {
    SKIP_UNLESS_PRINTING_THROUGH_CUPS();
    Rig rig;
    const QList<Report> batch = rig.listReports(2);
    std::shared_ptr<TaskRun<void>> run;
    const QString queue = rig.printOnStoppedQueue(batch, run);
    QVERIFY(!queue.isEmpty());
    QTRY_COMPARE(rig.cupsSetup.jobs(queue).size(), 2);

    await(rig.scope().read(authServiceProvider)->logOut());
    // value(1) gives a default job when the list is shorter, so a missing job fails the comparison
    // instead of reading past the end. Canceled jobs stay in the listing, which is how the state
    // can be read here.
    QTRY_COMPARE_WITH_TIMEOUT(rig.cupsSetup.jobs(queue).value(1).state, int(IPP_JSTATE_CANCELED),
                              10000);
    // Checked after the second job is seen as canceled, when the sign-out has taken effect.
    // Earlier, a pending first job would say nothing.
    QCOMPARE(rig.cupsSetup.jobs(queue).value(0).state, int(IPP_JSTATE_PENDING));
    QCOMPARE(rig.cupsSetup.enableQueue(queue), QString());
    QTRY_COMPARE_WITH_TIMEOUT(rig.cupsSetup.jobs(queue).value(0).state,
                              int(IPP_JSTATE_COMPLETED), 20000);
    QVERIFY(rig.finish(run));
    QCOMPARE(rig.cupsSetup.jobs(queue).size(), 2);
    // Signing out empties the report list, so there are no marks to check and the job states have
    // to tell the outcome.
    QVERIFY(rig.scope().read(reportListProvider).isEmpty());
}

void TestPrintingFlow::printsLandscapeOrPortraitUnchanged_data() {
    QTest::addColumn<int>("typeIndex");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("orientation");
    QTest::newRow("horizontal") << 0 << kDefaultQuery << "landscape";
    QTest::newRow("vertical") << 1 << "top=5&bottom=0&left=10&right=7&scale=1.0&type=formal"
                              << "portrait";
    // The query and the sheet follow different rules: any index but 0 tested here asks for
    // "formal", but only index 1 turns the sheet upright. Index 2 therefore gives "formal" on a
    // landscape sheet.
    QTest::newRow("unknown type") << 2 << "top=5&bottom=0&left=10&right=7&scale=1.0&type=formal"
                                  << "landscape";
}

void TestPrintingFlow::printsLandscapeOrPortraitUnchanged() {
    QFETCH(int, typeIndex);
    QFETCH(QString, query);
    QFETCH(QString, orientation);
    Rig rig;
    const QList<Report> batch = rig.listReports(1);
    rig.scope().set(savedReportTypeIndexProvider, typeIndex);
    const QString queue = _cups.testPrinter();
    const int before = _cups.newestJob(queue);

    const auto run = runTask(rig.service()->printReports(batch));
    QVERIFY(rig.finish(run));
    QCOMPARE(rig.marks(), (QList<std::optional<bool>>{true}));
    // Before the download, the download, the PDF at hand, the animation on, the job's end.
    QCOMPARE(levels(rig.logs()), QStringLiteral("info info info info info"));
    QVERIFY(rig.logs().last().message.contains(_cups.testPrinter()));

    QCOMPARE(rig.pdfRequests().size(), 1);
    const RecordedRequest request = rig.pdfRequests().first();
    QCOMPARE(request.path, QStringLiteral("/reports/%1.pdf").arg(*batch[0].id));
    // Compared in encoded form, as the query goes over the wire, so that a change in the escaping
    // would show.
    QCOMPARE(request.url.query(QUrl::FullyEncoded), query);
    QCOMPARE(request.header("Authorization"), "Bearer " + kToken.toUtf8());

    const QByteArray served = rig.server.lastPdf(*batch[0].id);
    QVERIFY(!served.isEmpty());
    const auto jobs = _cups.jobs(queue, before);
    if (!printingThroughCups()) {
        // Qt's print support sends its own rendering, on a sheet that lies or stands.
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.first().title, QStringLiteral("Document"));
        const QSizeF sheet = firstPageSize(CupsFixture::keptDocument(jobs.first().id));
        // One comparison serves both directions: wider than high must be true for landscape and
        // false for portrait.
        QCOMPARE(sheet.width() > sheet.height(), orientation == QLatin1String("landscape"));
        // A4 is 210 by 297 mm, that is 595.28 by 841.89 points, so the sides round to 595 and 842.
        // Taking the longer and the shorter side makes the check independent of the orientation.
        QCOMPARE(qRound(std::max(sheet.width(), sheet.height())), 842);
        QCOMPARE(qRound(std::min(sheet.width(), sheet.height())), 595);
        return;
    }
    const auto ours = std::find_if(jobs.cbegin(), jobs.cend(), [&](const CupsJob& job) {
        return CupsFixture::keptDocument(job.id) == served;
    });
    QVERIFY2(ours != jobs.cend(), "CUPS kept no job with the served PDF byte for byte");
    QCOMPARE(ours->title, QStringLiteral("Document"));
    const QMap<QString, QString> attributes = _cups.jobAttributes(ours->id);
    QCOMPARE(attributes.value(QStringLiteral("orientation-requested")), orientation);
    QVERIFY2(attributes.value(QStringLiteral("media")).contains(QLatin1String("iso_a4")),
             qPrintable(attributes.value(QStringLiteral("media"))));
}

// The rows show how the scale field becomes a factor: percent divided by 100, with at least one
// decimal, so 85 gives 0.85, 120 gives 1.2 and 0 gives 0.0.
void TestPrintingFlow::buildsTheQuery_data() {
    QTest::addColumn<QString>("urlSuffix");
    QTest::addColumn<QString>("top");
    QTest::addColumn<QString>("scale");
    QTest::addColumn<int>("typeIndex");
    QTest::addColumn<QString>("query");
    const QString rest = QStringLiteral("top=5&bottom=0&left=10&right=7&scale=%1&type=digitacho");
    QTest::newRow("100") << ""
                         << "5"
                         << "100" << 0 << rest.arg("1.0");
    QTest::newRow("85") << ""
                        << "5"
                        << "85" << 0 << rest.arg("0.85");
    QTest::newRow("120") << ""
                         << "5"
                         << "120" << 0 << rest.arg("1.2");
    QTest::newRow("5") << ""
                       << "5"
                       << "5" << 0 << rest.arg("0.05");
    QTest::newRow("0") << ""
                       << "5"
                       << "0" << 0 << rest.arg("0.0");
    // Spaces around the number are dropped and a sign is taken as it is: " -50 " gives -0.5.
    QTest::newRow("signed, spaced") << ""
                                    << "5"
                                    << " -50 " << 0 << rest.arg("-0.5");
    QTest::newRow("other type") << ""
                                << "5"
                                << "100" << 7
                                << "top=5&bottom=0&left=10&right=7&scale=1.0&type=formal";
    // Text typed into a margin stays that margin's value. The & = and # are escaped as %26, %3D
    // and %23, so they can neither add a second type nor cut the query off.
    QTest::newRow("delimiters in a margin")
        << ""
        << "5&type=formal#"
        << "100" << 0
        << "top=5%26type%3Dformal%23&bottom=0&left=10&right=7&scale=1.0&type=digitacho";
    // The parameters are joined with a "?" even when the address already has one. The URL's query
    // starts at the first "?", so it reads "copy=2?top=5&..." with the second mark as plain text.
    QTest::newRow("address with a query") << "?copy=2"
                                          << "5"
                                          << "100" << 0 << "copy=2?" + rest.arg("1.0");
}

void TestPrintingFlow::buildsTheQuery() {
    QFETCH(QString, urlSuffix);
    QFETCH(QString, top);
    QFETCH(QString, scale);
    QFETCH(int, typeIndex);
    QFETCH(QString, query);
    // With printing switched off the PDF is still requested, which is all this test needs, and no
    // job reaches the queue.
    Rig rig("false");
    Report report = rig.listReports(1).first();
    // Changes this copy and not the listed report. printReport has to take the address from the
    // report it is handed for the suffix to show up in the request.
    report.url = *report.url + urlSuffix;
    rig.scope().read(topMarginControllerProvider)->setText(top);
    rig.scope().read(scaleControllerProvider)->setText(scale);
    rig.scope().set(savedReportTypeIndexProvider, typeIndex);

    const auto run = runTask(rig.service()->printReport(report));
    QVERIFY(rig.finish(run));

    QCOMPARE(rig.pdfRequests().size(), 1);
    QCOMPARE(rig.pdfRequests().first().url.query(QUrl::FullyEncoded), query);
}

void TestPrintingFlow::printingSwitchedOffOnlyShowsTheAnimation_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("False") << QByteArray("False");
    QTest::newRow("FALSE") << QByteArray("FALSE");
    QTest::newRow("false") << QByteArray("false");
}

void TestPrintingFlow::printingSwitchedOffOnlyShowsTheAnimation() {
    QFETCH(QByteArray, value);
    Rig rig(value);
    const QList<Report> batch = rig.listReports(1);
    const int before = _cups.newestJob(_cups.testPrinter());

    const auto run = runTask(rig.service()->printReports(batch));
    QTRY_VERIFY(rig.scope().read(showAnimationProvider));
    QVERIFY(rig.scope().read(isPrintingBoolProvider));
    rig.app->time.advance(999ms);
    // Gives the event loop real time to act on the clock's step. Without it the next checks would
    // pass simply because nothing had run yet. One more virtual millisecond then completes the
    // animation's second.
    QTest::qWait(20);
    QVERIFY(rig.scope().read(showAnimationProvider));
    QVERIFY(!run->done);
    rig.app->time.advance(1ms);
    QTRY_VERIFY(run->done);

    QCOMPARE(rig.scope().read(showAnimationProvider), false);
    QCOMPARE(rig.scope().read(isPrintingBoolProvider), false);
    // With printing switched off the row still counts as printed once its PDF is there, although
    // the printing service was not called.
    QCOMPARE(rig.marks(), (QList<std::optional<bool>>{true}));
    QCOMPARE(rig.pdfRequests().size(), 1);
    QCOMPARE(rig.cups.calls, 0);
    QCOMPARE(_cups.newestJob(_cups.testPrinter()), before);
}

void TestPrintingFlow::printingSwitchMissingFails() {
    Rig rig(QByteArray{});
    const QList<Report> batch = rig.listReports(1);

    const auto run = runTask(rig.service()->printReports(batch));
    QVERIFY(rig.finish(run));

    // A missing switch is neither on nor off: the row fails, nothing is handed to the printing
    // service and no animation stays on.
    QCOMPARE(rig.marks(), (QList<std::optional<bool>>{false}));
    QCOMPARE(rig.cups.calls, 0);
    QCOMPARE(rig.scope().read(showAnimationProvider), false);
    QVERIFY(rig.logs().last().level == LogLevel::error);
    QVERIFY2(rig.logs().last().message.contains(QLatin1String("DO_PRINTING")),
             qPrintable(rig.logs().last().message));
}

void TestPrintingFlow::stoppedQueueGivesUpAfterTwentySeconds() {
    SKIP_UNLESS_PRINTING_THROUGH_CUPS();
    Rig rig;
    const QList<Report> batch = rig.listReports(1);
    std::shared_ptr<TaskRun<void>> run;
    const QString queue = rig.printOnStoppedQueue(batch, run);
    QVERIFY(!queue.isEmpty());  // the job waits in the stopped queue
    // One millisecond short of the limit of 20 virtual seconds. The animation is still on, which
    // shows that the agent is still waiting for the job.
    rig.app->time.advance(19999ms);
    QTest::qWait(20);
    QVERIFY(rig.scope().read(showAnimationProvider));
    rig.app->time.advance(1ms);
    // The limit itself, the step after it and the failed report each leave an entry. Waiting for
    // all three makes sure that the agent has dealt with the limit before the clock moves again.
    QTRY_COMPARE(levels(rig.logs().mid(rig.logs().size() - 3)), QStringLiteral("error info error"));
    QVERIFY(!run->done);  // the animation still holds for its second
    // The animation's second counts from the moment the agent gave up, so the run ends at 21
    // virtual seconds, not at 20.
    rig.app->time.advance(1s);
    QTRY_VERIFY(run->done);

    QCOMPARE(rig.marks(), (QList<std::optional<bool>>{false}));
    QCOMPARE(rig.scope().read(showAnimationProvider), false);
    QCOMPARE(rig.scope().read(isPrintingBoolProvider), false);
    const QList<LogEntry> tail = rig.logs().mid(rig.logs().size() - 3);
    QCOMPARE(levels(tail), QStringLiteral("error info error"));
    QVERIFY2(tail[0].message.contains(queue) && tail[0].message.contains(QLatin1String("20")),
             qPrintable(tail[0].message));
    QVERIFY2(tail[2].message.contains(*batch[0].id) && tail[2].message.contains(queue),
             qPrintable(tail[2].message));
}

void TestPrintingFlow::jobEndingAfterTheLimit_data() {
    QTest::addColumn<bool>("canceled");

    QTest::newRow("completed: printed late") << false;
    QTest::newRow("canceled: still not printed") << true;
}

void TestPrintingFlow::jobEndingAfterTheLimit() {
    QFETCH(bool, canceled);
    SKIP_UNLESS_PRINTING_THROUGH_CUPS();

    Rig rig;
    const QList<Report> batch = rig.listReports(1);
    std::shared_ptr<TaskRun<void>> run;
    const QString queue = rig.printOnStoppedQueue(batch, run);
    QVERIFY(!queue.isEmpty());
    rig.app->time.advance(20s);
    QTRY_COMPARE(levels(rig.logs().mid(rig.logs().size() - 3)), QStringLiteral("error info error"));
    rig.app->time.advance(1s);
    QTRY_VERIFY(run->done);
    QCOMPARE(rig.marks(), (QList<std::optional<bool>>{false}));
    // Marks where the log stood when the batch ended, so that entries written afterwards can be
    // looked at alone.
    const qsizetype logsAtTheLimit = rig.logs().size();
    QTest::qWait(300);  // the job is still followed, and nothing changes while it waits
    QCOMPARE(rig.marks(), (QList<std::optional<bool>>{false}));
    // The batch is over, but the call to the printing service is not: it still follows the job,
    // and this is what allows a late correction.
    QCOMPARE(*rig.cups.busy, 1);

    const int jobId = rig.cupsSetup.jobs(queue).value(0).id;
    if (canceled) {
        QCOMPARE(CupsFixture::cancelJob(jobId), QString());
    } else {
        // The printer runs again: the page comes out, and the row says so.
        QCOMPARE(rig.cupsSetup.enableQueue(queue), QString());
    }
    // The count falls to 0 when the service's call for this job ends, whichever way the job went.
    QTRY_COMPARE_WITH_TIMEOUT(*rig.cups.busy, 0, 20000);
    QTest::qWait(50);  // the follower's answer arrives from the event loop
    QCOMPARE(rig.cupsSetup.jobs(queue).value(0).state,
             int(canceled ? IPP_JSTATE_CANCELED : IPP_JSTATE_COMPLETED));
    // The mark was false at the limit. A completed job turns it to true, and a canceled one leaves
    // it as it was.
    QCOMPARE(rig.marks(), (QList<std::optional<bool>>{!canceled}));
    const QList<LogEntry> late = rig.logs().mid(logsAtTheLimit);
    if (canceled) {
        // The report was already logged as failed at the limit, so a cancellation adds nothing
        // new.
        QCOMPARE(late.size(), qsizetype(0));
        return;
    }
    QCOMPARE(levels(late), QStringLiteral("info"));
    QVERIFY2(late[0].message.contains(QLatin1String("printed late")) &&
                 late[0].message.contains(*batch[0].id) && late[0].message.contains(queue),
             qPrintable(late[0].message));
}

void TestPrintingFlow::vanishedPrinterFailsNamingIt() {
    Rig rig;
    // A unique name, so that no queue of an earlier run can answer to it.
    const QString gone = CupsFixture::uniqueJobName(QStringLiteral("varo-removed"));
    rig.scope().set(selectedPrinterUrlProvider, gone);
    const QList<Report> batch = rig.listReports(1);

    const auto run = runTask(rig.service()->printReports(batch));
    QVERIFY(rig.finish(run));

    QCOMPARE(rig.marks(), (QList<std::optional<bool>>{false}));
    // The print was tried once and not repeated after the failure.
    QCOMPARE(rig.cups.calls, 1);
    QCOMPARE(rig.scope().read(isPrintingBoolProvider), false);
    const LogEntry last = rig.logs().last();
    QVERIFY(last.level == LogLevel::error);
    QVERIFY2(last.message.contains(gone) && last.message.contains(*batch[0].id),
             qPrintable(last.message));
}

void TestPrintingFlow::marginsChangedDuringABatchWaitForTheNextPrint() {
    Rig rig("false");
    const QList<Report> batch = rig.listReports(3);
    // The first download stays open until its time runs out. This leaves a moment in which the
    // batch is under way while the second and third reports have not been requested.
    rig.server.setOverride(QStringLiteral("/reports/%1.pdf").arg(*batch[0].id), heldAnswer());
    ConsoleCapture console;

    const auto run = runTask(rig.service()->printReports(batch));
    QTRY_COMPARE(rig.pdfRequests().size(), 1);
    // Changed only after the first request has reached the server, so the batch has surely begun
    // with the old values.
    rig.scope().read(topMarginControllerProvider)->setText(QStringLiteral("9"));
    rig.scope().read(scaleControllerProvider)->setText(QStringLiteral("50"));
    rig.scope().set(savedReportTypeIndexProvider, 1);
    // A download may take 60 virtual seconds. Just short of that the second report is still not
    // requested, so the batch is really waiting on the first.
    rig.app->time.advance(59999ms);
    QTest::qWait(20);
    QCOMPARE(rig.pdfRequests().size(), 1);
    rig.app->time.advance(1ms);  // the held download runs out of time
    QVERIFY(rig.finish(run));

    QCOMPARE(rig.marks(), (QList<std::optional<bool>>{false, true, true}));
    const QStringList expectedLines{
        QStringLiteral("Get PDF from repo failed returning null"),
        QStringLiteral("print error! Request FAILED status code -> null")};
    QCOMPARE(console.lines().mid(0, 2), expectedLines);
    const QList<RecordedRequest> requests = rig.pdfRequests();
    QCOMPARE(requests.size(), 3);
    // The second and third requests went out after the fields had changed, and still carry the
    // values from the start of the batch.
    for (const RecordedRequest& request : requests)
        QCOMPARE(request.url.query(QUrl::FullyEncoded), kDefaultQuery);

    // A row printed afterwards takes the new values, and its failure leaves the mark alone.
    const auto again = runTask(rig.service()->printReport(batch[0]));
    QTRY_COMPARE(rig.pdfRequests().size(), 4);  // held again: the override stays
    rig.app->time.advance(60s);
    QTRY_VERIFY(again->done);
    // Each changed field shows: the margin 9, the scale 50 as 0.5 and type index 1 as "formal".
    // The untouched margins keep their values.
    QCOMPARE(rig.pdfRequests().last().url.query(QUrl::FullyEncoded),
             QStringLiteral("top=9&bottom=0&left=10&right=7&scale=0.5&type=formal"));
    QCOMPARE(rig.marks(), (QList<std::optional<bool>>{false, true, true}));
    QCOMPARE(console.lines().last(), QStringLiteral("PDF error! PDF request failed -> null"));
}

// Somebody saves another report type and printer in the settings dialog while a batch of three is
// on its way: the whole batch keeps what it began with, its query, its orientation and its
// printer; nothing of it goes to the other printer or comes out on the other side of the sheet.
void TestPrintingFlow::typeAndPrinterSavedDuringABatchWaitForTheNextBatch() {
    Rig rig;
    const QList<Report> batch = rig.listReports(3);
    const QString first = _cups.testPrinter();
    const QString other = CupsFixture::uniqueJobName(QStringLiteral("varo-other"));
    QCOMPARE(_cups.addQueue(other), QString());
    const int firstBefore = _cups.newestJob(first);
    // Delays the first answer without replacing it by an error, so all three reports still print.
    // The delay leaves time to change the settings while the batch is on its way.
    ServerOverride slow;
    slow.status = 0;
    slow.delay = 400ms;
    rig.server.setOverride(QStringLiteral("/reports/%1.pdf").arg(*batch[0].id), slow);

    const auto run = runTask(rig.service()->printReports(batch));
    QTRY_COMPARE(rig.pdfRequests().size(), 1);
    // What the dialog's save leaves in the cells: the type in force and the printer chosen.
    rig.scope().set(savedReportTypeIndexProvider, 1);
    rig.scope().set(selectedPrinterUrlProvider, other);
    QVERIFY(rig.finish(run));

    QCOMPARE(rig.marks(), (QList<std::optional<bool>>{true, true, true}));
    for (const RecordedRequest& request : rig.pdfRequests())
        QCOMPARE(request.url.query(QUrl::FullyEncoded), kDefaultQuery);
    // The other queue really exists, so a job sent there by mistake would have arrived and been
    // counted.
    QCOMPARE(_cups.jobs(other).size(), 0);
    const QList<CupsJob> jobs = _cups.jobs(first, firstBefore);
    QCOMPARE(jobs.size(), 3);
    for (const CupsJob& job : jobs) {
        if (printingThroughCups()) {
            QCOMPARE(_cups.jobAttributes(job.id).value(QStringLiteral("orientation-requested")),
                     QStringLiteral("landscape"));
        } else {
            const QSizeF sheet = firstPageSize(CupsFixture::keptDocument(job.id));
            QVERIFY2(sheet.width() > sheet.height(), "a page of the batch came out upright");
        }
    }
}

void TestPrintingFlow::unusableScaleMarksTheWholeBatch() {
    Rig rig;
    const QList<Report> batch = rig.listReports(2);
    // The middle character is the letter O, not a zero, so the text is not a number.
    rig.scope().read(scaleControllerProvider)->setText(QStringLiteral("1O0"));

    const auto run = runTask(rig.service()->printReports(batch));
    QVERIFY(rig.finish(run));

    // Unlike a failed download, an unusable scale fails the task itself, and its message quotes
    // the text that was typed. It is found before the first request, so nothing is downloaded.
    QVERIFY2(run->failure && run->failure->contains(QLatin1String("1O0")),
             qPrintable(run->failure.value_or(QStringLiteral("no failure"))));
    QCOMPARE(rig.marks(), (QList<std::optional<bool>>{false, false}));
    QCOMPARE(rig.pdfRequests().size(), 0);
    QCOMPARE(rig.scope().read(isPrintingBoolProvider), false);
    const QList<LogEntry> logs = rig.logs();
    // One error for each report, in the batch's order, so that every row marked as failed can be
    // found in the log.
    QCOMPARE(levels(logs), QStringLiteral("error error"));
    for (int i = 0; i < 2; ++i)
        QVERIFY2(logs[i].message.contains(*batch[i].id), qPrintable(logs[i].message));
}

void TestPrintingFlow::listsPrintersAndChoosesTheFirst() {
    Rig rig;
    // Rig has already chosen the test queue. The choice is cleared before the first listing,
    // because the provider fills in the first printer when there is none.
    rig.scope().set(selectedPrinterUrlProvider, QString());
    CupsFixture cups;

    const auto listed = [&rig] {
        return rig.scope().read(printersProvider);
    };
    QTRY_VERIFY_WITH_TIMEOUT(!listed().isLoading(), 20000);
    QVERIFY2(listed().hasValue(), qPrintable(listed().hasError() ? listed().error() : QString()));
    QVERIFY(!listed().value().isEmpty());
    QCOMPARE(rig.scope().read(selectedPrinterUrlProvider), listed().value().first().id);
    const auto ids = [&listed] {
        QStringList names;
        // Kept in a local so that the list lives as long as the loop: before C++23 a range-for
        // over listed().value() does not keep the temporary from listed() alive.
        const state::AsyncValue<QList<PrinterInfo>> value = listed();
        for (const PrinterInfo& printer : value.value()) names.append(printer.id);
        return names;
    };
    QVERIFY(ids().contains(_cups.testPrinter()));

    // Another queue appears; choosing a printer that no longer exists lists again and keeps it.
    const QString second = CupsFixture::uniqueJobName(QStringLiteral("varo-second"));
    QCOMPARE(cups.addQueue(second), QString());
    const QString gone = CupsFixture::uniqueJobName(QStringLiteral("varo-removed"));
    rig.scope().set(selectedPrinterUrlProvider, gone);
    // The new queue can appear only through a fresh listing, set off by the choice of an unknown
    // printer. hasValue comes first because a listing under way may have no list to look into.
    QTRY_VERIFY_WITH_TIMEOUT(listed().hasValue() && ids().contains(second), 20000);
    QVERIFY(ids().contains(_cups.testPrinter()));
    // An empty choice is filled with the first printer, but a name that is not listed is left
    // alone.
    QCOMPARE(rig.scope().read(selectedPrinterUrlProvider), gone);
}

void TestPrintingFlow::noPrinterLeavesTheChoiceEmpty() {
    // Declared before the app, which gets a plain pointer to it, and so destroyed after it.
    NoPrinters none;
    TestApp app;
    app.services.printing = &none;

    QTRY_VERIFY(app.scope->read(printersProvider).hasValue());
    QVERIFY(app.scope->read(printersProvider).value().isEmpty());
    // An empty list is a normal answer: the provider has a value, and the choice stays empty
    // instead of taking a first printer that does not exist.
    QCOMPARE(app.scope->read(selectedPrinterUrlProvider), QString());
}

QTEST_MAIN(TestPrintingFlow)
#include "tst_printing_flow.moc"
