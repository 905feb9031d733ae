#pragma once
// The program's printing service with a timeline of the agent's jobs around it: when each was
// handed over and when its end was known, so that a bench can tell the time the queue held none
// of the agent's jobs (the agent's doing) from the time it was printing them (the queue's).

#include <QDateTime>
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/printing_backend.h"
#include "platform/printing_service.h"

namespace bench {

struct JobTimeline {
    struct Job {
        qint64 handedOverMs = 0;  // since the epoch
        qint64 endedMs = 0;       // 0 while not ended
        bool printed = false;
    };
    std::vector<Job> jobs;

    int printed() const {
        return int(std::count_if(jobs.begin(), jobs.end(), [](const Job& j) { return j.printed; }));
    }
    qint64 lastPrintedAtMs() const {
        qint64 last = 0;
        for (const Job& job : jobs)
            if (job.printed) last = std::max(last, job.endedMs);
        return last;
    }
    // Between the first hand-over and the last end: how long none of the agent's jobs was in the
    // queue (as far as the agent knew), and the longest a job took from its hand-over to its end.
    struct Summary {
        double emptyS = 0;
        double longestJobS = 0;
        double meanJobS = 0;
        int mostAtOnce = 0;
    };
    Summary summary() const {
        Summary result;
        std::vector<std::pair<qint64, int>> events;  // +1 hand-over, -1 end
        for (const Job& job : jobs) {
            if (!job.endedMs) continue;
            events.emplace_back(job.handedOverMs, +1);
            events.emplace_back(job.endedMs, -1);
            result.meanJobS += (job.endedMs - job.handedOverMs) / 1e3;
            result.longestJobS =
                std::max(result.longestJobS, (job.endedMs - job.handedOverMs) / 1e3);
        }
        if (!events.empty()) result.meanJobS /= double(events.size() / 2);
        // An end and a hand-over in the same millisecond: the end first.
        std::sort(events.begin(), events.end());
        int inQueue = 0;
        qint64 emptySince = -1;
        for (const auto& [at, change] : events) {
            if (inQueue == 0 && emptySince >= 0) result.emptyS += (at - emptySince) / 1e3;
            inQueue += change;
            result.mostAtOnce = std::max(result.mostAtOnce, inQueue);
            if (inQueue == 0) emptySince = at;
        }
        return result;
    }
};

class TimedJob final : public PrintJob {
public:
    TimedJob(std::shared_ptr<PrintJob> job, std::shared_ptr<JobTimeline> timeline, size_t index)
        : _job(std::move(job)), _timeline(std::move(timeline)), _index(index) {}
    QCoro::Task<bool> finished() override { return follow(_job->finished(), _timeline, _index); }
    void withdraw() override { _job->withdraw(); }

private:
    // Not a member: the agent may let go of the job while it is still followed.
    static QCoro::Task<bool> follow(QCoro::Task<bool> following,
                                    std::shared_ptr<JobTimeline> timeline, size_t index) {
        const bool printed = co_await std::move(following);
        JobTimeline::Job& job = timeline->jobs[index];
        job.endedMs = QDateTime::currentMSecsSinceEpoch();
        job.printed = printed;
        co_return printed;
    }
    std::shared_ptr<PrintJob> _job;
    std::shared_ptr<JobTimeline> _timeline;
    size_t _index;
};

// The program's own printing service (CUPS here), every job on the timeline.
class CountingPrinting final : public PrintingService {
public:
    std::shared_ptr<JobTimeline> timeline = std::make_shared<JobTimeline>();

    QCoro::Task<QList<PrinterInfo>> listPrinters() override { return _inner->listPrinters(); }
    QCoro::Task<PrinterHealth> printerHealth(QString printerId) override {
        return _inner->printerHealth(std::move(printerId));
    }
    QString printerKind(const QString& printerId) const override {
        return _inner->printerKind(printerId);
    }
    QCoro::Task<std::shared_ptr<PrintJob>> submitPdf(QString printerId, QByteArray pdf,
                                                     QString jobName, PageFormat format) override {
        const std::shared_ptr<JobTimeline> jobs = timeline;
        std::shared_ptr<PrintJob> job = co_await _inner->submitPdf(
            std::move(printerId), std::move(pdf), std::move(jobName), format);
        jobs->jobs.push_back({QDateTime::currentMSecsSinceEpoch(), 0, false});
        co_return std::make_shared<TimedJob>(std::move(job), jobs, jobs->jobs.size() - 1);
    }
    QCoro::Task<bool> printPdf(QString printerId, QByteArray pdf, QString jobName,
                               PageFormat format) override {
        const std::shared_ptr<PrintJob> job =
            co_await submitPdf(std::move(printerId), std::move(pdf), std::move(jobName), format);
        co_return co_await job->finished();
    }

private:
    std::unique_ptr<PrintingService> _inner = createPrintingService();
};

}  // namespace bench
