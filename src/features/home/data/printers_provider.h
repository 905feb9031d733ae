#pragma once
// The system's printers; choosing another printer lists them again.

#include "platform/printing_service.h"
#include "state/scope.h"

extern const state::FutureProvider<QList<PrinterInfo>> printersProvider;
