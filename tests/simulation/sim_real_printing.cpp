/*
 * Passes printing calls on to the program's own service, counting each one that is still out and
 * cutting it off once the process is killed. Listing, health, submission and following a job all
 * go through counted(), while printerKind answers directly. The alive flag and busy count are
 * shared pointers, so coroutines and jobs still out can go on using them whatever happens to the
 * service object. printPdf is submitPdf followed by waiting on the job, so it reports the same
 * hand-over and is cut off the same way.
 */
#include "sim_real_printing.h"

#include <QCoroSignal>

#include "core/async.h"
#include "platform/printing_backend.h"

namespace {

// What a killed process waits for: it never comes.
QCoro::Task<void> never() {
    static async::Latch* nothing = new async::Latch;
    co_await qCoro(nothing, &async::Latch::fired);
}

// Counts itself busy while it runs, and goes quiet for a process that was killed meanwhile.
template <class T>
QCoro::Task<T> counted(QCoro::Task<T> task, std::shared_ptr<bool> alive, std::shared_ptr<int> busy) {
    // QCoro tasks start at once, so the count is already up when the caller gets its task back.
    ++*busy;
    std::optional<T> value;
    std::exception_ptr failure;
    try {
        // A failure is kept rather than let through, so that the count below comes down on that
        // path too.
        value = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // The count drops before the alive check: a killed process parks in never() for good, and
    // would otherwise be counted as busy for ever.
    --*busy;
    if (!*alive) co_await never();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*value);
}

class SeveredJob final : public PrintJob {
public:
    SeveredJob(std::shared_ptr<PrintJob> job, std::shared_ptr<bool> alive, std::shared_ptr<int> busy)
        : _job(std::move(job)), _alive(std::move(alive)), _busy(std::move(busy)) {}
    QCoro::Task<bool> finished() override { return counted(_job->finished(), _alive, _busy); }
    void withdraw() override {
        // After a kill the job stays in the queue as it was, since a dead process can withdraw
        // nothing.
        if (*_alive) _job->withdraw();
    }

private:
    std::shared_ptr<PrintJob> _job;
    std::shared_ptr<bool> _alive;
    std::shared_ptr<int> _busy;
};

}  // namespace

SimRealPrinting::SimRealPrinting(std::function<void(const QByteArray&)> handedOver)
    : _inner(createPrintingService()), _handedOver(std::move(handedOver)) {}

QCoro::Task<QList<PrinterInfo>> SimRealPrinting::listPrinters() {
    return counted(_inner->listPrinters(), _alive, _busy);
}

QCoro::Task<PrinterHealth> SimRealPrinting::printerHealth(QString printerId) {
    return counted(_inner->printerHealth(std::move(printerId)), _alive, _busy);
}

QString SimRealPrinting::printerKind(const QString& printerId) const {
    return _inner->printerKind(printerId);
}

QCoro::Task<std::shared_ptr<PrintJob>> SimRealPrinting::submitPdf(QString printerId,
                                                                  QByteArray pdf, QString jobName,
                                                                  PageFormat format) {
    // Copies live in the coroutine frame, so nothing after the co_await reads this object's
    // members.
    const std::shared_ptr<bool> alive = _alive;
    const std::shared_ptr<int> busy = _busy;
    const std::function<void(const QByteArray&)> handedOver = _handedOver;
    // Kept because pdf is moved away into the hand-over below.
    const QByteArray document = pdf;
    std::shared_ptr<PrintJob> job = co_await counted(
        _inner->submitPdf(std::move(printerId), std::move(pdf), std::move(jobName), format), alive,
        busy);
    if (handedOver) handedOver(document);
    co_return std::make_shared<SeveredJob>(std::move(job), alive, busy);
}

QCoro::Task<bool> SimRealPrinting::printPdf(QString printerId, QByteArray pdf, QString jobName,
                                            PageFormat format) {
    const std::shared_ptr<PrintJob> job =
        co_await submitPdf(std::move(printerId), std::move(pdf), std::move(jobName), format);
    co_return co_await job->finished();
}
