#include "platform/portable_printing_service.h"

#include <QBuffer>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPrinter>
#include <QPrinterInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

#include <QCoroFuture>

#include "core/failure.h"
#include "core/log_categories.h"

namespace {

// The workers answer with text rather than throw: a Failure thrown on the pool would reach the
// coroutine wrapped in a QUnhandledException.
struct Listing {
    QList<PrinterInfo> printers;
};

struct Outcome {
    bool accepted = false;
    QString error;
};

Listing fetchPrinters() {
    Listing listing;
    const QList<QPrinterInfo> printers = QPrinterInfo::availablePrinters();
    for (const QPrinterInfo& printer : printers) {
        const QString description = printer.description();
        listing.printers.append(
            {printer.printerName(), description.isEmpty() ? printer.printerName() : description});
    }
    return listing;
}

QString readError(QPdfDocument::Error error) {
    switch (error) {
        case QPdfDocument::Error::None:
            return QStringLiteral("it has no pages");
        case QPdfDocument::Error::DataNotYetAvailable:
            return QStringLiteral("it is incomplete");
        case QPdfDocument::Error::InvalidFileFormat:
            return QStringLiteral("it is not a PDF document");
        case QPdfDocument::Error::IncorrectPassword:
            return QStringLiteral("it is protected by a password");
        case QPdfDocument::Error::UnsupportedSecurityScheme:
            return QStringLiteral("its protection is not supported");
        default:
            return QStringLiteral("it cannot be read");
    }
}

// The whole page as the server laid it out, as large as the sheet allows without distortion.
QRect placeOnSheet(QSizeF page, QRect sheet) {
    const QSize size = page.scaled(sheet.size(), Qt::KeepAspectRatio).toSize();
    return QRect(sheet.topLeft() + QPoint((sheet.width() - size.width()) / 2,
                                          (sheet.height() - size.height()) / 2),
                 size);
}

Outcome printDocument(const QString& printerId, const QByteArray& pdf, const QString& jobName,
                      const PageFormat& format) {
    Outcome outcome;
    const QString where = QStringLiteral("Printing on \"%1\" failed: ").arg(printerId);

    // QPrinter quietly takes the default printer for a name it does not know. Qt cannot tell a
    // removed printer from a print system that does not answer: both list no such printer.
    const QPrinterInfo info = QPrinterInfo::printerInfo(printerId);
    if (info.isNull()) {
        outcome.error = where + QStringLiteral("the print system lists no such printer");
        return outcome;
    }
    // A stopped or paused printer would keep the job for later, when nobody waits for it any more.
    if (info.state() == QPrinter::Error) {
        qCWarning(lcPrint).noquote() << "Printer" << printerId << "is stopped: nothing was sent";
        return outcome;
    }

    QBuffer source;
    source.setData(pdf);
    source.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&source);
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1) {
        outcome.error = where + QStringLiteral("the document cannot be printed: ") +
                        readError(document.error());
        return outcome;
    }

    QPrinter printer(info, QPrinter::HighResolution);
    printer.setDocName(jobName);
    printer.setResolution(PortablePrintingService::renderResolution);
    const QPageSize paper(
        QSizeF(std::min(format.width, format.height), std::max(format.width, format.height)),
        QPageSize::Point);
    QPageLayout layout(
        paper, format.isLandscape() ? QPageLayout::Landscape : QPageLayout::Portrait,
        QMarginsF(format.marginLeft, format.marginTop, format.marginRight, format.marginBottom),
        QPageLayout::Point);
    // The server has laid the margins out inside the document's pages: painting starts at the
    // sheet's corner, or they would count twice. (A layout carries its own mode, so this comes
    // with it rather than from setFullPage before it.)
    layout.setMode(QPageLayout::FullPageMode);
    printer.setPageLayout(layout);

    QPainter painter;
    if (!painter.begin(&printer)) {
        outcome.error = where + QStringLiteral("the printer cannot be opened");
        return outcome;
    }
    const QRect sheet = printer.paperRect(QPrinter::DevicePixel).toRect();
    for (int page = 0; page < document.pageCount(); ++page) {
        if (page > 0 && !printer.newPage()) {
            printer.abort();
            painter.end();
            outcome.error = where + QStringLiteral("page %1 was not taken").arg(page + 1);
            return outcome;
        }
        const QRect target = placeOnSheet(document.pagePointSize(page), sheet);
        const QImage image = document.render(page, target.size());
        if (image.isNull()) {
            printer.abort();
            painter.end();
            outcome.error = where + QStringLiteral("page %1 cannot be rendered").arg(page + 1);
            return outcome;
        }
        painter.drawImage(target, image);
    }
    const bool ended = painter.end();
    if (printer.printerState() == QPrinter::Aborted) return outcome;
    if (!ended || printer.printerState() == QPrinter::Error) {
        outcome.error = where + QStringLiteral("the print system did not take the document");
        return outcome;
    }
    outcome.accepted = true;
    return outcome;
}

}  // namespace

PortablePrintingService::PortablePrintingService(QObject* parent) : PrintingService(parent) {}

PortablePrintingService::~PortablePrintingService() {
    _pool.waitForDone();
}

QCoro::Task<QList<PrinterInfo>> PortablePrintingService::listPrinters() {
    const Listing listing = co_await QtConcurrent::run(&_pool, &fetchPrinters);
    co_return listing.printers;
}

QCoro::Task<bool> PortablePrintingService::printPdf(QString printerId, QByteArray pdf,
                                                    QString jobName, PageFormat format) {
    // No capturing lambdas: see the CUPS service on g++ 12 and coroutine arguments.
    QFuture<Outcome> printing =
        QtConcurrent::run(&_pool, &printDocument, printerId, pdf, jobName, format);
    const Outcome outcome = co_await printing;
    if (!outcome.error.isEmpty()) throw Failure(outcome.error);
    co_return outcome.accepted;
}
