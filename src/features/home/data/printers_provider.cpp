#include "features/home/data/printers_provider.h"

#include <QPointer>

#include "core/failure.h"
#include "features/home/home_page_providers.h"
#include "platform/app_services.h"

const state::FutureProvider<QList<PrinterInfo>> printersProvider{
    "printersProvider", [](state::Ref ref) -> QCoro::Task<QList<PrinterInfo>> {
        // Tied to the choice before asking, so that even a failed listing is tried again
        // once the user picks another printer.
        ref.watch(selectedPrinterUrlProvider);
        ref.watch(printerListRefreshProvider);
        PrintingService* printing = ref.services().printing;
        if (!printing) throw Failure(QStringLiteral("No printing service is available"));
        // A scope that ends while CUPS answers takes its cells with it.
        const QPointer<state::Scope> scope(&ref.scope());
        const QList<PrinterInfo> printers = co_await printing->listPrinters();
        if (!scope) co_return printers;
        // A stored printer that is gone stays chosen: printing then names it in its failure,
        // which says more than a silent switch to another printer would.
        if (ref.read(selectedPrinterUrlProvider).isEmpty() && !printers.isEmpty())
            ref.set(selectedPrinterUrlProvider, printers.first().id);
        co_return printers;
    }};
