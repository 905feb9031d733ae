#pragma once
// The print history a manager asks for: the signed-in account's ledger rows of the reports that
// finished on the chosen days, as a CSV a spreadsheet opens, in the language of the screens.

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

#include <QCoroTask>

#include "platform/ledger_records.h"
#include "state/scope.h"

namespace audit_export {

// The day a row counts for: the day its report finished, as the server wrote it, or the day it
// was recorded when that cannot be read.
QDate dayOf(const LedgerRow& row);
// What its print came to, in the current language: printed, printed late, not printed, not
// taken.
QString outcomeText(const LedgerRow& row);
// The header and one line for each row that counts for a day from `first` to `last`, in the
// order the rows came.
QByteArray csv(const QList<LedgerRow>& rows, QDate first, QDate last);
// The signed-in account's rows for those days, read from the ledger; only the header while
// nobody is signed in.
QCoro::Task<QByteArray> read(state::Scope& scope, QDate first, QDate last);

}  // namespace audit_export
