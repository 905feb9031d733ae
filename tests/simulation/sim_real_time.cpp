// The agent waits in real time in one place outside its TimeSource: the grace an answer on its
// way gets once the exchange's time limit has passed (HttpClient, through a SystemTimeSource of
// its own). In the simulation virtual time would run on for days meanwhile, and the wait would
// end at whatever moment the machine's speed gave. So this executable starts QTimers its own
// way: a single-shot timer started from code linked into it is kept in a list, so that the
// simulation waits for it before time moves on, and shortened a hundredfold while a simulation
// with doubles runs. Qt's own libraries keep their timers (they bind their calls inside
// themselves).

#include <dlfcn.h>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "sim_real_time.h"

namespace {
bool shortened = false;
std::vector<QPointer<QTimer>>& started() {
    static std::vector<QPointer<QTimer>> timers;
    return timers;
}
}  // namespace

void shortenRealTimers(bool on) {
    shortened = on && !qEnvironmentVariableIsSet("VARO_SIMULATE_REAL_TIMERS");
}

bool realTimersRunning() {
    std::vector<QPointer<QTimer>>& timers = started();
    std::erase_if(timers, [](const QPointer<QTimer>& timer) {
        return !timer || !timer->isActive() || !timer->isSingleShot();
    });
    return !timers.empty();
}

void QTimer::start(int msec) {
    using Start = void (*)(QTimer*, int);
    static const Start original = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "_ZN6QTimer5startEi"));
    if (msec < 100) {
        original(this, msec);
        return;
    }
    original(this, shortened ? std::max(1, msec / 100) : msec);
    started().push_back(this);
}
