#include "features/home/presentation/home_page_state.h"

#include <QPointer>
#include <QTimer>

#include "features/home/application/check_cycle.h"
#include "features/home/application/home_page_service.h"
#include "features/home/application/timer_controller.h"
#include "features/home/presentation/home_page_controller.h"
#include "features/home/home_page_providers.h"
#include "platform/app_services.h"
#include "core/time_source.h"
#include "core/async.h"
#include "core/console.h"
#include "platform/localization.h"

using namespace std::chrono_literals;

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
    if (self->_scope.read(missedReportsProvider).isEmpty()) co_return;
    // "Print them" needs a printer: after a logout cleared the settings, the offer waits for
    // the setup form's first save.
    if (self->_scope.read(serviceStartedProvider)) {
        Q_EMIT self->notify(CheckCycle::missedReportsNotice(self->_scope));
        co_return;
    }
    self->_missedOfferWaits = true;
    self->_scope.listen(serviceStartedProvider, self.data(), [self] {
        if (!self || !self->_missedOfferWaits || !self->_scope.read(serviceStartedProvider)) return;
        self->_missedOfferWaits = false;
        if (!self->_scope.read(missedReportsProvider).isEmpty())
            Q_EMIT self->notify(CheckCycle::missedReportsNotice(self->_scope));
    });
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
    _scope.listen(unfetchedSpanProvider, this, [this] {
        const std::optional<UnfetchedSpan> span = _scope.read(unfetchedSpanProvider);
        if (!span) return;
        const auto shown = [](const QDateTime& moment) {
            return QLocale().toString(moment.toLocalTime(), QLocale::ShortFormat);
        };
        notify(SnackbarInfo{translate(QStringLiteral("error.reports_not_fetched"),
                                      {shown(span->from), shown(span->to)}),
                            SnackbarType::warning, std::nullopt});
    });
}

void HomePageState::initTimer() {
    consoleLine(lcFetch(), QStringLiteral("initializing RESTARTABLE timer!"));
    async::spawnHeld(
        _scope.read(homePageControllerProvider),
        [](HomePageController& controller) { return controller.startService(); },
        "starting the service");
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
    const std::shared_ptr<TimerController> timer = _timerController;
    if (!timer) return;
    // After the current task, as the screen's own teardown finishes first.
    QTimer::singleShot(0, timer.get(), [timer] { timer->stop(); });
}
