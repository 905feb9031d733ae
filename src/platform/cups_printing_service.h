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
    // CUPS keeps ended jobs in its history: a completed one is still found after a restart. One
    // still waiting or printing is followed as a submitted one is.
    QCoro::Task<FoundJob> findJob(QString printerId, QString jobId) override;
    // The queue's state, and for a queue that prints to a network IPP printer, that printer's own:
    // CUPS reports an idle queue whose printer is switched off as idle until a job fails there.
    QCoro::Task<PrinterHealth> printerHealth(QString printerId) override;

    // How long the printer behind a queue is given to answer before it counts as offline.
    void setDeviceTimeout(std::chrono::milliseconds limit) { _deviceTimeout = limit; }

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
    // Asking a printer that is switched off waits for its timeout: never in front of a print.
    QThreadPool _healthPool;
    // Shared with the coroutines, so that one resuming after the service is gone can tell, and
    // with the pool's requests, so that one the scheduler holds open gives up.
    std::shared_ptr<std::atomic<bool>> _destroyed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Traffic> _traffic = std::make_shared<Traffic>();
    std::chrono::milliseconds _pollLimit = std::chrono::minutes(10);
    std::chrono::milliseconds _deviceTimeout = std::chrono::seconds(3);
    QHash<QString, QString> _kinds;  // of the last listing
};
