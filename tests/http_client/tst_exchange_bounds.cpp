// What the server's exchanges may cost at most: a list request that meets a silent server ends
// well inside the minute and lets go of its connection, so later PDF downloads to the same host
// do not queue behind it; an answer over its size is refused, not read; the list's console line
// stays short however long the list is. All on the virtual clock.

#include <QStandardPaths>
#include <QTest>

#include "../home/home_fixture.h"
#include "core/console.h"
#include "features/home/data/home_page_repository.h"
#include "features/home/data/report_pdf_source.h"
#include "listed_report.h"
#include "report_server.h"
#include "server/http_client.h"
#include "task_run.h"
#include "test_app.h"

using namespace std::chrono_literals;

namespace {

const QString kToken = QStringLiteral("tok-bounds");
const QString kWindow = QStringLiteral("2026-12-15T08:00:00.000");


}  // namespace

class TestExchangeBounds : public QObject {
    Q_OBJECT

    ReportServer server;
    std::unique_ptr<TestApp> app;
    std::unique_ptr<home_test::ErrorReports> errors;

    std::shared_ptr<HomePageRepository> repository() {
        return app->scope->read(homePageRepositoryProvider);
    }
    // A report's PDF as the print flow asks for it, with a fresh installation's settings.
    QCoro::Task<std::optional<HttpResponse>> pdfOf(const Report& report) {
        return app->scope->read(reportPdfSourceProvider)->fetch(report, PrintSettings());
    }

private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(server.listen() != 0);
        server.addAccount(QStringLiteral("c1"), QStringLiteral("u1"), QStringLiteral("pw"), kToken);
    }

    void init() {
        server.clearOverrides();
        server.clearRequests();
        server.clearReports();
        app = std::make_unique<TestApp>(TestEnv().baseUrl(server.baseUrl()));
        await(TokenHelper(app->settings.get(), app->secrets.get()).save(kToken));
        errors = std::make_unique<home_test::ErrorReports>();
    }

    void cleanup() {
        errors.reset();
        app.reset();
    }

    // Qt keeps six connections to a host; a list request per minute that the server never
    // answers would hold them all by the sixth minute, and the PDFs would wait behind them.
    void silentListServerDoesNotStarvePdfs() {
        server.setOverride(QStringLiteral("/auth/latest-services"), heldAnswer());
        const Report report =
            listedReport(server, hourLongService(QStringLiteral("品川 1"), QStringLiteral("Sato")));
        QList<std::shared_ptr<TaskRun<QList<Report>>>> fetches;
        for (int minute = 0; minute < 8; ++minute) {
            fetches << runTask(repository()->fetchReports(kWindow));
            QTRY_COMPARE(server.requests().size(), minute + 1);
            app->time.advance(60s);
        }
        // Each ended well inside its minute, with nothing, as a failed exchange does.
        for (const auto& fetch : fetches) {
            QTRY_VERIFY(fetch->done);
            QVERIFY(fetch->value && fetch->value->isEmpty());
        }
        QVERIFY(errors->settled().filter(QStringLiteral("within 20 seconds")).size() == 8);

        // A download now goes straight through, without the clock moving on.
        const auto pdf = runTask(pdfOf(report));
        QTRY_VERIFY(pdf->done);
        QVERIFY(pdf->value && *pdf->value);
        QCOMPARE((*pdf->value)->statusCode, 200);
    }

    void listRequestEndsAtItsLimit() {
        server.setOverride(QStringLiteral("/auth/latest-services"), heldAnswer());
        ConsoleCapture console;
        const auto fetch = runTask(repository()->fetchReports(kWindow));
        QTRY_COMPARE(server.requests().size(), 1);
        app->time.advance(HomePageRepository::kListTimeLimit - 1s);
        QTest::qWait(50);
        QVERIFY(!fetch->done);
        app->time.advance(1s);
        QTRY_VERIFY(fetch->done);
        QVERIFY(fetch->value && fetch->value->isEmpty());
        QVERIFY(console.lines().contains(
            QStringLiteral("Fetching reports from repo failed returning empty []")));
        const QStringList reported = errors->settled();
        QCOMPARE(reported.size(), 1);
        QVERIFY2(
            reported.first().startsWith(QStringLiteral("No answer from %1/auth/latest-services")
                                            .arg(server.baseUrl().toString())),
            qPrintable(reported.first()));
    }

    // An answer over its bound is a failure the caller meets as any other: nothing of it is
    // read on, and the exchange after it is answered as always.
    void oversizedAnswerIsRefused_data() {
        QTest::addColumn<bool>("list");
        QTest::addColumn<qint64>("limit");
        QTest::newRow("report list") << true << HomePageRepository::kListBodyLimit;
        QTest::newRow("report PDF") << false << HttpClient::kBodyLimit;
    }

    void oversizedAnswerIsRefused() {
        QFETCH(bool, list);
        QFETCH(qint64, limit);
        const Report report =
            listedReport(server, hourLongService(QStringLiteral("品川 2"), QStringLiteral("Ito")));
        const QString path = list ? QStringLiteral("/auth/latest-services")
                                  : QStringLiteral("/reports/%1.pdf").arg(*report.id);
        // Made of valid records, so that only its size can be what is refused.
        QByteArray body = list ? QByteArray("[") : QByteArray("%PDF-1.4\n");
        while (body.size() <= limit) body += list ? QByteArray("{},") : QByteArray(4096, ' ');
        ServerOverride huge{200, body,
                            list ? QByteArray("application/json") : QByteArray("application/pdf")};
        huge.times = 1;
        server.setOverride(path, huge);
        ConsoleCapture console;

        if (list) {
            QVERIFY(await(repository()->fetchReports(kWindow)).isEmpty());
            QVERIFY(console.lines().contains(
                QStringLiteral("Fetching reports from repo failed returning empty []")));
        } else {
            QVERIFY(!await(pdfOf(report)));
            QVERIFY(console.lines().contains(
                QStringLiteral("Get PDF from repo failed returning null")));
        }
        const QStringList reported = errors->settled();
        QCOMPARE(reported.size(), 1);
        QVERIFY2(reported.first().contains(QStringLiteral("larger than %1 bytes").arg(limit)),
                 qPrintable(reported.first()));

        if (list) {
            QCOMPARE(await(repository()->fetchReports(kWindow)).size(), 1);
        } else {
            const std::optional<HttpResponse> again =
                await(pdfOf(report));
            QVERIFY(again);
            QCOMPARE(again->statusCode, 200);
        }
    }

    // Every minute the list's line goes to the console: its start says enough.
    void listConsoleLineIsBounded() {
        for (int i = 0; i < 40; ++i)
            server.addReport(hourLongService(QStringLiteral("品川 %1").arg(i),
                                             QStringLiteral("Driver %1").arg(i)));
        ConsoleCapture console;
        QCOMPARE(await(repository()->fetchReports(kWindow)).size(), 40);
        const QStringList lines =
            console.lines().filter(QRegularExpression(QStringLiteral("^200! ")));
        QCOMPARE(lines.size(), 1);
        const QString& line = lines.first();
        QCOMPARE(line.size(), qsizetype(5 + HomePageRepository::kConsoleBodyChars +
                                        QStringLiteral("… (truncated)").size()));
        QVERIFY(line.startsWith(QStringLiteral("200! [{")));
        QVERIFY(line.endsWith(QStringLiteral("… (truncated)")));

        // A short list is written whole, as always.
        server.clearReports();
        server.addReport(hourLongService(QStringLiteral("品川 x"), QStringLiteral("Kato")));
        console.clear();
        QCOMPARE(await(repository()->fetchReports(kWindow)).size(), 1);
        const QStringList shortLines =
            console.lines().filter(QRegularExpression(QStringLiteral("^200! ")));
        QCOMPARE(shortLines.size(), 1);
        QVERIFY(shortLines.first().endsWith(QStringLiteral("}]")));
    }
};

QTEST_MAIN(TestExchangeBounds)
#include "tst_exchange_bounds.moc"
