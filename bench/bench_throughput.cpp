// Throughput: one check cycle that takes 49 finished reports from the stand-in server to the
// virtual printer of the real cupsd, beside the queue's own figures in this one run: the
// curl + lp baseline and the floor (every job submitted at once). The server runs in a process of
// its own, as a real one would.
// Usage: bench_throughput [N]   N reports (49 by default)

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "bench_printing.h"
#include "bench_queue.h"
#include "bench_remote_server.h"
#include "bench_rig.h"
#include "features/home/application/home_page_service.h"
#include "features/home/application/report_printer.h"
#include "features/home/presentation/home_page_state.h"
#include "state/scope.h"

namespace {

// The program's clock, except that the animation's hold after each print is over at once: the
// agent's own work, measured rather than worked out, since the next report is on its way while
// one is held.
class HoldlessTime final : public TimeSource {
public:
    QDateTime now() const override { return _system.now(); }
    std::unique_ptr<Timer> createTimer() override {
        return std::make_unique<HoldlessTimer>(_system.createTimer());
    }

private:
    class HoldlessTimer final : public Timer {
    public:
        explicit HoldlessTimer(std::unique_ptr<Timer> inner) : _inner(std::move(inner)) {
            connect(_inner.get(), &Timer::timeout, this, &Timer::timeout);
        }
        void start(std::chrono::milliseconds interval) override {
            const bool hold = interval == std::chrono::milliseconds(ReportPrinter::kAnimationHold);
            _inner->start(hold ? std::chrono::milliseconds(0) : interval);
        }
        void stop() override { _inner->stop(); }
        bool isActive() const override { return _inner->isActive(); }
        void setSingleShot(bool singleShot) override { _inner->setSingleShot(singleShot); }

    private:
        std::unique_ptr<Timer> _inner;
    };

    SystemTimeSource _system;
};

struct AgentRun {
    double seconds = -1;  // -1: not every report came out printed
    bench::JobTimeline::Summary queue;
};

// One check cycle of n new reports on a server and ledger of its own.
AgentRun runAgent(TimeSource* time, const QString& queue, int n) {
    bench::RemoteServer server;
    if (!server.start()) return {};
    bench::Rig rig;
    if (!rig.prepare(time, server.baseUrl(), queue, true)) return {};
    // The seams as the program builds them, without a window: its session check would take the
    // reports first.
    bench::CountingPrinting printing;
    Seams seams(rig.options(time, &printing));
    auto scope = std::make_unique<state::Scope>(&seams.services());
    bench::runToEnd(scope->read(homePageServiceProvider)->getUserInfo());

    server.addFinished(n);
    HomePageState home(*scope);
    home.didChangeDependencies();
    QElapsedTimer clock;
    clock.start();
    bench::runToEnd(home.checkServer());
    const double seconds = clock.nsecsElapsed() / 1e9;
    const QList<Report> listed = scope->read(reportListProvider);
    int printed = 0;
    for (const Report& report : listed) printed += report.isPrinted.value_or(false) ? 1 : 0;
    // The table keeps the newest 49.
    const int shown = std::min<int>(n, int(ReportList::kMaxLength));
    if (printed != shown) {
        std::fprintf(stderr, "the agent printed %d of the %d reports shown\n", printed, shown);
        return {};
    }
    return {seconds, printing.timeline->summary()};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 49;
    const QString queue = qEnvironmentVariable("VARO_TEST_PRINTER");
    if (queue.isEmpty()) {
        std::fprintf(stderr, "VARO_TEST_PRINTER is not set: source /tmp/varo-services.env\n");
        return 2;
    }
    SystemTimeSource time;
    const AgentRun shipped = runAgent(&time, queue, n);
    if (shipped.seconds < 0) return 1;
    HoldlessTime holdless;
    const AgentRun work = runAgent(&holdless, queue, n);
    if (work.seconds < 0) return 1;
    const double agentSeconds = shipped.seconds;
    const double workSeconds = work.seconds;

    // The queue's own figures, from a server of their own with reports of the same kind.
    bench::RemoteServer server;
    if (!server.start()) return 2;
    const QStringList ids = server.addFinished(n);
    QElapsedTimer clock;
    clock.start();
    if (!bench::runQueueScript("baseline_curl_lp.sh", queue, bench::pdfUrls(server, ids))) return 1;
    const double baselineSeconds = clock.nsecsElapsed() / 1e9;
    const double floorSeconds = bench::queueFloorSeconds(server, ids, queue);
    if (floorSeconds <= 0) return 1;
    // What the screens require: the animation's hold after every report.
    const double holdsSeconds = n * double(ReportPrinter::kAnimationHold.count());
    std::printf(
        "{\"reports\": %d, \"agent_s\": %.2f, \"agent_without_holds_s\": %.2f, "
        "\"baseline_s\": %.2f, \"floor_s\": %.2f, \"holds_s\": %.0f, \"ratio\": %.2f, "
        "\"ratio_without_holds\": %.2f, \"agent_to_floor\": %.3f, "
        "\"without_holds_to_floor\": %.3f, \"baseline_to_floor\": %.3f, "
        "\"agent_to_bound\": %.3f, \"queue_empty_s\": %.2f, \"longest_job_s\": %.2f, "
        "\"jobs_at_once\": %d, \"mean_job_s\": %.2f, \"without_holds_queue_empty_s\": %.2f, "
        "\"without_holds_longest_job_s\": %.2f, \"without_holds_jobs_at_once\": %d, "
        "\"without_holds_mean_job_s\": %.2f}\n",
        n, agentSeconds, workSeconds, baselineSeconds, floorSeconds, holdsSeconds,
        agentSeconds / baselineSeconds, workSeconds / baselineSeconds, agentSeconds / floorSeconds,
        workSeconds / floorSeconds, baselineSeconds / floorSeconds,
        agentSeconds / std::max(floorSeconds, holdsSeconds), shipped.queue.emptyS,
        shipped.queue.longestJobS, shipped.queue.mostAtOnce, shipped.queue.meanJobS,
        work.queue.emptyS, work.queue.longestJobS, work.queue.mostAtOnce, work.queue.meanJobS);
    return 0;
}
