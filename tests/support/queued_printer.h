#pragma once

#include <memory>
#include <optional>

#include <QCoroSignal>

#include "core/async.h"
#include "platform/printing_service.h"

// A queue the test empties by hand: each document is taken at once and ends only when the test
// says so, in the order the printer would print them.
class QueuedPrinter final : public PrintingService {
public:
    class Job final : public PrintJob {
    public:
        QCoro::Task<bool> finished() override {
            if (!_done) co_await qCoro(&_ended, &async::Latch::fired);
            co_return _printed;
        }
        // Still pending here: taken back at once.
        void withdraw() override {
            withdrawn = true;
            end(false);
        }
        void end(bool printed) {
            if (_done) return;
            _done = true;
            _printed = printed;
            Q_EMIT _ended.fired();
        }
        // The service's own bound passes: whoever follows the job hears "not printed", although
        // it has not ended.
        void passBound() {
            if (!_done) Q_EMIT _ended.fired();
        }
        QString id() const override { return jobId; }
        bool done() const { return _done; }
        bool printed() const { return _printed; }
        bool withdrawn = false;
        QString jobId;

    private:
        bool _done = false;
        bool _printed = false;
        async::Latch _ended;
    };

    QList<std::shared_ptr<Job>> jobs;
    // While set, a hand-over is not done until this fires, as a spooler that is slow to take it.
    async::Latch* handOverGate = nullptr;
    // What the printer says of itself; unknown while unset.
    std::optional<PrinterHealth> health;

    QCoro::Task<PrinterHealth> printerHealth(QString printerId) override {
        if (!health) co_return PrinterHealth::unknownFor(printerId);
        PrinterHealth told = *health;
        told.printer = printerId;
        co_return told;
    }

    QCoro::Task<QList<PrinterInfo>> listPrinters() override { co_return QList<PrinterInfo>{}; }
    QCoro::Task<bool> printPdf(QString, QByteArray, QString, PageFormat) override {
        co_return false;
    }
    QCoro::Task<std::shared_ptr<PrintJob>> submitPdf(QString, QByteArray, QString,
                                                     PageFormat) override {
        if (async::Latch* gate = handOverGate) co_await qCoro(gate, &async::Latch::fired);
        auto job = std::make_shared<Job>();
        job->jobId = QString::number(jobs.size() + 1);
        jobs.append(job);
        co_return job;
    }
    QCoro::Task<FoundJob> findJob(QString, QString jobId) override {
        for (const std::shared_ptr<Job>& job : jobs) {
            if (job->jobId != jobId) continue;
            if (!job->done()) co_return FoundJob{FoundJob::State::waiting, job};
            co_return FoundJob{
                job->printed() ? FoundJob::State::completed : FoundJob::State::failed, nullptr};
        }
        co_return FoundJob{};
    }
};
