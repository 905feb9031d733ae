// The home screen as an office PC shows it all day: the program's own start-up the next morning,
// against the stand-in server (in a process of its own, so the figures are the agent's alone),
// with a month of the report ledger (3000 rows), the newest 49 in the table, and the poll
// countdown running; nothing new to print. Measures either the
// peak resident memory or the CPU time over a span, with the window shown, hidden or minimized.
// Usage: bench_home memory|visible|hidden|minimized|tray|ringless [seconds]
// "tray" closes the window with a tray host on the display, as a user sends the agent to the
// tray; it needs the xcb platform and a tray (bench/run starts trayer).
// "ringless" is a diagnostic: shown, with the header's progress ring alone hidden, so the ticks
// still run and only the ring's repaints are missing.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "app/agent.h"
#include "app/agent_tray.h"
#include "app/my_app.h"
#include "bench_ledger.h"
#include "bench_remote_server.h"
#include "bench_rig.h"
#include "bench_smaps.h"
#include "features/home/application/timer_controller.h"
#include "features/home/presentation/home_page.h"
#include "features/home/presentation/report_table.h"
#include "features/home/presentation/report_table_model.h"
#include "features/logs/data/log_provider.h"
#include "routing/navigator.h"
#include "state/scope.h"

namespace {

constexpr int kRows = 49;
constexpr int kLedgerRows = 3000;  // 30 days of 100 reports

// Runs the event loop until `done` holds or the limit passes.
template <class Done>
bool runUntil(Done done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "ledger") == 0) {
        QCoreApplication writer(argc, argv);
        return bench::writeLedgerMonth(QString::fromLocal8Bit(argv[2]), kLedgerRows,
                                       QString::fromLocal8Bit(argv[3]),
                                       QDateTime::fromMSecsSinceEpoch(std::atoll(argv[4])))
                   ? 0
                   : 2;
    }
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("memory");
    const int seconds = argc > 2 ? std::atoi(argv[2]) : (mode == QLatin1String("memory") ? 10 : 60);
    if (!QStringList{"memory", "visible", "hidden", "minimized", "tray", "ringless"}.contains(
            mode) ||
        seconds <= 0) {
        std::fprintf(stderr,
                     "usage: bench_home memory|visible|hidden|minimized|tray|ringless [seconds]\n");
        return 2;
    }

    SystemTimeSource time;
    QTemporaryDir logs;
    const QString requestLog = logs.filePath(QStringLiteral("requests"));
    bench::RemoteServer server;
    if (!server.start({QStringLiteral("--log"), requestLog})) return 2;
    bench::Rig rig;
    if (!rig.prepare(&time, server.baseUrl(),
                     qEnvironmentVariable("VARO_TEST_PRINTER", QStringLiteral("none")), true))
        return 2;
    const SeamsOptions options = rig.options(&time);
    // Written by a process of its own: what writing a month of rows costs is not the agent's.
    if (QProcess::execute(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("ledger"), options.ledgerPath, server.baseUrl().toString(),
             QString::number(time.now().toMSecsSinceEpoch())}) != 0)
        return 2;

    // The heap as the agent's parts come: before it, once it is built, and on the settled screen.
    const double heapBefore = bench::residentMap().heapInUseMb;
    QString error;
    std::unique_ptr<Agent> agent = Agent::start(options, &error);
    const double heapBuilt = bench::residentMap().heapInUseMb;
    if (!agent) {
        std::fprintf(stderr, "cannot start: %s\n", qPrintable(error));
        return 2;
    }
    agent->window()->resize(1024, 700);
    agent->window()->show();

    const std::shared_ptr<TimerController> timer = agent->scope().read(timerControllerProvider);
    ReportTableModel* model = nullptr;
    const bool settled = runUntil(
        [&] {
            auto* table = agent->window()->findChild<ReportTable*>();
            model = table ? table->model() : nullptr;
            return model && model->rowCount() == kRows && timer->isRunning();
        },
        20000);
    if (!settled) {
        std::fprintf(stderr,
                     "the home screen did not show %d rows with the countdown running (routes %s, "
                     "%d rows, countdown %s)\n",
                     kRows, qPrintable(agent->window()->navigator()->routeNames().join(u',')),
                     model ? model->rowCount() : -1, timer->isRunning() ? "running" : "stopped");
        return 1;
    }

    const double heapSettled = bench::residentMap().heapInUseMb;
    // What the log viewer holds from the start on: every entry kept, read back from the disk.
    qsizetype logEntries = 0;
    double logTextMb = 0;
    if (agent->scope().contains(&logProvider)) {
        const QList<LogEntry> entries = agent->scope().read(logProvider)->entries();
        logEntries = entries.size();
        for (const LogEntry& entry : entries)
            logTextMb += double(entry.message.size()) * sizeof(QChar) / 1048576.0;
    }

    if (mode == QLatin1String("hidden")) agent->window()->hide();
    if (mode == QLatin1String("minimized")) agent->window()->showMinimized();
    if (mode == QLatin1String("tray")) {
        if (!agent->tray()->holdsTheAgent()) {
            std::fprintf(stderr, "no tray on this display to hide the window in\n");
            return 2;
        }
        agent->window()->close();
        if (agent->window()->isVisible()) {
            std::fprintf(stderr, "closing the window did not send it to the tray\n");
            return 1;
        }
    }
    if (mode == QLatin1String("ringless")) {
        if (QWidget* ring = agent->window()->findChild<QWidget*>(QStringLiteral("progressRing")))
            ring->hide();
    }
    runFor(1000);  // whatever the change itself costs is not idle time

    const double cpuBefore = bench::cpuSeconds();
    QElapsedTimer span;
    span.start();
    runFor(seconds * 1000);
    const double cpu = bench::cpuSeconds() - cpuBefore;
    const double wall = span.nsecsElapsed() / 1e9;
    if (model->rowCount() != kRows || !timer->isRunning()) {
        std::fprintf(stderr, "the home screen changed while measured\n");
        return 1;
    }
    // Nothing new came: an idle screen downloads and prints nothing.
    QFile requests(requestLog);
    const int pdfs =
        requests.open(QIODevice::ReadOnly) ? int(requests.readAll().count(" /reports/")) : -1;
    if (pdfs != 0) {
        std::fprintf(stderr, "the agent asked for %d PDFs while the screen was measured\n", pdfs);
        return 1;
    }
    std::printf(
        "{\"mode\": \"%s\", \"platform\": \"%s\", \"rows\": %d, \"seconds\": %.1f, "
        "\"cpu_percent\": %.3f, \"peak_rss_mb\": %.1f, \"heap_before_agent_mb\": %.2f, "
        "\"heap_agent_built_mb\": %.2f, \"heap_settled_mb\": %.2f, \"log_entries\": %lld, "
        "\"log_text_mb\": %.2f, %s}\n",
        qPrintable(mode), qPrintable(QGuiApplication::platformName()), model->rowCount(), wall,
        100.0 * cpu / wall, bench::peakResidentBytes() / 1048576.0, heapBefore, heapBuilt,
        heapSettled, qlonglong(logEntries), logTextMb,
        bench::residentMap().jsonFields().constData());
    return 0;
}
