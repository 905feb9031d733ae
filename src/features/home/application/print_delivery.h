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

#include "core/snackbar_info.h"
#include "features/home/domain/report.h"
#include "state/scope.h"

struct PrinterHoldEvent;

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

// The pauses the user can choose.
enum class PauseLength { hour, untilTomorrowMorning, untilResumed };
// Where a pause of `length` chosen at `now` ends: an invalid time for one until resumed.
QDateTime pauseEnd(PauseLength length, const QDateTime& now);

// For the screens.
bool isPaused(state::Scope& scope);
// "Printing paused until 10:30" (or a date when not today), "…until resumed"; empty while
// printing is not paused.
QString pausedText(state::Scope& scope);
// The bar that tells of a printer's hold beginning or ending.
SnackbarInfo holdNotice(state::Scope& scope, const PrinterHoldEvent& event);

// Why a listed report has not printed yet, when it waits in the agent.
enum class Waiting { no, paused, printer };
Waiting waitingOf(state::Scope& scope, const Report& report);
QString waitingText(Waiting waiting);

}  // namespace print_delivery
