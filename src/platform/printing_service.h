#pragma once
// The system's printing as the agent sees it: the printers there are, and a direct print of PDF
// bytes on one of them. Each operating system has its own implementation behind this interface.

#include <QByteArray>
#include <QList>
#include <memory>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include "platform/printer_health.h"

struct PrinterInfo {
    QString id;  // what the agent stores and hands back to printPdf: the queue name
    QString description;
    // As the listing saw the queue; unknown where the service does not tell.
    PrinterHealth health = {};

    bool operator==(const PrinterInfo&) const = default;
};

// A page size with its four margins, all in points (1/72 inch).
struct PageFormat {
    double width = 0;
    double height = 0;
    double marginLeft = 0;
    double marginTop = 0;
    double marginRight = 0;
    double marginBottom = 0;

    bool isLandscape() const { return width > height; }
    bool operator==(const PageFormat&) const = default;

    // 21 cm by 29.7 cm with 2 cm on every side; landscape exchanges the sides, not the margins.
    static constexpr PageFormat a4(bool landscape) {
        constexpr double shortSide = 595.275590551181;
        constexpr double longSide = 841.8897637795275;
        constexpr double margin = 56.69291338582677;
        return landscape ? PageFormat{longSide, shortSide, margin, margin, margin, margin}
                         : PageFormat{shortSide, longSide, margin, margin, margin, margin};
    }
};

// A document the printing system holds, on its way to the paper.
class PrintJob {
public:
    virtual ~PrintJob() = default;
    // Answers as printPdf does once the job has ended. Awaited once.
    virtual QCoro::Task<bool> finished() = 0;
    // Takes the job back if it has not begun to print, without waiting for the answer; a job
    // already printing is left to finish its page.
    virtual void withdraw() {}
    // The printing system's own name for the job, by which findJob finds it again after a
    // restart; empty where the service has none.
    virtual QString id() const { return {}; }
};

// What the printing system still knows of a job it was handed, maybe by a run that has ended.
struct FoundJob {
    enum class State { unknown, waiting, completed, failed };
    State state = State::unknown;  // failed: aborted or canceled
    // While it waits or prints: its end, awaited with finished().
    std::shared_ptr<PrintJob> job;
};

class PrintingService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Throws Failure when the printing system cannot be asked.
    virtual QCoro::Task<QList<PrinterInfo>> listPrinters() = 0;

    // True once the job has completed; false when it was aborted or canceled, or has not finished
    // within the implementation's own limit. Throws Failure, naming the printer and the reason,
    // when the job cannot be handed over at all (unknown printer, printing system unreachable).
    virtual QCoro::Task<bool> printPdf(QString printerId, QByteArray pdf, QString jobName,
                                       PageFormat format) = 0;

    // The printer's state now, asked off the UI thread. A service that cannot tell answers
    // unknown, which never warns anybody. Throws Failure when the printing system cannot be asked.
    virtual QCoro::Task<PrinterHealth> printerHealth(QString printerId) {
        co_return PrinterHealth::unknownFor(std::move(printerId));
    }

    // Hands the document over and answers once the printing system holds it, so that the next
    // one can be handed over while this one prints; one printer prints its jobs in the order
    // they were handed over. Throws as printPdf does. This one prints the whole document first.
    virtual QCoro::Task<std::shared_ptr<PrintJob>> submitPdf(QString printerId, QByteArray pdf,
                                                             QString jobName, PageFormat format);

    // The job of that id on that printer, as a restart asks for the one that was printing when the
    // agent ended. A service that cannot tell answers unknown. Never throws.
    virtual QCoro::Task<FoundJob> findJob(QString printerId, QString jobId) {
        Q_UNUSED(printerId);
        Q_UNUSED(jobId);
        co_return FoundJob{};
    }

    // How a printer seen in the last listing is attached ("usb", "ipp", "socket", ...), never its
    // name, so that error reports may carry it; empty when not known.
    virtual QString printerKind(const QString& printerId) const {
        Q_UNUSED(printerId);
        return {};
    }
};
