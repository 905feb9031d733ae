#pragma once
// What a start, or a sign-in, brings back from the report ledger for the signed-in account: the
// ids it took, the newest rows with their marks, the reports still waiting to be offered, and
// the window of its last good exchange. Once per session; a fetch waits for it.

#include <QCoroTask>

#include "state/scope.h"

// True when the user should hear that the ledger file had to be started anew. Later calls of the
// same session wait for the first and give false.
QCoro::Task<bool> restoreLedger(state::Ref ref);
