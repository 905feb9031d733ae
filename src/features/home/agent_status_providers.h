#pragma once
// The cells that tell the desktop how the agent is doing while its window may be hidden: the
// last good check, since when the server cannot be reached, the last print that failed and a
// session the server ended. The tray and the desktop notices follow them.

#include <QDateTime>
#include <QString>
#include <optional>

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
// Whether the latest print that ended failed; a later success clears it.
inline const state::StateProvider<bool> lastPrintFailedProvider{
    "lastPrintFailedProvider", [](state::Ref&) { return false; }};
// Counts the sessions that ended because the server refused the token. Never reset.
inline const state::StateProvider<quint64> sessionsRefusedProvider{
    "sessionsRefusedProvider", [](state::Ref&) { return quint64(0); }};
