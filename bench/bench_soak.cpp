// Soak: thirty virtual days of check cycles, minute by minute, as an office runs the agent: the
// default delay of 10 minutes, and a server whose clock is 45 s behind the PC's. About a hundred
// finished reports a day from the stand-in server in this process; resident memory at the end of
// day 1 and of day 30, and every report the server finished printed exactly once. Printing goes
// to a fast double here: real CUPS would take hours.
// Usage: bench_soak [days] [fresh-log] [delay minutes] [server behind, seconds]

#include <malloc.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <algorithm>
#include <deque>
#include <cstdio>
#include <cstdlib>

#include "bench_rig.h"
#include "features/home/application/home_page_service.h"
#include "features/home/domain/received_report_ids.h"
#include "features/home/presentation/home_page_state.h"
#include "platform/log_store.h"
#include "manual_time_source.h"
#include "report_server.h"
#include "platform/printing_service.h"
#include "state/scope.h"

using namespace std::chrono_literals;

namespace {

constexpr qint64 kSecondsBetweenReports = 864;  // 100 a day
// The stand-in server keeps every report and its last PDF; reusing a pool of ids keeps its own
// memory flat. The agent knows an id for 30 days after taking it, so the pool holds more than
// 30 days of reports and no id comes round again within a 30-day run.
constexpr int kIdPool = 3200;

// Prints at once, and tells which report each job was: the server's last PDF of a report whose
// PDF was asked for and not printed yet is compared byte for byte.
class InstantPrinter final : public PrintingService {
public:
    explicit InstantPrinter(const ReportServer& server) : _server(server) {}

    int jobs = 0;
    int unknownJobs = 0;  // a document that is no PDF the server sent for a waiting report
    QHash<QString, int> printsOf;  // by report id
    QStringList asked;  // reports whose PDF was asked for and is not printed yet

    QCoro::Task<QList<PrinterInfo>> listPrinters() override {
        co_return QList<PrinterInfo>{{QStringLiteral("soak"), QStringLiteral("soak")}};
    }
    QCoro::Task<bool> printPdf(QString, QByteArray pdf, QString, PageFormat) override {
        ++jobs;
        const auto it = std::find_if(asked.begin(), asked.end(), [&](const QString& id) {
            return _server.lastPdf(id) == pdf;
        });
        if (it == asked.end()) {
            ++unknownJobs;
        } else {
            ++printsOf[*it];
            asked.erase(it);
        }
        co_return pdf.startsWith("%PDF");
    }

private:
    const ReportServer& _server;
};

// The ledger's whole footprint on disk: the file and its write-ahead log.
qlonglong ledgerBytes(const QString& path) {
    return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int days = argc > 1 ? std::max(2, std::atoi(argv[1])) : 30;
    const bool freshLog = argc > 2 && qstrcmp(argv[2], "fresh-log") == 0;
    const int delayMinutes = argc > 3 ? std::max(0, std::atoi(argv[3])) : 10;
    const int behindSeconds = argc > 4 ? std::atoi(argv[4]) : 45;
    ManualTimeSource time(QDateTime(QDate(2026, 12, 1), QTime(7, 0)));
    // The stand-in server in this process, on the virtual clock less its lag: the agent learns
    // that clock from its Date headers, and the reports end on it.
    ReportServer server;
    server.setClock([&time, behindSeconds] { return time.now().addSecs(-behindSeconds); });
    if (!server.listen()) {
        bench::Rig::fail("the stand-in server cannot listen");
        return 2;
    }
    server.addAccount(QStringLiteral("1001"), QStringLiteral("bench"), QStringLiteral("pw"),
                      bench::kToken);
    bench::Rig rig;
    if (!rig.prepare(&time, server.baseUrl(), QStringLiteral("soak"), true, delayMinutes)) return 2;

    InstantPrinter printing(server);
    Seams seams(rig.options(&time, &printing));
    AppServices& services = seams.services();
    QNetworkAccessManager& network = *services.network;
    // An office PC's log is full after a few weeks, and the agent reads its newest entries back
    // at start: so it starts here, unless told to start from an empty log ("fresh-log"), which
    // adds the log filling up to its bound to the growth.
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
    const QDateTime longAgo = server.now().addDays(-10);
    for (int i = 0; i < kIdPool; ++i) {
        ServerReport report;
        report.id = QStringLiteral("soak-%1").arg(i);
        report.carNumber = QStringLiteral("品川 300 あ %1").arg(i);
        report.driverName = QStringLiteral("運転手 %1").arg(i % 50);
        report.end = longAgo;
        report.start = longAgo.addSecs(-30 * 60);
        report.duration = 30;
        server.addReport(report);
        QUrl url = server.reportUrl(report.id);
        url.setQuery(QStringLiteral("top=0&bottom=0&left=0&right=0&scale=1&type=digitacho"));
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Bearer " + bench::kToken.toUtf8());
        QNetworkReply* reply = network.get(request);
        QEventLoop served;
        QObject::connect(reply, &QNetworkReply::finished, &served, &QEventLoop::quit);
        served.exec();
        delete reply;
        if (server.lastPdf(report.id).isEmpty()) {
            bench::Rig::fail("the stand-in server served no PDF");
            return 2;
        }
    }
    server.clearRequests();

    // The server's request log would grow for ever; the bench counts instead.
    int listRequests = 0;
    int pdfRequests = 0;
    QObject::connect(&server, &ReportServer::requestReceived, &server,
                     [&](const RecordedRequest& request) {
                         static const QRegularExpression pdfPath(
                             QStringLiteral("^/reports/(.+)\\.pdf$"));
                         const QRegularExpressionMatch pdf = pdfPath.match(request.path);
                         if (pdf.hasMatch()) {
                             ++pdfRequests;
                             printing.asked << pdf.captured(1);
                         } else if (request.path.startsWith(QLatin1String("/auth/latest"))) {
                             ++listRequests;
                         }
                         server.clearRequests();
                     });

    QElapsedTimer wall;
    wall.start();
    QDateTime nextReport;
    bool finishing = false;  // reports come from the first minute to the last day's end
    int generated = 0;
    QHash<QString, int> finishedOf;  // by report id: how often the server finished it
    // A report is listed by the first exchange after its end and printed after the delay: due
    // at the printer within the delay and two minutes.
    std::deque<QDateTime> waiting;
    int due = 0;
    // Each report finishes at its own second, so that over a few of them every phase of the
    // minute between two exchanges comes round (864 s apart: 24 s later in the minute each).
    const auto finishDue = [&] {
        while (finishing && nextReport <= time.now()) {
            ServerReport report;
            report.id = QStringLiteral("soak-%1").arg(generated % kIdPool);
            report.carNumber = QStringLiteral("品川 300 あ %1").arg(generated % 10000);
            report.driverName = QStringLiteral("運転手 %1").arg(generated % 50);
            // Finished now on the server's clock, as the server learns of it: a report older
            // than the windows' overlap would never be asked for.
            report.end = server.now();
            report.start = report.end.addSecs(-30 * 60);
            report.duration = 30;
            server.addReport(report);
            ++finishedOf[report.id];
            waiting.push_back(time.now());
            ++generated;
            nextReport = nextReport.addSecs(kSecondsBetweenReports);
        }
    };
    // Virtual time stands still while an exchange is under way, a second at a time: a real one
    // takes no time to speak of, and the server's Date header must tell the moment the agent
    // asked, not one a minute later that the bench's clock jumped to meanwhile.
    const auto exchanging = [&network] {
        const QList<QNetworkReply*> replies =
            network.findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly);
        return std::any_of(replies.begin(), replies.end(),
                           [](const QNetworkReply* reply) { return reply->isRunning(); });
    };
    const auto pass = [&](int seconds) {
        for (int second = 0; second < seconds; ++second) {
            finishDue();
            time.advance(1s);
            QElapsedTimer stuck;
            stuck.start();
            while (exchanging()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                if (stuck.elapsed() > 10000) return false;
            }
        }
        return true;
    };

    HomePageState home(*scope);
    home.initState();
    home.didChangeDependencies();

    pass(2);  // the start check starts the countdown
    nextReport = time.now();
    qint64 rssDay1 = 0;
    qint64 rssLast = 0;
    QStringList rssByDay;
    QStringList trimmedByDay;
    const int minutes = days * 24 * 60;
    // After the last day the reports of its last minutes still wait their delay: the cycles go
    // on, with no new reports, until every one is due.
    const int drain = delayMinutes + 3;
    for (int minute = 1; minute <= minutes + drain; ++minute) {
        finishing = minute <= minutes;
        if (!pass(60)) {
            std::fprintf(stderr, "minute %d: an exchange did not end\n", minute);
            return 1;
        }
        const QDateTime dueBefore = time.now().addSecs(-60 * (delayMinutes + 2));
        while (!waiting.empty() && waiting.front() <= dueBefore) {
            waiting.pop_front();
            ++due;
        }
        // The cycle of this minute: its list asked for, and every report due sent to the
        // printer (the printing's one-second hold ends in the next minute's advance).
        QElapsedTimer stuck;
        stuck.start();
        while (listRequests < minute || printing.jobs < due) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (stuck.elapsed() > 10000) {
                std::fprintf(stderr,
                             "FAILED at minute %d: %d jobs printed, but %d of the %d reports "
                             "finished so far are due (%d list requests, %d PDF requests)\n",
                             minute, printing.jobs, due, generated, listRequests, pdfRequests);
                return 1;
            }
        }
        QCoreApplication::processEvents();
        if (minute <= minutes && minute % (24 * 60) == 0) {
            const qint64 rss = bench::residentBytes();
            if (minute == 24 * 60) rssDay1 = rss;
            rssLast = rss;
            rssByDay << QString::number(rss / 1048576.0, 'f', 2);
            // What the heap holds on to without using it is told apart from what lives on.
            malloc_trim(0);
            trimmedByDay << QString::number(bench::residentBytes() / 1048576.0, 'f', 2);
        }
    }
    // Every report the server finished printed exactly once: the prints counted per id.
    int printedOnce = 0;
    QStringList wrong;
    for (auto it = finishedOf.cbegin(); it != finishedOf.cend(); ++it) {
        const int prints = printing.printsOf.value(it.key());
        if (prints == it.value())
            ++printedOnce;
        else
            wrong << QStringLiteral("%1 finished %2, printed %3").arg(it.key()).arg(it.value()).arg(prints);
    }
    for (auto it = printing.printsOf.cbegin(); it != printing.printsOf.cend(); ++it)
        if (!finishedOf.contains(it.key()))
            wrong << QStringLiteral("%1 never finished, printed %2").arg(it.key()).arg(it.value());
    // Both ends read before the day's trim, so that they compare like with like.
    const qint64 rssDay30 = rssLast;
    std::printf(
        "{\"log_at_start\": %lld, \"days\": %d, \"delay_min\": %d, \"server_behind_s\": %d, "
        "\"cycles\": %d, \"reports\": %d, \"printed\": %d, \"printed_once\": %d, "
        "\"printed_wrong\": %lld, \"unknown_jobs\": %d, \"ids_kept\": %lld, "
        "\"rss_day1_mb\": %.2f, \"rss_last_mb\": %.2f, \"growth_mb\": %.2f, \"wall_s\": %.1f, "
        "\"pdf_bytes\": %lld, \"live_replies\": %lld, \"open_fds\": %lld, \"rss_by_day_mb\": [%s], "
        "\"trimmed_by_day_mb\": [%s], \"ledger_bytes\": %lld}\n",
        qlonglong(freshLog ? 0 : LogStore::kRetention), days, delayMinutes, behindSeconds,
        listRequests, generated, printing.jobs, printedOnce, qlonglong(wrong.size()),
        printing.unknownJobs, qlonglong(receivedReportIds().size()), rssDay1 / 1048576.0,
        rssDay30 / 1048576.0, (rssDay30 - rssDay1) / 1048576.0, wall.elapsed() / 1000.0,
        qlonglong(server.lastPdf(QStringLiteral("soak-0")).size()),
        qlonglong(network.findChildren<QNetworkReply*>().size()),
        qlonglong(QDir(QStringLiteral("/proc/self/fd"))
                      .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                      .size()),
        qPrintable(rssByDay.join(QStringLiteral(", "))),
        qPrintable(trimmedByDay.join(QStringLiteral(", "))), ledgerBytes(services.ledgerPath));
    std::fflush(stdout);
    scope.reset();
    if (!wrong.isEmpty() || printing.unknownJobs || printedOnce != finishedOf.size()) {
        std::fprintf(stderr,
                     "FAILED: %d of %d reports printed exactly once, %d jobs of no waiting report; "
                     "%lld wrong:\n",
                     printedOnce, generated, printing.unknownJobs, qlonglong(wrong.size()));
        for (const QString& line : wrong.mid(0, 20)) std::fprintf(stderr, "  %s\n", qPrintable(line));
        return 1;
    }
    return 0;
}
