// In-process costs of the fetch step's bookkeeping per cycle: taking a batch through the id set,
// forgetting the ids taken over 30 days before, and appending to the 49-row report list.

#include <QDateTime>
#include <cstdio>

#include "features/home/domain/received_report_ids.h"
#include "features/home/domain/report.h"

#if VARO_HAVE_BENCHMARK
#include <benchmark/benchmark.h>

namespace {

const QDateTime kStart(QDate(2026, 12, 1), QTime(7, 0));

// Reports taken at a hundred a day: 3000 is what the set holds in a steady state, 30 days.
ReceivedReportIds steadySet(int ids) {
    ReceivedReportIds set;
    for (int i = 0; i < ids; ++i) set.insert(QStringLiteral("r%1").arg(i), kStart.addSecs(864 * i));
    return set;
}

void takeBatch(benchmark::State& state) {
    ReceivedReportIds set = steadySet(3000);
    const QDateTime now = kStart.addDays(30);
    QList<Report> batch;
    for (int i = 0; i < state.range(0); ++i) {
        Report report;
        report.id = QStringLiteral("new%1").arg(i);
        batch << report;
    }
    for (auto _ : state) {
        ReceivedReportIds copy = set;
        for (const Report& report : batch)
            if (!copy.contains(report.id)) copy.insert(report.id, now);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(takeBatch)->Arg(1)->Arg(49);

void forgetExpired(benchmark::State& state) {
    const ReceivedReportIds set = steadySet(int(state.range(0)));
    // A minute past 30 days after the first: at most one id is forgotten.
    const QDateTime now = kStart.addDays(30).addSecs(60);
    for (auto _ : state) {
        ReceivedReportIds copy = set;
        benchmark::DoNotOptimize(copy.forgetExpired(now));
    }
}
BENCHMARK(forgetExpired)->Arg(150)->Arg(3000);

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
