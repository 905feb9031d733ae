#pragma once
// The real CUPS service, counting the print requests it has been given and those still out, so
// that a test knows when the only thing left to wait for is the virtual clock.

#include <memory>

#include "platform/cups_printing_service.h"

class ObservedCups final : public CupsPrintingService {
public:
    std::shared_ptr<int> busy = std::make_shared<int>(0);
    int calls = 0;

    QCoro::Task<bool> printPdf(QString printerId, QByteArray pdf, QString jobName,
                               PageFormat format) override {
        ++calls;
        // The request may outlive this object (a time limit gives up on it), so only the
        // shared counter is touched after the wait.
        const std::shared_ptr<int> counter = busy;
        ++*counter;
        try {
            const bool done = co_await CupsPrintingService::printPdf(
                std::move(printerId), std::move(pdf), std::move(jobName), format);
            --*counter;
            co_return done;
        } catch (...) {
            --*counter;
            throw;
        }
    }
};
