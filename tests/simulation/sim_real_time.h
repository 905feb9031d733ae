#pragma once
// Real-time timers the agent starts outside its TimeSource (sim_real_time.cpp): shortened a
// hundredfold in runs on the doubles, and known, so that the simulation waits for them.

void shortenRealTimers(bool on);
// Whether a single-shot real-time timer started from the executable's code is still running.
bool realTimersRunning();
