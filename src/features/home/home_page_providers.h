#pragma once
// The cells of the home feature: print settings, printing flags, language flags and the form's
// bookkeeping. Their initial values are what a fresh start shows before anything is loaded.

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <memory>
#include <optional>

#include "core/async.h"
#include "features/home/domain/print_settings.h"
#include "features/home/domain/report.h"
#include "platform/localization.h"
#include "platform/printing_service.h"
#include "state/navigator_key.h"
#include "state/scope.h"

namespace home_cells {
inline state::StateProvider<state::EditableTextPtr> text(const char* name, const char* initial) {
    return {name, [initial](state::Ref&) {
                return std::make_shared<state::EditableText>(QString::fromUtf8(initial));
            }};
}
template <class T>
state::StateProvider<T> value(const char* name, T initial) {
    return {name, [initial](state::Ref&) { return initial; }};
}
}  // namespace home_cells

inline const auto selectedPrinterUrlProvider =
    home_cells::value<QString>("selectedPrinterUrlProvider", QString());
inline const auto showAnimationProvider = home_cells::value("showAnimationProvider", false);
// How many prints have the animation on with their hold still to come; on while any does.
inline const auto animationHoldsProvider = home_cells::value("animationHoldsProvider", 0);
inline const auto isPrintingBoolProvider = home_cells::value("isPrintingBoolProvider", false);
// How many prints hold the printing flag on; the flag is on while any does.
inline const auto printsUnderWayProvider = home_cells::value("printsUnderWayProvider", 0);
// The ids of the rows being printed again, so a second press on the same row waits its turn.
inline const auto reprintingIdsProvider =
    home_cells::value<QStringList>("reprintingIdsProvider", QStringList());
// Automatic printing paused by the user: until `until`, or until resumed when it is invalid.
struct PrintingPause {
    QDateTime until;
    bool operator==(const PrintingPause&) const = default;
};
inline const auto printingPausedProvider =
    home_cells::value<std::optional<PrintingPause>>("printingPausedProvider", std::nullopt);
// Reports listed but held back from the printer, in the order they arrived: while printing is
// paused, and while the chosen printer is not ready. Printed in that order when the hold ends.
inline const auto heldReportsProvider =
    home_cells::value<QList<Report>>("heldReportsProvider", QList<Report>{});
// The printer the held reports wait for while it is not ready; none while they wait only for the
// pause.
inline const auto heldForPrinterProvider =
    home_cells::value<std::optional<QString>>("heldForPrinterProvider", std::nullopt);
// The ids of the reports that a batch under way has taken and not yet printed.
inline const auto batchQueuedIdsProvider =
    home_cells::value<QStringList>("batchQueuedIdsProvider", QStringList());
// Counts the times the server refused the token on a report's PDF; the home screen ends the
// session on each.
inline const auto printRefusedProvider = home_cells::value<quint64>("printRefusedProvider", 0);
// Advanced by every logout and never reset: work begun under an older value belongs to a session
// that has ended and writes nothing more (see HomeSession).
inline const auto sessionGenerationProvider =
    home_cells::value<quint64>("sessionGenerationProvider", 0);
// Jobs handed over ahead of their turn and not yet followed: the next report of a batch, waiting
// in the printer's queue behind the one that prints. A logout takes them back.
inline const auto waitingJobsProvider = home_cells::value<QList<std::shared_ptr<PrintJob>>>(
    "waitingJobsProvider", QList<std::shared_ptr<PrintJob>>());
inline const auto savedReportTypeIndexProvider = home_cells::value("savedReportTypeIndexProvider", 0);
inline const auto selectedReportTypeIndexProvider =
    home_cells::value("selectedReportTypeIndexProvider", 0);
inline const auto topMarginControllerProvider = home_cells::text("topMarginControllerProvider", "5");
inline const auto bottomMarginControllerProvider =
    home_cells::text("bottomMarginControllerProvider", "0");
inline const auto leftMarginControllerProvider =
    home_cells::text("leftMarginControllerProvider", "10");
inline const auto rightMarginControllerProvider =
    home_cells::text("rightMarginControllerProvider", "7");
inline const auto scaleControllerProvider = home_cells::text("scaleControllerProvider", "100");
inline const auto delayControllerProvider = home_cells::text("delayControllerProvider", "10");
// The start of the window of the last good exchange, on the server's clock.
inline const auto lastSuccessTimeProvider =
    home_cells::value<std::optional<QDateTime>>("lastSuccessTimeProvider", std::nullopt);
// The server's clock less the PC's, in milliseconds, as the last answer's Date header told it;
// unknown before the first. It belongs to the PC, not to a session.
inline const auto serverClockOffsetProvider =
    home_cells::value<std::optional<qint64>>("serverClockOffsetProvider", std::nullopt);
// Set by a start that restored a stored window: its first good exchange lists the reports that
// ended before this moment instead of printing them, so a start never floods the printer.
inline const auto catchUpBeforeProvider =
    home_cells::value<std::optional<QDateTime>>("catchUpBeforeProvider", std::nullopt);
// The reports that finished while the agent was closed, listed without a mark until the user asks
// for them to be printed.
inline const auto missedReportsProvider =
    home_cells::value<QList<Report>>("missedReportsProvider", QList<Report>{});

// The session's restore from the ledger: once per signed-in account, and a fetch waits for it.
struct LedgerRestore {
    QString account;
    bool finished = false;
    std::shared_ptr<async::Latch> done = std::make_shared<async::Latch>();
};
inline const auto ledgerRestoreProvider =
    home_cells::value<std::shared_ptr<LedgerRestore>>("ledgerRestoreProvider", nullptr);
// When the report list's answers began to fail, while they still do.
inline const auto failingSinceProvider =
    home_cells::value<std::optional<QDateTime>>("failingSinceProvider", std::nullopt);
// The last span of time whose reports could not be fetched and was given up on, for the screen's
// warning.
struct UnfetchedSpan {
    QDateTime from;
    QDateTime to;
    bool operator==(const UnfetchedSpan&) const = default;
};
inline const auto unfetchedSpanProvider =
    home_cells::value<std::optional<UnfetchedSpan>>("unfetchedSpanProvider", std::nullopt);
inline const auto showLoggerButtonProvider = home_cells::value("showLoggerButtonProvider", false);
inline const auto serviceStartedProvider = home_cells::value("serviceStartedProvider", false);
inline const auto savedDelayProvider =
    home_cells::value<QString>("savedDelayProvider", QStringLiteral("10"));
inline const auto formModifiedProvider = home_cells::value("formModifiedProvider", false);
inline const auto isResettingProvider = home_cells::value("isResettingProvider", false);
inline const auto listReportTypeProvider = home_cells::value<QStringList>(
    "listReportTypeProvider",
    {QStringLiteral("general.report.horizontal"), QStringLiteral("general.report.vertical")});

// [Japanese selected, English selected]: English only when a navigator exists and the interface
// is not in Japanese.
inline const state::StateProvider<QList<bool>> languageBoolListProvider{
    "languageBoolListProvider", [](state::Ref&) {
        const Localization* l10n = Localization::instance();
        if (NavigationService::navigatorKey().currentState() && l10n && l10n->locale().language() != QLocale::Japanese)
            return QList<bool>{false, true};
        return QList<bool>{true, false};
    }};

// The print settings as the cells hold them at this moment. The form saves the report type it
// shows (`selectedReportTypeIndexProvider`); printing uses the one in force
// (`savedReportTypeIndexProvider`).
inline PrintSettings printSettingsIn(state::Scope& scope,
                                     const state::StateProvider<int>& reportTypeIndex) {
    PrintSettings settings;
    settings.top = scope.read(topMarginControllerProvider)->text();
    settings.bottom = scope.read(bottomMarginControllerProvider)->text();
    settings.left = scope.read(leftMarginControllerProvider)->text();
    settings.right = scope.read(rightMarginControllerProvider)->text();
    settings.scale = scope.read(scaleControllerProvider)->text();
    settings.delay = scope.read(delayControllerProvider)->text();
    settings.printer = scope.read(selectedPrinterUrlProvider);
    settings.reportTypeIndex = scope.read(reportTypeIndex);
    return settings;
}
