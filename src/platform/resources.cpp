/*
 * Registers both compiled-in Qt resource sets once, however often it is called.
 */
#include "platform/resources.h"

#include <QtGlobal>

static void initAll() {
    Q_INIT_RESOURCE(assets);
    Q_INIT_RESOURCE(env);
}

void initVaroResources() {
    static const bool done = (initAll(), true);
    Q_UNUSED(done);
}
