/*
 * Hands out one process-wide key, constructed on the first call.
 */
#include "state/navigator_key.h"

NavigatorKey& NavigationService::navigatorKey() {
    static NavigatorKey key;
    return key;
}
