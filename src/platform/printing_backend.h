#pragma once
// Which printing service the agent uses. CUPS where the build has libcups, because it follows a
// job to its end; Qt's own print support everywhere else. The environment variable VARO_PRINTING
// ("cups" or "portable") overrides the choice for one run, so one build can test both.

#include <QObject>
#include <QString>
#include <memory>

#include "platform/printing_service.h"

enum class PrintingBackend { cups, portable };

// Whether this build can print through libcups at all.
bool cupsBackendBuilt();

// The build's choice unless VARO_PRINTING asks for another one this build has.
PrintingBackend chosenPrintingBackend();

QString printingBackendName(PrintingBackend backend);

std::unique_ptr<PrintingService> createPrintingService(QObject* parent = nullptr);
