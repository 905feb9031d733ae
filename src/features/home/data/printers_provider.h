#pragma once
// The system's printers; choosing another printer lists them again.

#include "platform/printing_service.h"
#include "state/scope.h"

extern const state::FutureProvider<QList<PrinterInfo>> printersProvider;
// Each step lists the printers again: a printer installed after the start can then be chosen.
inline const state::StateProvider<int> printerListRefreshProvider{"printerListRefreshProvider",
                                                                  [](state::Ref&) {
                                                                      return 0;
                                                                  }};
