#pragma once
// Printing through the Windows spooler: the printers are the spooler's; each PDF page is rendered
// with Qt PDF and handed to the Win32 core, which prints it through GDI (A4, the report's
// orientation, the whole sheet, the document name as the job's name); the job StartDoc gives is
// then followed with GetJob until it is printed, deleted or gone, as the CUPS service follows
// its jobs.

#include <QHash>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <memory>

#include "platform/printing_service.h"

class WindowsPrintingService : public PrintingService {
    Q_OBJECT
public:
    explicit WindowsPrintingService(QObject* parent = nullptr);
    // Waits for the spooler calls in progress, if any; jobs being followed then answer false.
    ~WindowsPrintingService() override;

    QCoro::Task<QList<PrinterInfo>> listPrinters() override;
    QCoro::Task<bool> printPdf(QString printerId, QByteArray pdf, QString jobName,
                               PageFormat format) override;
    QCoro::Task<std::shared_ptr<PrintJob>> submitPdf(QString printerId, QByteArray pdf,
                                                     QString jobName, PageFormat format) override;
    // From PRINTER_INFO_2's status bits and attributes, in the IPP terms CUPS reports.
    QCoro::Task<PrinterHealth> printerHealth(QString printerId) override;
    QString printerKind(const QString& printerId) const override { return _kinds.value(printerId); }

    // How long a submitted job is followed before printPdf gives up with false. The job itself
    // stays in the queue and may still print later.
    void setPollLimit(std::chrono::milliseconds limit) { _pollLimit = limit; }
    std::chrono::milliseconds pollLimit() const { return _pollLimit; }

    // Dots per inch at which pages are rendered, at most: the printer's own may be finer.
    static constexpr int renderResolution = 300;

private:
    // Rendering and spooling block for seconds, one document after the other so that a printer
    // gets its jobs in the order they were handed over: never on the UI thread.
    QThreadPool _spoolPool;
    // The looks at submitted jobs, which must not wait behind a document being rendered.
    QThreadPool _followPool;
    QThreadPool _healthPool;
    // Shared with the coroutines, so that one resuming after the service is gone can tell.
    std::shared_ptr<std::atomic<bool>> _destroyed = std::make_shared<std::atomic<bool>>(false);
    std::chrono::milliseconds _pollLimit = std::chrono::minutes(10);
    QHash<QString, QString> _kinds;  // of the last listing
};
