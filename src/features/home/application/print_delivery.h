#pragma once
// Where a batch goes once it has waited its delay: to the printer, or held in the agent. While
// the user has paused automatic printing, and while the chosen printer says it is not ready
// (stopped, paused, rejecting, offline, out of paper), reports wait here, listed and on record as
// not taken, instead of in the printer's queue where they would run out of time; when the hold
// ends they print in the order they arrived. A printing service that cannot tell a printer's
// state never holds anything. Row presses are not held: a person asked for that report.

#include <QDateTime>
#include <QList>

#include <QCoroTask>

#include "features/home/domain/report.h"
#include "state/scope.h"


namespace print_delivery {

// A batch a cycle or the start brings.
QCoro::Task<void> deliver(state::Ref ref, QList<Report> batch);
// Each cycle, before its fetch: a pause whose end has come ends, and what waits for a printer
// that is ready again prints. No timer of its own: the cycle's minute is when it is looked at.
QCoro::Task<void> releaseDue(state::Ref ref);

// Pauses until `until` (invalid: until resumed); kept in the settings store across a restart.
void pause(const state::Ref& ref, const QDateTime& until);
// Ends the pause and prints what it held, unless the printer is not ready.
QCoro::Task<void> resume(state::Ref ref);
// The pause the settings store kept, and the reports it held among those the restore offers.
void restorePause(const state::Ref& ref);

// For the screens: the end of the pause, "until resumed" when invalid.
bool isPaused(state::Scope& scope);

}  // namespace print_delivery
