#pragma once
// The program's own printing service (CUPS on a queue of the simulation's own), for the seeds
// that print for real. It counts what is out (hand-overs and jobs being followed) so that the
// virtual clock waits for the real scheduler, tells the world of every hand-over, and once its
// process is killed lets nothing it was doing reach that process again.

#include <functional>
#include <memory>

#include "platform/printing_service.h"

class SimRealPrinting final : public PrintingService {
    Q_OBJECT
public:
    explicit SimRealPrinting(std::function<void(const QByteArray&)> handedOver);

    QCoro::Task<QList<PrinterInfo>> listPrinters() override;
    QCoro::Task<bool> printPdf(QString printerId, QByteArray pdf, QString jobName,
                               PageFormat format) override;
    QCoro::Task<PrinterHealth> printerHealth(QString printerId) override;
    QCoro::Task<std::shared_ptr<PrintJob>> submitPdf(QString printerId, QByteArray pdf,
                                                     QString jobName, PageFormat format) override;
    QString printerKind(const QString& printerId) const override;

    // Hand-overs and follows still out.
    int busy() const { return *_busy; }
    // A killed process: whatever ends from now on ends for nobody.
    void freeze() { *_alive = false; }

private:
    std::unique_ptr<PrintingService> _inner;
    std::function<void(const QByteArray&)> _handedOver;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    std::shared_ptr<int> _busy = std::make_shared<int>(0);
};
