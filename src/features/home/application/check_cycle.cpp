#include "features/home/application/check_cycle.h"

#include <QPointer>
#include <QTimer>

#include <QCoroSignal>

#include "core/async.h"
#include "core/console.h"
#include "core/failure.h"
#include "core/time_source.h"
#include "features/home/agent_status_providers.h"
#include "features/home/application/home_page_service.h"
#include "features/home/application/home_session.h"
#include "features/home/application/print_delivery.h"
#include "features/home/application/printer_health_check.h"
#include "features/home/application/timer_controller.h"
#include "features/home/domain/print_settings.h"
#include "features/home/home_page_providers.h"
#include "platform/app_services.h"
#include "platform/localization.h"
#include "server/connectivity_checks.h"
#include "state/scope.h"

namespace {

QCoro::Task<void> endSessionThenSignal(CheckCycle::EndSession endSession,
                                       std::shared_ptr<async::Latch> done) {
    try {
        co_await endSession();
    } catch (const std::exception& e) {
        consoleLine(lcFetch(), QStringLiteral("Error during logout: ") + failureText(e));
    }
    Q_EMIT done->fired();
}

}  // namespace

CheckCycle::CheckCycle(state::Scope& scope, std::shared_ptr<TimerController> timerController,
                       EndSession endSession)
    : _scope(scope),
      _timerController(std::move(timerController)),
      _endSession(std::move(endSession)) {}

QCoro::Task<void> CheckCycle::run() {
    const std::shared_ptr<CheckCycle> self = shared_from_this();
    // First, so that the next cycle is due a minute after this one began, however long it takes.
    _timerController->restart();
    _noticeUnusableDelay();
    const HomeSession session = HomeSession::current(state::Ref(&_scope, nullptr));
    // The printer's state matters whether or not the server answers.
    _scope.read(printerHealthCheckProvider)->refreshLater();

    const bool reachable = co_await hasNetwork(*_scope.services().reachability);
    // Logged out meanwhile: the cycle belonged to the session that ended.
    if (!session.live()) co_return;
    if (reachable) {
        session.reset(hostUnreachableSinceProvider);
    } else if (!session.read(hostUnreachableSinceProvider)) {
        session.set(hostUnreachableSinceProvider, std::optional<QDateTime>(session.time().now()));
    }
    if (!reachable) {
        Q_EMIT notice(SnackbarInfo{translate(QStringLiteral("error.no_internet")),
                                   SnackbarType::danger, std::nullopt});
        co_return;
    }
    // A pause whose end has come ends, and what waits for a printer ready again prints.
    co_await print_delivery::releaseDue(state::Ref(&_scope, nullptr));
    if (!session.live()) co_return;
    const std::shared_ptr<HomePageService> service = _scope.read(homePageServiceProvider);
    const qsizetype missedBefore = _scope.read(missedReportsProvider).size();
    const QList<Report> reports = co_await fetchNewReports(service, _endSession);
    consoleLine(lcFetch(), QStringLiteral("FETCH NEW REPORTS FROM THE SERVER!"));
    if (!session.scopeAlive()) co_return;
    _announceMissed(missedBefore);
    // The printer is asked again now: the batch may have waited its delay for minutes, and one
    // that is not ready holds it in the agent.
    co_await print_delivery::deliver(state::Ref(&_scope, nullptr), reports);
    consoleLine(lcFetch(), QStringLiteral("PRINT NEW REPORTS IF ANY!"));
}

void CheckCycle::_announceMissed(qsizetype before) {
    if (_scope.read(missedReportsProvider).size() <= before) return;
    Q_EMIT notice(missedReportsNotice(_scope));
}

SnackbarInfo CheckCycle::missedReportsNotice(state::Scope& owner) {
    const qsizetype missed = owner.read(missedReportsProvider).size();
    QPointer<state::Scope> scope(&owner);
    SnackbarAction action{
        translate(QStringLiteral("general.print_them")), [scope] {
            if (!scope) return;
            async::spawnHeld(
                scope->read(homePageServiceProvider),
                [](HomePageService& service) { return service.printMissedReports(); },
                "printing the reports missed while closed");
        }};
    // After a logout in this run they are the ones that went by while nobody was signed in.
    const quint64 session = owner.read(sessionGenerationProvider);
    const QString key = session > 0 ? QStringLiteral("general.missed_reports_signed_out")
                                    : QStringLiteral("general.missed_reports");
    const auto message = [key, missed] { return translate(key, {QString::number(missed)}); };
    action.relabel = [] { return translate(QStringLiteral("general.print_them")); };
    SnackbarInfo info{message(), SnackbarType::info, std::nullopt, std::move(action)};
    info.recompose = message;
    // It belongs to the session it was raised in: after a logout it offers nothing.
    info.stillValid = [scope, session] {
        return scope && scope->read(sessionGenerationProvider) == session;
    };
    return info;
}

void CheckCycle::_noticeUnusableDelay() {
    // The delay is read from the form's field as it stands, saved or not; the fetch refuses
    // the same text on its own, this only tells the user.
    const QString text = _scope.read(delayControllerProvider)->text();
    if (parseWholeNumber(text)) {
        _delayProblemShown.reset();
        return;
    }
    // Every cycle meets the same problem: the bar comes again only when the text changes.
    if (_delayProblemShown != text) {
        _delayProblemShown = text;
        const QString field = translate(QStringLiteral("general.delay_short"));
        const QString message =
            text.trimmed().isEmpty()
                ? translate(QStringLiteral("error.delay_empty"), {field})
                : translate(QStringLiteral("error.delay_not_whole"), {field, text});
        Q_EMIT notice(SnackbarInfo{message, SnackbarType::warning, std::nullopt});
    }
}

QCoro::Task<QList<Report>> CheckCycle::fetchNewReports(std::shared_ptr<HomePageService> service,
                                                       EndSession endSession) {
    bool refused = false;
    try {
        co_return co_await service->fetchReports();
    } catch (const std::exception& e) {
        // Only the server's own refusal ends the session, never a text that merely says "401".
        refused = isServerRefusal(e);
        if (!refused)
            consoleLine(lcFetch(), QStringLiteral("Error fetching reports: ") + failureText(e));
    }
    if (refused) {
        auto done = std::make_shared<async::Latch>();
        QTimer::singleShot(0, done.get(),
                           [endSession, done] { endSessionThenSignal(endSession, done); });
        co_await qCoro(done.get(), &async::Latch::fired);
    }
    co_return QList<Report>{};
}
