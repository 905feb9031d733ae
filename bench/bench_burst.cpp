// How the cost grows with the work: a burst of reports in one answer, as a server sends after an
// outage. The program's own start-up with its window against the stand-in server (a process of
// its own), the real clock and the real CUPS; once the home screen runs, the server finishes N
// reports at once and the next cycle lists them all. Measures the time from that cycle's list
// request to the last job completed, the peak resident memory, the longest gap between two turns
// of the event loop (a probe timer every 5 ms) and the cycles that came due meanwhile; then the
// queue's floor for the same N PDFs.
// Usage: bench_burst [N]   (500 by default)

#include <fcntl.h>
#include <unistd.h>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <tuple>
#include <utility>
#include <vector>

#include "app/agent.h"
#include "app/my_app.h"
#include "bench_printing.h"
#include "bench_queue.h"
#include "bench_remote_server.h"
#include "bench_rig.h"
#include "features/home/application/report_printer.h"
#include "features/home/application/timer_controller.h"
#include "features/home/presentation/home_page.h"
#include "state/scope.h"

namespace {

// The gaps between the probe's ticks: how long the event loop was away at a time, and of that
// how long the loop's thread ran and how long it waited for a core (the kernel's schedstat of
// the thread: time on a CPU, time runnable in a run queue), so that the agent's own share of a
// gap is told apart from the machine's load.
class LoopProbe : public QObject {
public:
    static constexpr int kIntervalMs = 5;
    LoopProbe() : _schedstat(open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(kIntervalMs);
        connect(&_timer, &QTimer::timeout, this, [this] {
            const qint64 now = _clock.nsecsElapsed();
            const auto [ran, waited] = _threadTimes();
            ticks.push_back({_startMs + now / 1000000, (now - _last) / 1e6, (ran - _ran) / 1e6,
                             (waited - _waited) / 1e6});
            _last = now;
            _ran = ran;
            _waited = waited;
        });
    }
    ~LoopProbe() override {
        if (_schedstat >= 0) close(_schedstat);
    }
    void start() {
        _startMs = QDateTime::currentMSecsSinceEpoch();
        _clock.start();
        _last = 0;
        std::tie(_ran, _waited) = _threadTimes();
        _timer.start();
    }
    void stop() { _timer.stop(); }

    struct Tick {
        qint64 atMs;  // since the epoch
        double gapMs;
        double ranMs;     // on a CPU during the gap
        double waitedMs;  // runnable, waiting for a CPU
    };
    std::vector<Tick> ticks;

    // The ticks in [fromMs, toMs).
    std::vector<Tick> between(qint64 fromMs, qint64 toMs) const {
        std::vector<Tick> result;
        for (const Tick& tick : ticks)
            if (tick.atMs >= fromMs && tick.atMs < toMs) result.push_back(tick);
        return result;
    }

private:
    // Nanoseconds on a CPU and waiting in a run queue, of this (the loop's) thread.
    std::pair<qint64, qint64> _threadTimes() const {
        char text[128] = {};
        if (_schedstat < 0 || pread(_schedstat, text, sizeof text - 1, 0) <= 0) return {0, 0};
        long long ran = 0, waited = 0;
        std::sscanf(text, "%lld %lld", &ran, &waited);
        return {ran, waited};
    }

    int _schedstat;
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _startMs = 0;
    qint64 _last = 0;
    qint64 _ran = 0;
    qint64 _waited = 0;
};

// The longest gap with what the thread did in it, the 99.9th percentile, how many were over
// 50 ms, and the longest time the thread ran between two ticks (the agent's own longest step).
struct Gaps {
    LoopProbe::Tick longest{};
    double p999 = 0;
    long over50 = 0;
    double longestRun = 0;
    size_t ticks = 0;
};
Gaps summary(const std::vector<LoopProbe::Tick>& ticks) {
    Gaps gaps;
    gaps.ticks = ticks.size();
    if (ticks.empty()) return gaps;
    std::vector<double> sorted;
    for (const LoopProbe::Tick& tick : ticks) {
        sorted.push_back(tick.gapMs);
        if (tick.gapMs > gaps.longest.gapMs) gaps.longest = tick;
        gaps.longestRun = std::max(gaps.longestRun, tick.ranMs);
        if (tick.gapMs > 50) ++gaps.over50;
    }
    std::sort(sorted.begin(), sorted.end());
    gaps.p999 = sorted[std::min(sorted.size() - 1, size_t(0.999 * sorted.size()))];
    return gaps;
}

template <class Done>
bool runUntil(Done done, qint64 limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The server's request log: when each request came, by kind.
struct Requests {
    QList<qint64> lists;
    int pdfs = 0;
};
Requests readLog(const QString& path, qint64 fromMs) {
    Requests requests;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return requests;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype blank = line.indexOf(' ');
        if (blank < 0) continue;
        const qint64 at = line.left(blank).toLongLong();
        if (at < fromMs) continue;
        if (line.mid(blank + 1).startsWith("/auth/latest")) requests.lists << at;
        if (line.mid(blank + 1).startsWith("/reports/")) ++requests.pdfs;
    }
    return requests;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const QString queue = qEnvironmentVariable("VARO_TEST_PRINTER");
    if (queue.isEmpty()) {
        std::fprintf(stderr, "VARO_TEST_PRINTER is not set: source /tmp/varo-services.env\n");
        return 2;
    }
    QTemporaryDir logs;
    const QString log = logs.filePath(QStringLiteral("requests"));
    bench::RemoteServer server;
    if (!server.start({QStringLiteral("--log"), log})) return 2;
    SystemTimeSource time;
    bench::Rig rig;
    if (!rig.prepare(&time, server.baseUrl(), queue, true)) return 2;
    bench::CountingPrinting printing;
    QString error;
    std::unique_ptr<Agent> agent = Agent::start(rig.options(&time, &printing), &error);
    if (!agent) {
        std::fprintf(stderr, "cannot start: %s\n", qPrintable(error));
        return 2;
    }
    agent->window()->show();
    const std::shared_ptr<TimerController> timer = agent->scope().read(timerControllerProvider);
    // The home screen with its countdown running, its start-up fetch answered.
    if (!runUntil(
            [&] {
                return agent->window()->findChild<HomePage*>() && timer->isRunning() &&
                       !readLog(log, 0).lists.isEmpty();
            },
            30000)) {
        std::fprintf(stderr, "the home screen did not come up with its countdown running\n");
        return 1;
    }
    runUntil([] { return false; }, 1000);

    LoopProbe probe;
    const qint64 addedAtMs = QDateTime::currentMSecsSinceEpoch();
    const QStringList ids = server.addFinished(n, 20);
    probe.start();
    // The next cycle lists them within a minute; each then takes a second's hold at least.
    const bool allPrinted =
        runUntil([&] { return printing.timeline->printed() >= n; }, 120000 + qint64(n) * 20000);
    probe.stop();
    const qint64 endMs = printing.timeline->lastPrintedAtMs();
    const qint64 peakRss = bench::peakResidentBytes();
    const Requests requests = readLog(log, addedAtMs);
    agent.reset();
    if (!allPrinted || requests.lists.isEmpty()) {
        std::fprintf(stderr, "%d of %d reports printed\n", printing.timeline->printed(), n);
        return 1;
    }
    const qint64 burstAtMs = requests.lists.first();
    // The cycles that came due while the burst printed: the gaps between their list requests.
    double longestCycleS = 0;
    int cycles = 0;
    for (qsizetype i = 1; i < requests.lists.size() && requests.lists[i] <= endMs; ++i) {
        longestCycleS = std::max(longestCycleS, (requests.lists[i] - requests.lists[i - 1]) / 1e3);
        ++cycles;
    }
    // While it printed, and while the same agent waited for that cycle, idle but for its
    // countdown: the second is what this machine's load alone does to the probe.
    const Gaps busy = summary(probe.between(burstAtMs, endMs));
    const Gaps idle = summary(probe.between(0, burstAtMs));

    const double floorSeconds = bench::queueFloorSeconds(server, ids, queue);
    if (floorSeconds <= 0) return 1;
    const double seconds = (endMs - burstAtMs) / 1e3;
    const bench::JobTimeline::Summary jobs = printing.timeline->summary();
    const double holds = n * double(ReportPrinter::kAnimationHold.count());
    std::printf(
        "{\"platform\": \"%s\", \"reports\": %d, \"printed\": %d, \"pdf_requests\": %d, "
        "\"agent_s\": %.2f, \"floor_s\": %.2f, \"holds_s\": %.0f, \"agent_to_floor\": %.3f, "
        "\"agent_to_bound\": %.3f, \"peak_rss_mb\": %.1f, \"longest_gap_ms\": %.1f, "
        "\"longest_gap_ran_ms\": %.1f, \"longest_gap_waited_ms\": %.1f, \"gap_p999_ms\": %.1f, "
        "\"gaps_over_50ms\": %ld, \"longest_run_ms\": %.1f, \"ticks\": %zu, "
        "\"idle_longest_gap_ms\": %.1f, \"idle_longest_gap_ran_ms\": %.1f, "
        "\"idle_longest_gap_waited_ms\": %.1f, "
        "\"idle_gap_p999_ms\": %.1f, \"idle_gaps_over_50ms\": %ld, \"idle_longest_run_ms\": %.1f, "
        "\"idle_ticks\": %zu, \"cycles_meanwhile\": %d, \"longest_cycle_s\": %.2f, "
        "\"queue_empty_s\": %.2f, \"jobs_at_once\": %d, \"longest_job_s\": %.2f, \"mean_job_s\": "
        "%.2f}\n",
        qPrintable(QGuiApplication::platformName()), n, printing.timeline->printed(), requests.pdfs,
        seconds, floorSeconds, holds, seconds / floorSeconds,
        seconds / std::max(floorSeconds, holds), peakRss / 1048576.0, busy.longest.gapMs,
        busy.longest.ranMs, busy.longest.waitedMs, busy.p999, busy.over50, busy.longestRun,
        busy.ticks, idle.longest.gapMs, idle.longest.ranMs, idle.longest.waitedMs, idle.p999,
        idle.over50, idle.longestRun, idle.ticks, cycles, longestCycleS, jobs.emptyS,
        jobs.mostAtOnce, jobs.longestJobS, jobs.meanJobS);
    return 0;
}
