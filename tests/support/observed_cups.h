#pragma once
// The real CUPS service, counting the print requests it has been given and those still out, so
// that a test knows when the only thing left to wait for is the virtual clock.

#include <QElapsedTimer>
#include <QTest>
#include <functional>
#include <memory>

#include "features/home/home_page_providers.h"
#include "platform/cups_printing_service.h"
#include "manual_time_source.h"
#include "state/scope.h"

// Busy while it is being followed: between its hand-over and the follow, only the virtual clock
// (the animation's hold of the job before it) is left to wait for.
class CountedJob final : public PrintJob {
public:
    CountedJob(std::shared_ptr<PrintJob> job, std::shared_ptr<int> busy)
        : _job(std::move(job)), _busy(std::move(busy)) {}

    QCoro::Task<bool> finished() override { return follow(_job, _busy); }
    void withdraw() override { _job->withdraw(); }

private:
    // Not a member: a time limit may let go of the job while it is still being followed.
    static QCoro::Task<bool> follow(std::shared_ptr<PrintJob> job, std::shared_ptr<int> busy) {
        ++*busy;
        try {
            const bool done = co_await job->finished();
            --*busy;
            co_return done;
        } catch (...) {
            --*busy;
            throw;
        }
    }

    std::shared_ptr<PrintJob> _job;
    std::shared_ptr<int> _busy;
};

class ObservedCups final : public CupsPrintingService {
public:
    std::shared_ptr<int> busy = std::make_shared<int>(0);
    int calls = 0;

    // printPdf comes here too. A job counts as busy while it is handed over and while it is
    // followed.
    QCoro::Task<std::shared_ptr<PrintJob>> submitPdf(QString printerId, QByteArray pdf,
                                                     QString jobName, PageFormat format) override {
        ++calls;
        // The request may outlive this object (a time limit gives up on it), so only the
        // shared counter is touched after the wait.
        const std::shared_ptr<int> counter = busy;
        ++*counter;
        std::shared_ptr<PrintJob> job;
        try {
            job = co_await CupsPrintingService::submitPdf(std::move(printerId), std::move(pdf),
                                                          std::move(jobName), format);
        } catch (...) {
            --*counter;
            throw;
        }
        --*counter;
        co_return std::make_shared<CountedJob>(std::move(job), counter);
    }

    // Waits until `done`: real time for the server and CUPS, and the animation's virtual second
    // whenever nothing else is left to wait for.
    bool finishPrinting(state::Scope& scope, ManualTimeSource& time,
                        const std::function<bool()>& done, int realMs = 30000) const {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done() && elapsed.elapsed() < realMs) {
            QTest::qWait(10);
            if (done()) break;
            if (scope.read(showAnimationProvider) && *busy == 0 && time.activeTimerCount() > 0)
                time.advance(std::chrono::seconds(1));
        }
        return done();
    }
};
