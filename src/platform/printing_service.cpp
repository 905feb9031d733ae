/*
 * Provides the fallback submitPdf, which awaits printPdf to its end and wraps the answer in a job
 * that is already over.
 */
#include "platform/printing_service.h"

namespace {

class EndedJob final : public PrintJob {
public:
    explicit EndedJob(bool completed) : _completed(completed) {}
    QCoro::Task<bool> finished() override { co_return _completed; }

private:
    bool _completed;
};

}  // namespace

QCoro::Task<std::shared_ptr<PrintJob>> PrintingService::submitPdf(QString printerId, QByteArray pdf,
                                                                  QString jobName,
                                                                  PageFormat format) {
    // A Failure from printPdf leaves here, before any job object exists.
    const bool completed =
        co_await printPdf(std::move(printerId), std::move(pdf), std::move(jobName), format);
    co_return std::make_shared<EndedJob>(completed);
}
