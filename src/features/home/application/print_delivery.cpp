/*
 * Decides whether reports go to the printer now or wait. deliver() holds a batch during a pause or
 * while the printer is not ready, and otherwise prints it behind whatever was held before.
 * resume() and releaseDue() send the held reports down the same path with an empty batch. The
 * pause and the held ids are also kept in the settings; restorePause() brings them back after a
 * restart and needs the missed reports to be in their cell by then.
 */
#include "features/home/application/print_delivery.h"

#include <QPointer>

#include "core/async.h"
#include "core/console.h"
#include "core/time_source.h"
#include "features/home/agent_status_providers.h"
#include "features/home/application/home_session.h"
#include "features/home/application/printer_health_check.h"
#include "features/home/application/report_printer.h"
#include "features/home/home_page_providers.h"
#include "platform/app_services.h"
#include "platform/localization.h"
#include "platform/settings_store.h"

namespace print_delivery {

namespace {

// Stored in place of a date for a pause without an end. restorePause() compares with this exact
// text, so after a change of wording a value stored earlier would no longer restore its pause.
const QString kUntilResumed = QStringLiteral("until resumed");

// The held reports, all of them, once nothing holds them any more: printed now, in order.
QCoro::Task<void> printHeld(HomeSession session, QList<Report> more) {
    // Older reports go first: A and B held with C new print as A, B, C.
    QList<Report> batch = session.read(heldReportsProvider) + more;
    // The notice goes out while the held cell is still full, since its size is the count: 2 held
    // and 1 new are told as 2.
    if (const std::optional<QString> printer = session.read(heldForPrinterProvider)) {
        session.reset(heldForPrinterProvider);
        session.tellHold(*printer, false, int(session.read(heldReportsProvider).size()));
    }
    // The cell and the stored ids are emptied before printing is awaited, so a deliver() that runs
    // meanwhile does not find the same reports and print them twice.
    session.reset(heldReportsProvider);
    session.storeHeld();
    if (batch.isEmpty()) co_return;
    const auto printer = std::make_shared<ReportPrinter>(session.ref());
    co_await printer->printReports(std::move(batch));
}

// Held for the printer when it says it is not ready; false when it may be sent to.
QCoro::Task<bool> heldForPrinter(HomeSession session, QList<Report> batch) {
    const PrinterHealth health = co_await session.read(printerHealthCheckProvider)->refresh();
    // The session may have ended during the check. True makes deliver() stop, though nothing was
    // held in this case.
    if (!session.live()) co_return true;
    if (!health.notReady()) co_return false;
    session.holdForPrinter(batch, health);
    co_return true;
}

}  // namespace

bool isPaused(state::Scope& scope) {
    return scope.read(printingPausedProvider).has_value();
}

// An invalid date means a pause with no end; pause(), releaseDue() and pausedText() test isValid()
// for it.
QDateTime pauseEnd(PauseLength length, const QDateTime& now) {
    switch (length) {
        case PauseLength::hour:
            return now.addSecs(3600);
        case PauseLength::untilTomorrowMorning: {
            // Local time, as the office reads its clock; the next day's 08:00 even after midnight.
            const QDateTime local = now.toLocalTime();
            // A pause begun at 23:50 on the 16th ends at 08:00 on the 17th; one begun at 00:10 on
            // the 17th ends at 08:00 on the 18th.
            return QDateTime(local.date().addDays(1), QTime(8, 0)).toUTC();
        }
        case PauseLength::untilResumed:
            break;
    }
    return {};
}

namespace {

// The table's own way of writing a moment, the same in both languages: "10:30", or "12/16 08:00"
// when not today.
QString endText(const QDateTime& until, const QDateTime& now) {
    // Both moments are compared as local dates, because two times on one UTC date can fall on
    // different local days.
    const QDateTime local = until.toLocalTime();
    if (local.date() == now.toLocalTime().date()) return local.toString(QStringLiteral("HH:mm"));
    return local.toString(QStringLiteral("MM/dd HH:mm"));
}

}  // namespace

QString pausedText(state::Scope& scope) {
    const std::optional<PrintingPause> paused = scope.read(printingPausedProvider);
    if (!paused) return {};
    if (!paused->until.isValid())
        return translate(QStringLiteral("general.pause.paused_until_resumed"));
    return translate(QStringLiteral("general.pause.paused_until"),
                     {endText(paused->until, scope.services().time->now())});
}

SnackbarInfo holdNotice(state::Scope& owner, const PrinterHoldEvent& event) {
    QPointer<state::Scope> scope(&owner);
    // Kept as a function so that the text can be composed again later; the event is captured by
    // copy because the notice outlives the reference.
    const auto message = [event] {
        if (event.waiting) return PrinterHealthCheck::notReadyWarning(event.health);
        return translate(QStringLiteral("general.printer_ready_again"),
                         {event.printer, QString::number(event.count)});
    };
    SnackbarInfo info{message(), event.waiting ? SnackbarType::warning : SnackbarType::info,
                      std::nullopt};
    info.recompose = message;
    const quint64 session = owner.read(sessionGenerationProvider);
    const quint64 serial = event.serial;
    // The waiting bar goes once the printer is back; both go with the session.
    info.stillValid = [scope, session, serial] {
        if (!scope || scope->read(sessionGenerationProvider) != session) return false;
        const std::optional<PrinterHoldEvent> last = scope->read(printerHoldProvider);
        // Any later event ends this notice: if event 3 says waiting and event 4 says ready, the
        // notice of 3 is no longer valid.
        return last && last->serial == serial;
    };
    return info;
}

Waiting waitingOf(state::Scope& scope, const Report& report) {
    // A missing id has to be turned away here, since two empty ids would compare equal in the
    // search below.
    if (report.isPrinted || !report.id) return Waiting::no;
    const QList<Report> held = scope.read(heldReportsProvider);
    const bool isHeld =
        std::any_of(held.cbegin(), held.cend(), [&](const Report& r) { return r.id == report.id; });
    if (!isHeld) return Waiting::no;
    // One list serves both reasons for waiting; a printer's name on record decides for the
    // printer, even during a pause.
    return scope.read(heldForPrinterProvider) ? Waiting::printer : Waiting::paused;
}

QString waitingText(Waiting waiting) {
    switch (waiting) {
        case Waiting::paused:
            return translate(QStringLiteral("general.waiting.paused"));
        case Waiting::printer:
            return translate(QStringLiteral("general.waiting.printer"));
        case Waiting::no:
            break;
    }
    return {};
}

QCoro::Task<void> deliver(state::Ref ref, QList<Report> batch) {
    const HomeSession session = HomeSession::current(ref);
    if (!session.live()) co_return;
    // The pause is tested before the printer's health, so the printer is not asked while
    // everything is held anyway.
    if (session.read(printingPausedProvider)) {
        session.hold(batch);
        co_return;
    }
    // An empty batch goes on when something is held; this is how the held reports get released.
    const bool waiting = !session.read(heldReportsProvider).isEmpty();
    if (batch.isEmpty() && !waiting) co_return;
    // The batch is passed as a copy because printHeld() needs it whole when the printer is ready.
    if (co_await heldForPrinter(session, batch)) co_return;
    co_await printHeld(session, std::move(batch));
}

QCoro::Task<void> releaseDue(state::Ref ref) {
    const HomeSession session = HomeSession::current(ref);
    if (const std::optional<PrintingPause> paused = session.read(printingPausedProvider)) {
        // A pause without an end waits for resume(). One until 10:30 is over at 10:30 exactly, as
        // only an earlier time returns here.
        if (!paused->until.isValid() || session.time().now() < paused->until) co_return;
        session.reset(printingPausedProvider);
        session.services().settings->remove(SettingsKey::printingPausedUntil);
        consoleLine(lcPrint(), QStringLiteral("PRINTING RESUMED AT THE END OF ITS PAUSE"));
    }
    // Reached without a pause as well: reports held for a printer get a fresh health check with
    // each call, and if that printer is still not ready no second event is sent.
    if (session.read(heldReportsProvider).isEmpty()) co_return;
    co_await deliver(ref, {});
}

void pause(const state::Ref& ref, const QDateTime& until) {
    const HomeSession session = HomeSession::current(ref);
    if (!session.live()) return;
    session.set(printingPausedProvider, std::optional<PrintingPause>(PrintingPause{until}));
    // Both forms written here have to stay readable for restorePause(): a date with milliseconds
    // or the fixed text.
    session.services().settings->setString(
        SettingsKey::printingPausedUntil,
        until.isValid() ? until.toString(Qt::ISODateWithMs) : kUntilResumed);
    session.log(
        LogLevel::info,
        until.isValid()
            ? QStringLiteral("Automatic printing paused until %1").arg(until.toString(Qt::ISODate))
            : QStringLiteral("Automatic printing paused until resumed"));
}

QCoro::Task<void> resume(state::Ref ref) {
    const HomeSession session = HomeSession::current(ref);
    if (!session.read(printingPausedProvider)) co_return;
    // The pause has to leave the cell before deliver() runs, which would otherwise hold the
    // reports again.
    session.reset(printingPausedProvider);
    session.services().settings->remove(SettingsKey::printingPausedUntil);
    session.log(LogLevel::info, QStringLiteral("Automatic printing resumed"));
    co_await deliver(ref, {});
}

void restorePause(const state::Ref& ref) {
    const HomeSession session = HomeSession::current(ref);
    if (!session.live() || session.read(printingPausedProvider)) return;
    SettingsStore& settings = *session.services().settings;
    const std::optional<QString> stored = settings.getString(SettingsKey::printingPausedUntil);
    const QDateTime until = stored && *stored != kUntilResumed
                                ? QDateTime::fromString(*stored, Qt::ISODateWithMs)
                                : QDateTime();
    // The date is also invalid for a pause without an end, so the stored text is compared again to
    // tell that from an unreadable value. A date already past is restored too, and releaseDue()
    // ends that pause when next called.
    if (!stored || (*stored != kUntilResumed && !until.isValid())) {
        // Held for a printer, not for a pause: those are offered with the other missed reports,
        // and their ids must not come back held by a later pause.
        settings.remove(SettingsKey::heldReportIds);
        return;
    }
    session.set(printingPausedProvider, std::optional<PrintingPause>(PrintingPause{until}));
    // What the pause held before the restart comes back held, not offered.
    const QStringList ids =
        settings.getStringList(SettingsKey::heldReportIds).value_or(QStringList());
    QList<Report> offered = session.read(missedReportsProvider);
    QList<Report> held;
    // The predicate collects while it removes, so a report ends up either offered or held, never
    // in both lists. A stored id with no missed report brings nothing back.
    offered.removeIf([&](const Report& report) {
        if (!report.id || !ids.contains(*report.id)) return false;
        held.append(report);
        return true;
    });
    if (held.isEmpty()) return;
    session.set(missedReportsProvider, offered);
    // The settings are not rewritten, as the ids of these reports were just read from there.
    session.set(heldReportsProvider, session.read(heldReportsProvider) + held);
}

}  // namespace print_delivery
