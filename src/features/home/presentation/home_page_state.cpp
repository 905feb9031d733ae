#include "features/home/presentation/home_page_state.h"

#include <QPointer>
#include <QTimer>

#include "features/home/application/timer_controller.h"
#include "features/home/presentation/home_page_controller.h"
#include "features/home/home_page_providers.h"
#include "platform/app_services.h"
#include "platform/localization.h"
#include "core/time_source.h"
#include "core/async.h"
#include "core/console.h"
#include "server/connectivity_checks.h"

using namespace std::chrono_literals;

namespace {

QCoro::Task<void> startServiceOf(std::shared_ptr<HomePageController> controller) {
    co_await controller->startService();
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
}

void HomePageState::didChangeDependencies() {
    if (!_timerController) _timerController = _scope.read(timerControllerProvider);
}

void HomePageState::initTimer() {
    consoleLine(QStringLiteral("initializing RESTARTABLE timer!"));
    async::spawn(startServiceOf(_scope.read(homePageControllerProvider)), "starting the service");
    didChangeDependencies();
    // The countdown outlives this screen; a tick after the screen is gone does nothing.
    _timerController->start([self = QPointer<HomePageState>(this)] {
        if (self && !self->_disposed) async::spawn(self->checkServer(), "check cycle");
    });
}

QCoro::Task<void> HomePageState::checkServer() {
    // A cycle still waiting when the screen closes carries on, so that the reports it has
    // taken get printed; from here on it touches only what outlives the screen.
    didChangeDependencies();
    const QPointer<HomePageState> self(this);
    state::Scope& scope = _scope;
    _timerController->restart();

    const bool reachable = co_await hasNetwork(*scope.services().reachability);
    if (!reachable) {
        if (self)
            Q_EMIT self->notify(SnackbarInfo{translate(QStringLiteral("error.no_internet")),
                                             SnackbarType::danger, std::nullopt});
        co_return;
    }
    const std::shared_ptr<HomePageController> controller = scope.read(homePageControllerProvider);
    const QList<Report> reports = co_await controller->fetchReports();
    consoleLine(QStringLiteral("FETCH NEW REPORTS FROM THE SERVER!"));
    co_await controller->printReports(reports);
    consoleLine(QStringLiteral("PRINT NEW REPORTS IF ANY!"));
}

void HomePageState::dispose() {
    _disposed = true;
    const std::shared_ptr<TimerController> timer = _timerController;
    if (!timer) return;
    // After the current task, as the screen's own teardown finishes first.
    QTimer::singleShot(0, timer.get(), [timer] { timer->stop(); });
}
