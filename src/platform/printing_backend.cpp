/*
 * Picks the printing service and builds it. builtBackend settles at compile time what this build
 * has, chosenPrintingBackend lets VARO_PRINTING change that only to something the build can do,
 * and createPrintingService turns the answer into an object. A request that cannot be met is
 * logged and answered with the built backend, so the caller gets a service either way.
 */
#include "platform/printing_backend.h"

#include <QByteArray>

#include "core/log_categories.h"
#include "platform/portable_printing_service.h"
#ifdef VARO_HAVE_CUPS
#include "platform/cups_printing_service.h"
#endif
#ifdef VARO_HAVE_WINSPOOL
#include "platform/windows/windows_printing_service.h"
#endif

namespace {

// The system's own service this build has.
PrintingBackend builtBackend() {
#if defined(VARO_HAVE_CUPS)
    // Wins when both macros are defined: the spooler branch is then not compiled.
    return PrintingBackend::cups;
#elif defined(VARO_HAVE_WINSPOOL)
    return PrintingBackend::spooler;
#else
    return PrintingBackend::portable;
#endif
}

}  // namespace

bool cupsBackendBuilt() {
#ifdef VARO_HAVE_CUPS
    return true;
#else
    return false;
#endif
}

PrintingBackend chosenPrintingBackend() {
    const PrintingBackend built = builtBackend();
    // Read anew on each call, with nothing kept. Case and surrounding spaces do not matter, so "
    // CUPS " asks for cups.
    const QByteArray asked = qgetenv("VARO_PRINTING").trimmed().toLower();
    if (asked.isEmpty()) return built;
    if (asked == "portable") return PrintingBackend::portable;
    if (asked == "cups" || asked == "spooler") {
        // In a portable build both names fail this test, since its own name is "portable", and the
        // warning follows.
        if (asked == printingBackendName(built).toLatin1()) return built;
        qCWarning(lcPrint).noquote() << "VARO_PRINTING=" + QString::fromLatin1(asked)
                                     << "is not in this build: printing through"
                                     << printingBackendName(built);
        return built;
    }
    qCWarning(lcPrint).noquote() << "VARO_PRINTING=" + QString::fromLocal8Bit(asked)
                                 << "is neither cups, spooler nor portable: printing through"
                                 << printingBackendName(built);
    return built;
}

QString printingBackendName(PrintingBackend backend) {
    switch (backend) {
        case PrintingBackend::cups:
            return QStringLiteral("cups");
        case PrintingBackend::spooler:
            return QStringLiteral("spooler");
        case PrintingBackend::portable:
            break;
    }
    return QStringLiteral("portable");
}

std::unique_ptr<PrintingService> createPrintingService(QObject* parent) {
    switch (chosenPrintingBackend()) {
#ifdef VARO_HAVE_CUPS
        case PrintingBackend::cups:
            return std::make_unique<CupsPrintingService>(parent);
#endif
#ifdef VARO_HAVE_WINSPOOL
        case PrintingBackend::spooler:
            return std::make_unique<WindowsPrintingService>(parent);
#endif
        // Portable has no case of its own and leaves the switch here.
        default:
            break;
    }
    return std::make_unique<PortablePrintingService>(parent);
}
