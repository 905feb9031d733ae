/*
 * Picks the printing service from what the build contains and what VARO_PRINTING asks for. The
 * variable is read anew on each call, and a value that cannot be honoured is logged and falls back
 * to the build's own choice instead of failing.
 */
#include "platform/printing_backend.h"

#include <QByteArray>

#include "core/log_categories.h"
#include "platform/portable_printing_service.h"
#ifdef VARO_HAVE_CUPS
#include "platform/cups_printing_service.h"
#endif

bool cupsBackendBuilt() {
#ifdef VARO_HAVE_CUPS
    return true;
#else
    return false;
#endif
}

PrintingBackend chosenPrintingBackend() {
    const PrintingBackend built =
        cupsBackendBuilt() ? PrintingBackend::cups : PrintingBackend::portable;
    // Case and surrounding spaces do not matter: " CUPS " reads as "cups", and a blank value
    // counts as unset.
    const QByteArray asked = qgetenv("VARO_PRINTING").trimmed().toLower();
    if (asked.isEmpty()) return built;
    if (asked == "portable") return PrintingBackend::portable;
    if (asked == "cups") {
        if (cupsBackendBuilt()) return PrintingBackend::cups;
        qCWarning(lcPrint) << "VARO_PRINTING=cups, but this build has no CUPS support: printing"
                              " through Qt";
        return built;
    }
    qCWarning(lcPrint).noquote() << "VARO_PRINTING=" + QString::fromLocal8Bit(asked)
                                 << "is neither cups nor portable: printing through"
                                 << printingBackendName(built);
    return built;
}

QString printingBackendName(PrintingBackend backend) {
    return backend == PrintingBackend::cups ? QStringLiteral("cups") : QStringLiteral("portable");
}

std::unique_ptr<PrintingService> createPrintingService(QObject* parent) {
#ifdef VARO_HAVE_CUPS
    // The guard must stay around this branch, since the CUPS header is included only under the
    // same macro.
    if (chosenPrintingBackend() == PrintingBackend::cups)
        return std::make_unique<CupsPrintingService>(parent);
#endif
    return std::make_unique<PortablePrintingService>(parent);
}
