/*
 * Looks the clock up afresh at each call, and falls back to one shared system clock when the
 * navigator or its scope's clock is absent.
 */
#include "common_widgets/ui_clock.h"

#include "platform/app_services.h"
#include "core/time_source.h"
#include "routing/navigator.h"
#include "state/scope.h"

TimeSource& uiClock() {
    if (Navigator* navigator = globalContext())
        if (TimeSource* time = navigator->scope().services().time) return *time;
    static SystemTimeSource systemClock;
    return systemClock;
}
