#pragma once
// Which printing service the agent uses: the system's own where the build has it, because it
// follows a job to its end (CUPS through libcups on Linux, the spooler on Windows); Qt's own print
// support everywhere else. The environment variable VARO_PRINTING ("cups", "spooler" or
// "portable") overrides the choice for one run, so one build can test both.

#include <QObject>
#include <QString>
#include <memory>

#include "platform/printing_service.h"

enum class PrintingBackend { cups, spooler, portable };

// Whether this build can print through libcups at all.
bool cupsBackendBuilt();

// The build's choice unless VARO_PRINTING asks for another one this build has.
PrintingBackend chosenPrintingBackend();

QString printingBackendName(PrintingBackend backend);

std::unique_ptr<PrintingService> createPrintingService(QObject* parent = nullptr);
