#pragma once
// The real CUPS service, counting the print requests it has been given and those still out, so
// that a test knows when the only thing left to wait for is the virtual clock.

#include <QElapsedTimer>
#include <QTest>
#include <functional>
#include <memory>

#include "features/home/home_page_providers.h"
#include "platform/cups_printing_service.h"
#include "manual_time_source.h"
#include "state/scope.h"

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

    // Waits until `done`: real time for the server and CUPS, and the animation's virtual second
    // whenever nothing else is left to wait for.
    bool finishPrinting(state::Scope& scope, ManualTimeSource& time,
                        const std::function<bool()>& done, int realMs = 30000) const {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done() && elapsed.elapsed() < realMs) {
            QTest::qWait(10);
            if (done()) break;
            if (scope.read(showAnimationProvider) && *busy == 0 && time.activeTimerCount() > 0)
                time.advance(std::chrono::seconds(1));
        }
        return done();
    }
};
