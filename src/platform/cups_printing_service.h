#pragma once
// Printing through CUPS: queues come from the local scheduler (or CUPS_SERVER), and a PDF goes
// to a queue unchanged as one job that is followed until it completes.

#include <QHash>
#include <QThreadPool>
#include <chrono>
#include <memory>

#include "platform/printing_service.h"

class CupsPrintingService : public PrintingService {
    Q_OBJECT
public:
    explicit CupsPrintingService(QObject* parent = nullptr);
    // Waits for the CUPS call in progress, if any; jobs being followed then answer false.
    ~CupsPrintingService() override;

    QCoro::Task<QList<PrinterInfo>> listPrinters() override;
    QCoro::Task<bool> printPdf(QString printerId, QByteArray pdf, QString jobName,
                               PageFormat format) override;
    QString printerKind(const QString& printerId) const override { return _kinds.value(printerId); }

    // How long a submitted job is followed before printPdf gives up with false. The job itself
    // stays in the queue and may still print later.
    void setPollLimit(std::chrono::milliseconds limit) { _pollLimit = limit; }
    std::chrono::milliseconds pollLimit() const { return _pollLimit; }

private:
    // libcups blocks on the network: every call runs here, never on the UI thread.
    QThreadPool _pool;
    // Shared with the coroutines so that one resuming after the service is gone can tell; set and
    // read on the UI thread only.
    std::shared_ptr<bool> _destroyed = std::make_shared<bool>(false);
    std::chrono::milliseconds _pollLimit = std::chrono::minutes(10);
    QHash<QString, QString> _kinds;  // of the last listing
};
