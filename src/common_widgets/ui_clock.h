#pragma once
// The clock the shared feedback views time themselves by: the application scope's, reached
// through the navigator, so tests drive toasts and bars in virtual time.

class TimeSource;

// The scope's clock, or the system clock while no navigator exists.
TimeSource& uiClock();
