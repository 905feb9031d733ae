#pragma once
// The printing service this run uses (CUPS, or Qt's print support when VARO_PRINTING=portable),
// counting the print requests it has been given and those still out, so that a test knows when
// the only thing left to wait for is the virtual clock.

#include <QElapsedTimer>
#include <QTest>
#include <functional>
#include <memory>

#include "features/home/home_page_providers.h"
#include "manual_time_source.h"
#include "platform/printing_backend.h"
#include "state/scope.h"

// Whether this run prints through CUPS, which sends the PDF unchanged and follows each job until it
// ends, rather than through Qt's print support (VARO_PRINTING=portable), which sends its own
// rendering of the pages and lets go once the spooler has taken them.
inline bool printingThroughCups() {
    return chosenPrintingBackend() == PrintingBackend::cups;
}

// For the tests about a CUPS job followed after it was handed over, or about the moment a page
// comes out, which Qt's print support does not wait for.
#define SKIP_UNLESS_PRINTING_THROUGH_CUPS()                                                   \
    do {                                                                                      \
        if (!printingThroughCups())                                                           \
            QSKIP(                                                                            \
                "Qt's print support (VARO_PRINTING=portable) does not follow a job once the " \
                "spooler has taken it");                                                      \
    } while (false)

// For the tests about what CUPS says of a printer (stopped, rejecting, offline), which Qt's print
// support cannot tell: its service answers every printer's state as unknown.
#define SKIP_UNLESS_PRINTER_STATE_IS_TOLD()                                                     \
    do {                                                                                        \
        if (!printingThroughCups())                                                             \
            QSKIP("Qt's print support (VARO_PRINTING=portable) cannot tell a printer's state"); \
    } while (false)

// Busy while it is being followed: between its hand-over and the follow, only the virtual clock
// (the animation's hold of the job before it) is left to wait for.
class CountedJob final : public PrintJob {
public:
    CountedJob(std::shared_ptr<PrintJob> job, std::shared_ptr<int> busy)
        : _job(std::move(job)), _busy(std::move(busy)) {}

    // The follow holds no reference to the job itself, as the agent's own follow does not.
    QCoro::Task<bool> finished() override { return follow(_job->finished(), _busy); }
    void withdraw() override { _job->withdraw(); }
    QString id() const override { return _job->id(); }

private:
    // Not a member: a time limit may let go of the job while it is still being followed.
    static QCoro::Task<bool> follow(QCoro::Task<bool> following, std::shared_ptr<int> busy) {
        ++*busy;
        try {
            const bool done = co_await std::move(following);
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

class ObservedPrinting final : public PrintingService {
public:
    std::shared_ptr<int> busy = std::make_shared<int>(0);
    int calls = 0;
    // Answers as a printing service that cannot tell a printer's state: a stopped queue then
    // keeps the jobs it is given, as such a service would.
    bool hidesHealth = false;

    QCoro::Task<QList<PrinterInfo>> listPrinters() override { return _printing->listPrinters(); }
    QString printerKind(const QString& printerId) const override {
        return _printing->printerKind(printerId);
    }
    QCoro::Task<PrinterHealth> printerHealth(QString printerId) override {
        if (hidesHealth) return PrintingService::printerHealth(std::move(printerId));
        return _printing->printerHealth(std::move(printerId));
    }
    QCoro::Task<FoundJob> findJob(QString printerId, QString jobId) override {
        return _printing->findJob(std::move(printerId), std::move(jobId));
    }

    // A job counts as busy while it is handed over and while it is followed.
    QCoro::Task<std::shared_ptr<PrintJob>> submitPdf(QString printerId, QByteArray pdf,
                                                     QString jobName, PageFormat format) override {
        ++calls;
        // The request may outlive this object (a time limit gives up on it), so only the
        // shared counter is touched after the wait.
        const std::shared_ptr<int> counter = busy;
        ++*counter;
        std::shared_ptr<PrintJob> job;
        try {
            job = co_await _printing->submitPdf(std::move(printerId), std::move(pdf),
                                                std::move(jobName), format);
        } catch (...) {
            --*counter;
            throw;
        }
        --*counter;
        co_return std::make_shared<CountedJob>(std::move(job), counter);
    }

    // Counted the same way: handed over, then followed.
    QCoro::Task<bool> printPdf(QString printerId, QByteArray pdf, QString jobName,
                               PageFormat format) override {
        const std::shared_ptr<PrintJob> job =
            co_await submitPdf(std::move(printerId), std::move(pdf), std::move(jobName), format);
        co_return co_await job->finished();
    }

    // Waits until `done`: real time for the server and the printer, and the animation's virtual
    // second whenever nothing else is left to wait for.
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

    // Lets whatever is printing end, held jobs and the animation's hold included, so that a test
    // leaves no batch suspended on a clock nobody moves any more.
    bool settle(state::Scope& scope, ManualTimeSource& time, int realMs = 30000) const {
        return finishPrinting(
            scope, time,
            [&] {
                return *busy == 0 && !scope.read(isPrintingBoolProvider) &&
                       !scope.read(showAnimationProvider);
            },
            realMs);
    }

private:
    const std::unique_ptr<PrintingService> _printing = createPrintingService();
};
