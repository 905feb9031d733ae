#pragma once
// Printing through Qt's own print support, for systems where the agent has no spooler client of
// its own (Windows today): printers are Qt's, and each PDF page is rendered and painted onto the
// chosen printer. The spooler is not followed: a job counts once it has taken the whole document.

#include <QThreadPool>
#include <atomic>
#include <memory>

#include "platform/printing_service.h"

class PortablePrintingService : public PrintingService {
    Q_OBJECT
public:
    explicit PortablePrintingService(QObject* parent = nullptr);
    // Waits for a rendering in progress, if any.
    ~PortablePrintingService() override;

    QCoro::Task<QList<PrinterInfo>> listPrinters() override;
    // True once the print system has taken every page; false when the printer refuses work (it is
    // stopped or paused, or the job was aborted on the way). Throws Failure, naming the printer,
    // for an unknown printer, an unreadable document or a printer that cannot be opened.
    QCoro::Task<bool> printPdf(QString printerId, QByteArray pdf, QString jobName,
                               PageFormat format) override;

    // Dots per inch at which pages are rendered for the printer.
    static constexpr int renderResolution = 300;

private:
    // Rendering a page and spooling it block for seconds: never on the UI thread.
    QThreadPool _pool;
};
