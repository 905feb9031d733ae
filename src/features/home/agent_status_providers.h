#pragma once
// The cells that tell the desktop how the agent is doing while its window may be hidden: the
// last good check, since when the server cannot be reached, the last print that failed and a
// session the server ended. The tray and the desktop notices follow them.

#include <QDateTime>
#include <QString>
#include <optional>

#include "platform/printer_health.h"
#include "state/scope.h"

// When the report server last answered a check.
inline const state::StateProvider<std::optional<QDateTime>> lastCheckTimeProvider{
    "lastCheckTimeProvider", [](state::Ref&) { return std::optional<QDateTime>(); }};
// Since when the service's host has not resolved, while it still does not.
inline const state::StateProvider<std::optional<QDateTime>> hostUnreachableSinceProvider{
    "hostUnreachableSinceProvider", [](state::Ref&) { return std::optional<QDateTime>(); }};

// Why reports were not printed; `record`: the server sent them in a form that cannot be read.
enum class PrintFailureReason { download, printer, settings, record };

// The reports of one batch, or one row printed again, that did not reach the paper: a batch is
// one event however many of its reports failed.
struct PrintFailureEvent {
    quint64 serial = 0;  // a new event is always a change, even with the same content
    int count = 0;
    QString carNumber;   // of the first report that failed
    PrintFailureReason reason = PrintFailureReason::printer;
    bool operator==(const PrintFailureEvent&) const = default;
};
inline const state::StateProvider<std::optional<PrintFailureEvent>> printFailureProvider{
    "printFailureProvider", [](state::Ref&) { return std::optional<PrintFailureEvent>(); }};
// Reports began to wait in the agent for a printer that is not ready, or it is ready again and
// they print: one event each way, however many reports wait.
struct PrinterHoldEvent {
    quint64 serial = 0;
    QString printer;
    bool waiting = true;  // false: ready again
    int count = 0;
    PrinterHealth health;  // what it said when the waiting began
    bool operator==(const PrinterHoldEvent&) const = default;
};
inline const state::StateProvider<std::optional<PrinterHoldEvent>> printerHoldProvider{
    "printerHoldProvider", [](state::Ref&) { return std::optional<PrinterHoldEvent>(); }};
// Whether the latest print that ended failed; a later success clears it.
inline const state::StateProvider<bool> lastPrintFailedProvider{
    "lastPrintFailedProvider", [](state::Ref&) { return false; }};
// Since when the print history (the report ledger) cannot be written, while it still cannot: a
// full disk, or the file held by another program. What is printed meanwhile is kept and written
// once it can be. Not per session: the disk is the same for whoever signs in.
inline const state::StateProvider<std::optional<QDateTime>> historyUnsavedSinceProvider{
    "historyUnsavedSinceProvider", [](state::Ref&) { return std::optional<QDateTime>(); }};

// The reports a start neither prints nor offers, because the run before it ended while its print
// history could not be written: any of those that finished between `from` and `to` may have been
// printed already, and the history cannot tell which.
struct HistoryGap {
    QDateTime from;
    QDateTime to;
    bool operator==(const HistoryGap&) const = default;
};
inline const state::StateProvider<std::optional<HistoryGap>> historyGapProvider{
    "historyGapProvider", [](state::Ref&) { return std::optional<HistoryGap>(); }};

// Counts the sessions that ended because the server refused the token. Never reset.
inline const state::StateProvider<quint64> sessionsRefusedProvider{
    "sessionsRefusedProvider", [](state::Ref&) { return quint64(0); }};
