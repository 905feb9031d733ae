// In-process costs of the fetch step's bookkeeping per cycle: taking a batch through the id set,
// forgetting the ids the window has left behind, and appending to the 49-row report list.

#include <QDateTime>
#include <cstdio>

#include "features/home/domain/received_report_ids.h"
#include "features/home/domain/report.h"

#if VARO_HAVE_BENCHMARK
#include <benchmark/benchmark.h>

namespace {

const QDateTime kStart(QDate(2026, 12, 1), QTime(7, 0));

QString endText(const QDateTime& end) {
    return end.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A day and a half of reports at a hundred a day: what the set holds in a steady state.
ReceivedReportIds steadySet(int ids) {
    ReceivedReportIds set;
    for (int i = 0; i < ids; ++i)
        set.insert(QStringLiteral("r%1").arg(i), endText(kStart.addSecs(864 * i)));
    return set;
}

void takeBatch(benchmark::State& state) {
    ReceivedReportIds set = steadySet(150);
    QList<Report> batch;
    for (int i = 0; i < state.range(0); ++i) {
        Report report;
        report.id = QStringLiteral("new%1").arg(i);
        report.end = endText(kStart.addDays(2));
        batch << report;
    }
    for (auto _ : state) {
        ReceivedReportIds copy = set;
        for (const Report& report : batch)
            if (!copy.contains(report.id)) copy.insert(report.id, report.end);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(takeBatch)->Arg(1)->Arg(49);

void forgetPassed(benchmark::State& state) {
    const ReceivedReportIds set = steadySet(int(state.range(0)));
    // The window of the next minute: it leaves at most one report behind.
    const QDateTime window = kStart.addDays(2);
    for (auto _ : state) {
        ReceivedReportIds copy = set;
        benchmark::DoNotOptimize(copy.forgetPassed(window));
    }
}
BENCHMARK(forgetPassed)->Arg(150)->Arg(3000);

void appendToList(benchmark::State& state) {
    QList<Report> list(ReportList::kMaxLength);
    const QList<Report> batch(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(ReportList::appendBatch(list, batch));
}
BENCHMARK(appendToList)->Arg(1)->Arg(49);

}  // namespace

BENCHMARK_MAIN();
#else
int main() {
    std::fprintf(stderr, "built without Google Benchmark (libbenchmark-dev)\n");
    return 0;
}
#endif
