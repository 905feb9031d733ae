/*
 * Turns the cells of a scope into the tray's status line and the counts of waiting reports.
 * Nothing is kept between calls: the cells are read afresh, and the first condition that holds
 * decides the status, so the order of the checks is their ranking. Signed out, both functions
 * answer without reading a cell.
 */
#include "features/home/application/agent_status.h"

#include <QLocale>

#include "features/home/agent_status_providers.h"
#include "features/home/application/print_delivery.h"
#include "features/home/application/printer_health_check.h"
#include "features/home/home_page_providers.h"
#include "features/home/policy_providers.h"
#include "features/home/printer_health_provider.h"
#include "platform/localization.h"
#include "state/scope.h"

AgentStatus agentStatusIn(state::Scope& scope, bool signedIn) {
    const auto status = [](AgentState state, const char* key, const QStringList& args = {}) {
        return AgentStatus{state, translate(QString::fromLatin1(key), args)};
    };
    if (!signedIn) return status(AgentState::signedOut, "general.desktop.tray_signed_out");
    if (scope.read(isPrintingBoolProvider))
        return status(AgentState::printing, "general.desktop.tray_printing");
    // Either cell is enough, and both lead to the same text.
    if (scope.read(hostUnreachableSinceProvider) || scope.read(failingSinceProvider))
        return status(AgentState::problem, "general.desktop.tray_unreachable");
    // Comes before the printer's health, so a missing policy printer is named even when the health
    // check also reports trouble.
    if (const std::optional<QString> missing = scope.read(policyProvider).missingPrinter())
        return AgentStatus{
            AgentState::problem,
            translate(QStringLiteral("general.desktop.tray_policy_printer_missing"), {*missing})};
    const PrinterHealth printer = scope.read(printerHealthProvider);
    if (printer.notReady())
        return AgentStatus{AgentState::problem,
                           translate(QStringLiteral("general.desktop.tray_printer_not_ready"),
                                     {PrinterHealthCheck::problemWord(printer)})};
    // Ranks below the printer's present state: while that is not ready, it hides the earlier
    // failure.
    if (scope.read(lastPrintFailedProvider))
        return status(AgentState::problem, "general.desktop.tray_print_failed");
    if (print_delivery::isPaused(scope))
        return AgentStatus{AgentState::paused, print_delivery::pausedText(scope)};
    const std::optional<QDateTime> lastCheck = scope.read(lastCheckTimeProvider);
    if (!lastCheck) return status(AgentState::idle, "general.desktop.tray_idle_never");
    return status(AgentState::idle, "general.desktop.tray_idle",
                  {QLocale().toString(lastCheck->time(), QLocale::ShortFormat)});
}

WaitingCounts waitingCountsIn(state::Scope& scope, bool signedIn) {
    if (!signedIn) return {};
    WaitingCounts counts;
    // The held reports share one reason, so the whole number goes to one field: 3 held for the
    // printer give printer 3, paused 0.
    const int held = int(scope.read(heldReportsProvider).size());
    (scope.read(heldForPrinterProvider) ? counts.printer : counts.paused) = held;
    counts.missed = int(scope.read(missedReportsProvider).size());
    return counts;
}
