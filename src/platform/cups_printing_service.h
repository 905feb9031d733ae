#pragma once
// Printing through CUPS: queues come from the local scheduler (or CUPS_SERVER), and a PDF goes
// to a queue unchanged as one job that is followed until it completes, on the one scheduler
// connection it was sent on.

#include <QHash>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <memory>

#include "platform/printing_service.h"

class CupsPrintingService : public PrintingService {
    Q_OBJECT
public:
    explicit CupsPrintingService(QObject* parent = nullptr);
    // Waits for the CUPS calls in progress, if any; jobs being followed then answer false.
    ~CupsPrintingService() override;

    QCoro::Task<QList<PrinterInfo>> listPrinters() override;
    QCoro::Task<bool> printPdf(QString printerId, QByteArray pdf, QString jobName,
                               PageFormat format) override;
    QCoro::Task<std::shared_ptr<PrintJob>> submitPdf(QString printerId, QByteArray pdf,
                                                     QString jobName, PageFormat format) override;
    QString printerKind(const QString& printerId) const override { return _kinds.value(printerId); }

    // How long a submitted job is followed before printPdf gives up with false. The job itself
    // stays in the queue and may still print later.
    void setPollLimit(std::chrono::milliseconds limit) { _pollLimit = limit; }
    std::chrono::milliseconds pollLimit() const { return _pollLimit; }

    // What this service has asked of the scheduler so far: connections opened and requests sent
    // while following jobs. A field engineer's (and a test's) view of the load on cupsd.
    struct Traffic {
        std::atomic<int> connections = 0;
        std::atomic<int> requests = 0;
    };
    int connectionsOpened() const { return _traffic->connections; }
    int followRequests() const { return _traffic->requests; }

private:
    // libcups blocks on the network: every call runs here, never on the UI thread.
    QThreadPool _pool;
    // Shared with the coroutines, so that one resuming after the service is gone can tell, and
    // with the pool's requests, so that one the scheduler holds open gives up.
    std::shared_ptr<std::atomic<bool>> _destroyed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Traffic> _traffic = std::make_shared<Traffic>();
    std::chrono::milliseconds _pollLimit = std::chrono::minutes(10);
    QHash<QString, QString> _kinds;  // of the last listing
};
