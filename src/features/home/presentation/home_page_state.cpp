#include "features/home/presentation/home_page_state.h"

#include <QPointer>
#include <QTimer>

#include "features/home/agent_status_providers.h"
#include "features/home/application/check_cycle.h"
#include "features/home/application/home_page_service.h"
#include "features/home/application/print_delivery.h"
#include "features/home/agent_status_providers.h"
#include "features/home/application/timer_controller.h"
#include "features/home/presentation/home_page_controller.h"
#include "features/home/home_page_providers.h"
#include "features/home/policy_providers.h"
#include "platform/app_services.h"
#include "core/time_source.h"
#include "core/async.h"
#include "core/console.h"
#include "platform/localization.h"

using namespace std::chrono_literals;

namespace {

QString shownMoment(const QDateTime& moment) {
    return QLocale().toString(moment.toLocalTime(), QLocale::ShortFormat);
}

}  // namespace

HomePageState::HomePageState(state::Scope& scope, QObject* parent)
    : QObject(parent), _scope(scope) {}

HomePageState::~HomePageState() {
    if (!_disposed) dispose();
}

void HomePageState::initState() {
    _scope.services().time->singleShot(2s, this, [this] {
        if (!_disposed && _scope.read(serviceStartedProvider)) initTimer();
    });
    async::spawn(_restore(), "restoring the report ledger");
}

QCoro::Task<void> HomePageState::_restore() {
    const QPointer<HomePageState> self(this);
    const std::shared_ptr<HomePageService> service = _scope.read(homePageServiceProvider);
    const bool ledgerReplaced = co_await service->restoreFromLedger();
    if (!self || self->_disposed) co_return;
    if (ledgerReplaced)
        Q_EMIT self->notify(SnackbarInfo{translate(QStringLiteral("error.ledger_replaced")),
                                         SnackbarType::warning, std::nullopt});
    // The administrator may have the missed reports printed without asking: whenever some
    // are listed (here, or by the first exchange after the start) and printing is set up.
    self->_scope.listen(missedReportsProvider, self.data(), [self] {
        if (self) self->_printMissedIfTold();
    });
    if (self->_scope.read(missedReportsProvider).isEmpty()) co_return;
    // "Print them" needs a printer: after a logout cleared the settings, the offer waits for
    // the setup form's first save.
    if (self->_scope.read(serviceStartedProvider)) {
        self->_offerMissed();
        co_return;
    }
    self->_missedOfferWaits = true;
    self->_scope.listen(serviceStartedProvider, self.data(), [self] {
        if (!self || !self->_missedOfferWaits || !self->_scope.read(serviceStartedProvider)) return;
        self->_missedOfferWaits = false;
        if (!self->_scope.read(missedReportsProvider).isEmpty()) self->_offerMissed();
    });
}

void HomePageState::_offerMissed() {
    if (_printMissedIfTold()) return;
    Q_EMIT notify(CheckCycle::missedReportsNotice(_scope));
}

bool HomePageState::_printMissedIfTold() {
    if (_disposed || !printsMissedReports(_scope.read(policyProvider))) return false;
    if (!_scope.read(serviceStartedProvider) || _scope.read(missedReportsProvider).isEmpty())
        return false;
    // Taken at once, so the cycle that listed them finds nothing left to offer.
    async::spawnHeld(
        _scope.read(homePageServiceProvider),
        [](HomePageService& service) { return service.printMissedReports(); },
        "printing the reports missed while closed, as the policy says");
    return true;
}

void HomePageState::didChangeDependencies() {
    if (_timerController) return;
    _timerController = _scope.read(timerControllerProvider);
    // Only the screens know the way to the login screen. The logout holds its controller: the
    // cell lets go of one that no view watches.
    _checkCycle = std::make_shared<CheckCycle>(_scope, _timerController, [&scope = _scope] {
        return async::runHeld(scope.read(homePageControllerProvider),
                              [](HomePageController& controller) { return controller.logOut(); });
    });
    connect(_checkCycle.get(), &CheckCycle::notice, this, &HomePageState::notify);
    // Told when it begins, and again on a screen that appears while it lasts.
    const auto tellHistoryUnsaved = [this] {
        if (!_scope.read(historyUnsavedSinceProvider)) return;
        notify(SnackbarInfo{translate(QStringLiteral("error.history_unsaved")),
                            SnackbarType::warning, std::nullopt});
    };
    _scope.listen(historyUnsavedSinceProvider, this, tellHistoryUnsaved);
    tellHistoryUnsaved();
    _scope.listen(historyGapProvider, this, [this] {
        const std::optional<HistoryGap> gap = _scope.read(historyGapProvider);
        if (!gap) return;
        notify(SnackbarInfo{translate(QStringLiteral("error.history_gap"),
                                      {shownMoment(gap->from), shownMoment(gap->to)}),
                            SnackbarType::warning, std::nullopt});
    });
    // The server refused the token on a report's PDF: the session ends as when it refuses the
    // report list, in a task of its own after the one that met the refusal.
    _scope.listen(printRefusedProvider, this, [this] {
        QTimer::singleShot(0, this, [&scope = _scope] {
            async::spawn(async::runHeld(scope.read(homePageControllerProvider),
                                        [](HomePageController& controller) {
                                            return controller.logOut();
                                        }),
                         "ending the session the server refused");
        });
    });
    _scope.listen(printerHoldProvider, this, [this] {
        if (const std::optional<PrinterHoldEvent> event = _scope.read(printerHoldProvider))
            notify(print_delivery::holdNotice(_scope, *event));
    });
    _scope.listen(unfetchedSpanProvider, this, [this] {
        const std::optional<UnfetchedSpan> span = _scope.read(unfetchedSpanProvider);
        if (!span) return;
        notify(SnackbarInfo{translate(QStringLiteral("error.reports_not_fetched"),
                                      {shownMoment(span->from), shownMoment(span->to)}),
                            SnackbarType::warning, std::nullopt});
    });
}

void HomePageState::initTimer() {
    consoleLine(lcFetch(), QStringLiteral("initializing RESTARTABLE timer!"));
    async::spawnHeld(
        _scope.read(homePageControllerProvider),
        [](HomePageController& controller) { return controller.startService(); },
        "starting the service");
    // Ensures that _timerController is set before it is used below, even if this is the first
    // call.
    didChangeDependencies();
    // The countdown outlives this screen; a tick after the screen is gone does nothing.
    _timerController->start([self = QPointer<HomePageState>(this)] {
        if (self && !self->_disposed) async::spawn(self->checkServer(), "check cycle");
    });
}

QCoro::Task<void> HomePageState::checkServer() {
    didChangeDependencies();
    return _checkCycle->run();
}

void HomePageState::dispose() {
    _disposed = true;
    // The copy captured below keeps the timer controller alive until the deferred stop has run,
    // even though this object may be gone by then.
    const std::shared_ptr<TimerController> timer = _timerController;
    if (!timer) return;
    // After the current task, as the screen's own teardown finishes first.
    QTimer::singleShot(0, timer.get(), [timer] { timer->stop(); });
}
