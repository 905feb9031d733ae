// Throughput: one check cycle that takes 49 finished reports from the stand-in server to the
// virtual printer of the real cupsd, against bench/baseline_curl_lp.sh doing the same downloads
// and submissions with curl and lp, side by side in this one run.

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "bench_rig.h"
#include "features/home/application/home_page_service.h"
#include "features/home/application/report_printer.h"
#include "features/home/presentation/home_page_state.h"
#include "state/scope.h"

namespace {

constexpr int kReports = 49;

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

// One check cycle of kReports new reports on a rig of its own; the wall time in seconds, or -1
// when not every report came out printed.
double runAgent(TimeSource* time, const QString& queue) {
    bench::Rig rig;
    if (!rig.prepare(time, queue, true)) return -1;
    // The seams as the program builds them, without a window: its session check would take the
    // reports first.
    Seams seams(rig.options(time));
    auto scope = std::make_unique<state::Scope>(&seams.services());
    bench::runToEnd(scope->read(homePageServiceProvider)->getUserInfo());

    rig.addFinished(kReports, time->now());
    HomePageState home(*scope);
    home.didChangeDependencies();
    QElapsedTimer clock;
    clock.start();
    bench::runToEnd(home.checkServer());
    const double seconds = clock.nsecsElapsed() / 1e9;
    const QList<Report> listed = scope->read(reportListProvider);
    int printed = 0;
    for (const Report& report : listed) printed += report.isPrinted.value_or(false) ? 1 : 0;
    if (printed != kReports) {
        std::fprintf(stderr, "the agent printed %d of %d reports\n", printed, kReports);
        return -1;
    }
    return seconds;
}

// Wall time of the baseline script, the server answering meanwhile; -1 when it failed.
double runBaseline(bench::Rig& rig, const QString& queue) {
    QStringList urls;
    for (const ServerReport& report : rig.server.reports())
        urls << rig.server.reportUrl(report.id).toString() +
                    QStringLiteral("?top=5&bottom=0&left=10&right=7&scale=1.0&type=digitacho");
    QTemporaryDir work;
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop loop;
    QObject::connect(&script, &QProcess::finished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    script.start(QStringLiteral("bash"),
                 QStringList{QStringLiteral(VARO_BENCH_DIR "/baseline_curl_lp.sh"), queue,
                             bench::kToken, work.path()} +
                     urls);
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) return -1;
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString queue = qEnvironmentVariable("VARO_TEST_PRINTER");
    if (queue.isEmpty()) {
        std::fprintf(stderr, "VARO_TEST_PRINTER is not set: source /tmp/varo-services.env\n");
        return 2;
    }
    SystemTimeSource time;
    const double agentSeconds = runAgent(&time, queue);
    if (agentSeconds < 0) return 1;
    HoldlessTime holdless;
    const double workSeconds = runAgent(&holdless, queue);
    if (workSeconds < 0) return 1;

    SystemTimeSource baselineTime;
    bench::Rig rig;
    if (!rig.prepare(&baselineTime, queue, true)) return 2;
    rig.addFinished(kReports, baselineTime.now());
    const double baselineSeconds = runBaseline(rig, queue);
    if (baselineSeconds < 0) {
        std::fprintf(stderr, "the baseline script failed\n");
        return 1;
    }
    std::printf("{\"reports\": %d, \"agent_s\": %.2f, \"agent_without_holds_s\": %.2f, "
                "\"baseline_s\": %.2f, \"ratio\": %.2f, \"ratio_without_holds\": %.2f}\n",
                kReports, agentSeconds, workSeconds, baselineSeconds, agentSeconds / baselineSeconds,
                workSeconds / baselineSeconds);
    return 0;
}
