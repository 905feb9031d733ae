#pragma once
// The chosen printer's readiness and the reasons it gives, as last asked of the printing service:
// at each check cycle, after each job, when another printer is chosen and when the printer list
// is refreshed. Unknown until the first answer, and whenever the service cannot tell.

#include "platform/printer_health.h"
#include "state/scope.h"

inline const state::StateProvider<PrinterHealth> printerHealthProvider{"printerHealthProvider",
                                                                       [](state::Ref&) {
                                                                           return PrinterHealth{};
                                                                       }};
