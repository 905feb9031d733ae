/*
 * Turns changes in the agent's state cells into desktop notices. The constructor ties each watched
 * cell to a handler, which reads the cell anew, decides whether the change is news and passes
 * translated text to send, where the user's switch is checked. The outage flag links the notice of
 * an outage to that of its end, and the remembered printer name is shared by the health and hold
 * handlers, so one stop is told once. Both are set before send is called, so an event that comes
 * while notices are switched off counts as told and is not repeated when they are switched on.
 */
#include "features/home/application/desktop_notices.h"

#include "core/log_categories.h"
#include "core/time_source.h"
#include "features/home/agent_status_providers.h"
#include "features/home/application/printer_health_check.h"
#include "features/home/home_page_providers.h"
#include "features/home/policy_providers.h"
#include "features/home/printer_health_provider.h"
#include "platform/app_services.h"
#include "platform/desktop_notifier.h"
#include "platform/localization.h"
#include "platform/settings_store.h"

const state::Provider<DesktopNotices> desktopNoticesProvider{
    "desktopNoticesProvider",
    [](state::Ref& ref) { return std::make_shared<DesktopNotices>(ref.scope()); }};

namespace {

QString reasonText(PrintFailureReason reason) {
    switch (reason) {
    case PrintFailureReason::download:
        return translate(QStringLiteral("general.desktop.reason_download"));
    case PrintFailureReason::settings:
        return translate(QStringLiteral("general.desktop.reason_settings"));
    case PrintFailureReason::record:
        return translate(QStringLiteral("general.desktop.reason_record"));
    case PrintFailureReason::printer:
        // Leaves the switch for the return below it, which also gives a text for a value outside
        // the enumerators. With no default label, a compiler can warn when a new reason is not
        // handled here.
        break;
    }
    return translate(QStringLiteral("general.desktop.reason_printer"));
}

}  // namespace

// Keeps a reference to the scope, so the scope must outlive this object.
DesktopNotices::DesktopNotices(state::Scope& scope, QObject* parent)
    : QObject(parent), _scope(scope), _unreachableTimer(scope.services().time->createTimer()) {
    _unreachableTimer->setSingleShot(true);
    // The timeout runs the same handler as the two outage cells, so the wait is worked out afresh
    // from the cells each time and no deadline is stored.
    connect(_unreachableTimer.get(), &Timer::timeout, this, &DesktopNotices::_onServerProblem);
    _scope.listen(printFailureProvider, this, [this] { _onPrintFailure(); });
    _scope.listen(hostUnreachableSinceProvider, this, [this] { _onServerProblem(); });
    _scope.listen(failingSinceProvider, this, [this] { _onServerProblem(); });
    _scope.listen(lastCheckTimeProvider, this, [this] { _onGoodCheck(); });
    _scope.listen(sessionsRefusedProvider, this, [this] { _onSessionRefused(); });
    _scope.listen(printerHealthProvider, this, [this] { _onPrinterHealth(); });
    _scope.listen(historyUnsavedSinceProvider, this, [this] { _onHistoryUnsaved(); });
    _scope.listen(printerHoldProvider, this, [this] { _onPrinterHold(); });
}

// Defined here because the header only forward-declares Timer, and destroying the unique_ptr needs
// the complete type.
DesktopNotices::~DesktopNotices() = default;

namespace {

// Puts a flag into the text form that policy values are compared in. An absent flag stays absent,
// so "never chosen" is not mistaken for "false".
std::optional<QString> flagText(std::optional<bool> flag) {
    if (!flag) return std::nullopt;
    return *flag ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

bool DesktopNotices::enabled() const {
    const std::optional<QString> inForce =
        _scope.read(policyProvider)
            .effective(
                PolicyKey::desktopNotifications,
                flagText(_scope.services().settings->getBool(SettingsKey::desktopNotifications)));
    // With no value from policy or user the notices are on; a value other than exactly "true"
    // turns them off.
    return inForce.value_or(QStringLiteral("true")) == QLatin1String("true");
}

bool DesktopNotices::isLocked() const {
    return _scope.read(policyProvider).locks(PolicyKey::desktopNotifications);
}

bool DesktopNotices::setEnabled(bool enabled) {
    // Example: with an administrator's default of "false", choosing off removes the stored key, so
    // a later default of "true" takes effect. Without a default the comparison fails, and the
    // choice is stored.
    const Policy policy = _scope.read(policyProvider);
    if (policy.locks(PolicyKey::desktopNotifications)) return false;
    SettingsStore* settings = _scope.services().settings;
    // The administrator's default chosen again: the user follows it from now on.
    if (policy.defaultValue(PolicyKey::desktopNotifications) == flagText(enabled))
        settings->remove(SettingsKey::desktopNotifications);
    else
        settings->setBool(SettingsKey::desktopNotifications, enabled);
    return true;
}

// Returns before the log line and the signal when notices are off or there is no notifier, so sent
// stands for a notice really passed on.
void DesktopNotices::send(const QString& title, const QString& body) {
    if (!enabled()) return;
    DesktopNotifier* notifier = _scope.services().notifier;
    if (!notifier) return;
    qCInfo(lcUi).noquote() << "Desktop notice:" << title << "-" << body;
    notifier->notify(title, body);
    Q_EMIT sent(title, body);
}

void DesktopNotices::_onPrintFailure() {
    const std::optional<PrintFailureEvent> event = _scope.read(printFailureProvider);
    if (!event) return;
    const QString car = event->carNumber.isEmpty() ? QStringLiteral("-") : event->carNumber;
    const QString body =
        event->count == 1
            ? translate(QStringLiteral("general.desktop.print_failed_one"),
                        {car, reasonText(event->reason)})
            : translate(QStringLiteral("general.desktop.print_failed_many"),
                        {QString::number(event->count), car, reasonText(event->reason)});
    send(translate(QStringLiteral("general.desktop.print_failed_title")), body);
}

std::optional<QDateTime> DesktopNotices::_serverProblemSince() {
    const std::optional<QDateTime> host = _scope.read(hostUnreachableSinceProvider);
    const std::optional<QDateTime> answers = _scope.read(failingSinceProvider);
    // The earlier start counts: host unreachable since 10:02 and answers failing since 10:00 give
    // 10:00. When one of the two clears, the other's start is used.
    if (host && answers) return std::min(*host, *answers);
    return host ? host : answers;
}

void DesktopNotices::_onServerProblem() {
    const std::optional<QDateTime> since = _serverProblemSince();
    if (!since) {
        // The announced flag stays set here; only _onGoodCheck clears it, so an outage that breaks
        // off and resumes without a check in between is told once.
        _unreachableTimer->stop();
        return;
    }
    if (_unreachableAnnounced) return;
    const qint64 waitedMs = since->msecsTo(_scope.services().time->now());
    // Example: a problem seen 2 s after it began leaves 300000 - 2000 = 298000 ms. A timer that
    // fires a little early finds a remainder above zero and is started again.
    const qint64 leftMs = std::chrono::milliseconds(kUnreachableNotice).count() - waitedMs;
    if (leftMs > 0) {
        // The cells change only when the problem begins; the timer comes back when it is due.
        _unreachableTimer->start(std::chrono::milliseconds(leftMs));
        return;
    }
    _unreachableAnnounced = true;
    // Whole minutes, rounded down: 330000 ms is shown as 5.
    send(translate(QStringLiteral("general.desktop.unreachable_title")),
         translate(QStringLiteral("general.desktop.unreachable_body"),
                   {QString::number(waitedMs / 60000)}));
}

void DesktopNotices::_onGoodCheck() {
    // A logout clears the time as well: the outage belonged to a session that has ended.
    const bool answered = _scope.read(lastCheckTimeProvider).has_value();
    // An outage too short to have been announced ends silently too.
    if (!_unreachableAnnounced) return;
    _unreachableAnnounced = false;
    if (answered)
        send(translate(QStringLiteral("general.desktop.reachable_title")),
             translate(QStringLiteral("general.desktop.reachable_body")));
}

// The cell is a count that fetchReports raises by one per refusal, so a second refusal is a change
// as well and gets its own notice.
void DesktopNotices::_onSessionRefused() {
    send(translate(QStringLiteral("general.desktop.session_ended_title")),
         translate(QStringLiteral("general.desktop.session_ended_body")));
}

void DesktopNotices::_onHistoryUnsaved() {
    // Its end is no news: nothing was lost, the history is simply complete again.
    if (!_scope.read(historyUnsavedSinceProvider)) return;
    send(translate(QStringLiteral("general.desktop.history_unsaved_title")),
         translate(QStringLiteral("general.desktop.history_unsaved_body")));
}

void DesktopNotices::_onPrinterHealth() {
    const PrinterHealth health = _scope.read(printerHealthProvider);
    // Unknown says nothing either way: the printer is as it was last heard of.
    if (!health.known()) return;
    if (health.ready()) {
        // Forgetting the name lets the next stop of the same printer be told again.
        _notReadyPrinter.reset();
        return;
    }
    // Offline, then out of paper, is still the one time it was not ready.
    if (_notReadyPrinter == health.printer) return;
    // One name is held: if A and then B are not ready, both are told, and A would be told again
    // after B.
    _notReadyPrinter = health.printer;
    send(translate(QStringLiteral("general.desktop.printer_not_ready_title")),
         PrinterHealthCheck::notReadyWarning(health));
}

void DesktopNotices::_onPrinterHold() {
    const std::optional<PrinterHoldEvent> event = _scope.read(printerHoldProvider);
    if (!event) return;
    if (event->waiting) {
        // The printer's state may have told of it already: one notice for one stop.
        if (_notReadyPrinter == event->printer) return;
        _notReadyPrinter = event->printer;
        send(translate(QStringLiteral("general.desktop.printer_not_ready_title")),
             PrinterHealthCheck::notReadyWarning(event->health));
        return;
    }
    // Cleared even when the count is 0 and no notice follows, or the printer's next stop would go
    // untold.
    _notReadyPrinter.reset();
    if (event->count > 0)
        send(translate(QStringLiteral("general.desktop.printer_ready_title")),
             translate(QStringLiteral("general.printer_ready_again"),
                       {event->printer, QString::number(event->count)}));
}
