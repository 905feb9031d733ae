// Soak: thirty virtual days of check cycles, minute by minute, with about a hundred finished
// reports a day from the stand-in server in this process; resident memory at the end of day 1
// and of day 30. Printing goes to a fast double here: real CUPS would take hours.

#include <malloc.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench_rig.h"
#include "features/home/application/home_page_service.h"
#include "features/home/domain/received_report_ids.h"
#include "features/home/presentation/home_page_state.h"
#include "platform/log_store.h"
#include "manual_time_source.h"
#include "platform/printing_service.h"
#include "state/scope.h"

using namespace std::chrono_literals;

namespace {

constexpr qint64 kSecondsBetweenReports = 864;  // 100 a day
// The stand-in server keeps every report and its last PDF; reusing a pool of ids keeps its own
// memory flat. The agent knows an id for 30 days after taking it, so the pool holds more than
// 30 days of reports and no id comes round again within a 30-day run.
constexpr int kIdPool = 3200;

class InstantPrinter final : public PrintingService {
public:
    int jobs = 0;
    QCoro::Task<QList<PrinterInfo>> listPrinters() override {
        co_return QList<PrinterInfo>{{QStringLiteral("soak"), QStringLiteral("soak")}};
    }
    QCoro::Task<bool> printPdf(QString, QByteArray pdf, QString, PageFormat) override {
        ++jobs;
        co_return pdf.startsWith("%PDF");
    }
};

// The ledger's whole footprint on disk: the file and its write-ahead log.
qlonglong ledgerBytes(const QString& path) {
    return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int days = argc > 1 ? std::max(2, std::atoi(argv[1])) : 30;
    ManualTimeSource time(QDateTime(QDate(2026, 12, 1), QTime(7, 0)));
    bench::Rig rig;
    if (!rig.prepare(&time, QStringLiteral("soak"), true)) return 2;

    InstantPrinter printing;
    Seams seams(rig.options(&time, &printing));
    AppServices& services = seams.services();
    QNetworkAccessManager& network = *services.network;
    // An office PC's log is full after a few weeks, and the agent reads its newest entries back
    // at start: so it starts here, unless told to start from an empty log ("fresh-log"), which
    // adds the log filling up to its bound to the growth.
    const bool freshLog = argc > 2 && qstrcmp(argv[2], "fresh-log") == 0;
    if (!freshLog) {
        LogStore log(services.logStorePath);
        for (int i = 0; i < LogStore::kRetention; ++i)
            log.write(LogLevel::info,
                      QStringLiteral("Print job of report soak-%1 (car 品川 300 あ %1) on printer "
                                     "\"soak\" ended: completed")
                          .arg(i % kIdPool));
        bench::runToEnd(log.flush());
    }
    auto scope = std::make_unique<state::Scope>(&services);
    bench::runToEnd(scope->read(homePageServiceProvider)->getUserInfo());

    // The server's store at its full size before the first day: every id of the pool known, each
    // with a PDF served once, so that what grows after day 1 is the agent's alone. These reports
    // ended long before any window the agent asks about and are never listed.
    const QDateTime longAgo = time.now().addDays(-10);
    for (int i = 0; i < kIdPool; ++i) {
        ServerReport report;
        report.id = QStringLiteral("soak-%1").arg(i);
        report.carNumber = QStringLiteral("品川 300 あ %1").arg(i);
        report.driverName = QStringLiteral("運転手 %1").arg(i % 50);
        report.end = longAgo;
        report.start = longAgo.addSecs(-30 * 60);
        report.duration = 30;
        rig.server.addReport(report);
        QUrl url = rig.server.reportUrl(report.id);
        url.setQuery(QStringLiteral("top=0&bottom=0&left=0&right=0&scale=1&type=digitacho"));
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Bearer " + bench::kToken.toUtf8());
        QNetworkReply* reply = network.get(request);
        QEventLoop served;
        QObject::connect(reply, &QNetworkReply::finished, &served, &QEventLoop::quit);
        served.exec();
        delete reply;
        if (rig.server.lastPdf(report.id).isEmpty()) {
            bench::Rig::fail("the stand-in server served no PDF");
            return 2;
        }
    }
    rig.server.clearRequests();

    // The server's request log would grow for ever; the bench counts instead.
    int listRequests = 0;
    int pdfRequests = 0;
    QObject::connect(&rig.server, &ReportServer::requestReceived, &rig.server,
                     [&](const RecordedRequest& request) {
                         if (request.path.startsWith(QLatin1String("/reports/")))
                             ++pdfRequests;
                         else
                             ++listRequests;
                         rig.server.clearRequests();
                     });

    HomePageState home(*scope);
    home.initState();
    home.didChangeDependencies();
    time.advance(2s);  // the start check starts the countdown

    QElapsedTimer wall;
    wall.start();
    const QDateTime begin = time.now();
    QDateTime nextReport = begin;
    int generated = 0;
    qint64 rssDay1 = 0;
    qint64 rssLast = 0;
    QStringList rssByDay;
    QStringList trimmedByDay;
    for (int minute = 1; minute <= days * 24 * 60; ++minute) {
        while (nextReport <= time.now()) {
            ServerReport report;
            report.id = QStringLiteral("soak-%1").arg(generated % kIdPool);
            report.carNumber = QStringLiteral("品川 300 あ %1").arg(generated % 10000);
            report.driverName = QStringLiteral("運転手 %1").arg(generated % 50);
            // Finished now, as the server learns of it: a report older than the windows'
            // overlap would never be asked for.
            report.end = time.now();
            report.start = report.end.addSecs(-30 * 60);
            report.duration = 30;
            rig.server.addReport(report);
            ++generated;
            nextReport = nextReport.addSecs(kSecondsBetweenReports);
        }
        time.advance(60s);
        // The cycle of this minute: its list asked for, and every report finished so far sent
        // to the printer (the printing's one-second hold ends in the next minute's advance).
        QElapsedTimer stuck;
        stuck.start();
        while (listRequests < minute || pdfRequests < generated || printing.jobs < generated) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (stuck.elapsed() > 10000) {
                std::fprintf(
                    stderr, "minute %d: the cycle did not end (%d lists, %d of %d PDFs, %d jobs)\n",
                    minute, listRequests, pdfRequests, generated, printing.jobs);
                return 1;
            }
        }
        QCoreApplication::processEvents();
        if (minute % (24 * 60) == 0) {
            const qint64 rss = bench::residentBytes();
            if (minute == 24 * 60) rssDay1 = rss;
            rssLast = rss;
            rssByDay << QString::number(rss / 1048576.0, 'f', 2);
            // What the heap holds on to without using it is told apart from what lives on.
            malloc_trim(0);
            trimmedByDay << QString::number(bench::residentBytes() / 1048576.0, 'f', 2);
        }
    }
    // Both ends read before the day's trim, so that they compare like with like.
    const qint64 rssDay30 = rssLast;
    std::printf(
        "{\"log_at_start\": %lld, \"days\": %d, \"cycles\": %d, \"reports\": %d, \"printed\": %d, "
        "\"ids_kept\": %lld, "
        "\"rss_day1_mb\": %.2f, \"rss_last_mb\": %.2f, \"growth_mb\": %.2f, \"wall_s\": %.1f, "
        "\"pdf_bytes\": %lld, \"live_replies\": %lld, \"open_fds\": %lld, \"rss_by_day_mb\": [%s], "
        "\"trimmed_by_day_mb\": [%s], \"ledger_bytes\": %lld}\n",
        qlonglong(freshLog ? 0 : LogStore::kRetention), days, listRequests, generated,
        printing.jobs, qlonglong(receivedReportIds().size()), rssDay1 / 1048576.0,
        rssDay30 / 1048576.0, (rssDay30 - rssDay1) / 1048576.0, wall.elapsed() / 1000.0,
        qlonglong(rig.server.lastPdf(QStringLiteral("soak-0")).size()),
        qlonglong(network.findChildren<QNetworkReply*>().size()),
        qlonglong(QDir(QStringLiteral("/proc/self/fd"))
                      .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                      .size()),
        qPrintable(rssByDay.join(QStringLiteral(", "))),
        qPrintable(trimmedByDay.join(QStringLiteral(", "))), ledgerBytes(services.ledgerPath));
    std::fflush(stdout);
    scope.reset();
    return printing.jobs == generated ? 0 : 1;
}
