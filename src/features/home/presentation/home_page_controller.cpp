/*
 * Carries the requests of the home screen, its bar and its form to the authentication and home
 * services. Many methods just return the service's task, while the fetch at start, the logout and
 * the language change add steps of their own. A logout moves the operation state from loading to
 * idle or failed, and it is also what fetchReports() hands to the check cycle for a refused token.
 * Coroutines that touch the scope after a wait have to check first that it still exists.
 */
#include "features/home/presentation/home_page_controller.h"

#include <QPointer>

#include "common_widgets/snackbar_host.h"
#include "core/async.h"
#include "core/console.h"
#include "core/failure.h"
#include "features/authentication/application/auth_service.h"
#include "features/home/application/check_cycle.h"
#include "features/home/application/home_page_service.h"
#include "features/home/application/print_delivery.h"
#include "features/home/home_page_providers.h"
#include "platform/app_services.h"
#include "platform/localization.h"
#include "platform/stack_trace.h"

namespace {

const QString kLoginRoute = QStringLiteral("/login");

}  // namespace

// The navigator is whatever globalContext() gives when the controller is built. logOut() asks
// globalContext() afresh, so the two can differ by then.
const state::ControllerProvider<HomePageController> homePageControllerProvider{
    "homePageControllerProvider", [](state::Ref& ref) {
        return std::make_shared<HomePageController>(
            ref.watch(authServiceProvider), ref.watch(homePageServiceProvider), globalContext());
    }};

HomePageController::HomePageController(std::shared_ptr<AuthService> auth,
                                       std::shared_ptr<HomePageService> home, Navigator* context)
    : Controller(context), _authService(std::move(auth)), _homePageService(std::move(home)) {}

// The service's operations hold what they need after their first wait, so each of these hands
// over the service's task and needs the controller no longer.

QCoro::Task<QList<Report>> HomePageController::fetchReports() {
    // The caller keeps this controller alive until the logout after a refused token is over.
    return CheckCycle::fetchNewReports(_homePageService, [this] { return logOut(); });
}

// Restores the ledger first, then fetches, then tells of missed reports and prints the rest. The
// scope may be destroyed during a wait, so it is watched through a QPointer and tested after the
// restore and after the fetch.
QCoro::Task<void> HomePageController::fetchReportsAtStart(state::Scope& scope) {
    const std::shared_ptr<HomePageService> service = _homePageService;
    const QPointer<state::Scope> owner(&scope);
    // What the ledger itself held back is told by the home screen; only this fetch's own finds
    // are told here.
    co_await service->restoreFromLedger();
    if (!owner) co_return;
    // Counted after the restore, so that only growth caused by this fetch is told. With 3 restored
    // reports, 5 after the fetch bring the notice and 3 bring none.
    const qsizetype before = owner->read(missedReportsProvider).size();
    // What ended before the start waits for the user; what ended since is printed, as any
    // cycle's batch: it finished while the agent was running.
    const QList<Report> taken = co_await fetchReports();
    if (owner && owner->read(missedReportsProvider).size() > before)
        showSnackbar(CheckCycle::missedReportsNotice(*owner));
    if (!owner || taken.isEmpty()) co_return;
    // The fetch has already succeeded here, so a failed delivery is logged and does not fail the
    // task.
    try {
        co_await print_delivery::deliver(state::Ref(owner.data(), nullptr), taken);
    } catch (const std::exception& e) {
        consoleLine(lcPrint(), QStringLiteral("print error! ") + failureText(e));
    }
}

QCoro::Task<void> HomePageController::printReports(QList<Report> batch) {
    return _homePageService->printReports(std::move(batch));
}

QCoro::Task<void> HomePageController::printReport(Report report) {
    return _homePageService->printReport(std::move(report));
}

// Signs out, then replaces the whole route stack with the login route. Errors derived from
// std::exception do not reach the caller: they are logged, kept as the failed operation state, and
// the user is still sent to login if a global navigator exists.
QCoro::Task<void> HomePageController::logOut() {
    std::optional<QString> failure;
    try {
        setOperationState(OperationState::loading());
        co_await _authService->logOut();
        setOperationState(OperationState::idle());
        // Without a global navigator there is nowhere to go, so the logout ends here with the
        // state idle and counts as no failure.
        if (!globalContext()) {
            consoleLine(lcAuth(),
                        QStringLiteral("Global context is null, cannot navigate to login page"));
            co_return;
        }
        Navigator* navigator = context();
        // Caught just below, so a missing view context takes the failure path, which navigates
        // through globalContext() instead.
        if (!navigator) throw Failure(QStringLiteral("The home controller has no view context"));
        navigator->pushNamedAndRemoveUntil(kLoginRoute);
    } catch (const std::exception& e) {
        failure = failureText(e);
    }
    if (!failure) co_return;
    consoleLine(lcAuth(), QStringLiteral("Error during logout: ") + *failure);
    setOperationState(OperationState::failed(*failure, StackTrace::current().toString()));
    if (Navigator* navigator = globalContext()) {
        consoleLine(lcAuth(), QStringLiteral("State or Context error, for logout"));
        navigator->pushNamedAndRemoveUntil(kLoginRoute);
    }
}

QCoro::Task<void> HomePageController::startService() {
    return _homePageService->startService();
}

QCoro::Task<void> HomePageController::getUserInfo() {
    return _homePageService->getUserInfo();
}

QCoro::Task<void> HomePageController::savePrintingParameters(PrintSettings settings) {
    return _homePageService->savePrintingParameters(std::move(settings));
}

QCoro::Task<void> HomePageController::savePrintingParameters(QString top, QString bottom,
                                                             QString left, QString right,
                                                             QString printer, QString delay,
                                                             QString scale, int reportTypeIndex) {
    // Seven of the arguments are QStrings, so the compiler would not notice two being swapped.
    // Naming the fields ties each to its place, although printer, delay and scale arrive in
    // another order than the struct has them.
    return savePrintingParameters(PrintSettings{.top = top,
                                                .bottom = bottom,
                                                .left = left,
                                                .right = right,
                                                .scale = scale,
                                                .delay = delay,
                                                .printer = printer,
                                                .reportTypeIndex = reportTypeIndex});
}

// Nothing is awaited. QCoro starts a task at once, so the service has been called before this
// returns, and co_return only gives the caller a task to wait on.
QCoro::Task<void> HomePageController::savePrinterUrl(QString printer) {
    _homePageService->savePrinterUrl(std::move(printer));
    co_return;
}

// The flags stand in the order Japanese, English. Any other language leaves them untouched but
// still becomes the interface's locale and the default one.
QCoro::Task<void> HomePageController::changeLanguage(QLocale locale) {
    if (locale.language() == QLocale::Japanese)
        addLangugageBool({true, false});
    else if (locale.language() == QLocale::English)
        addLangugageBool({false, true});

    // Without a view the interface keeps its language; the flags and formats still follow.
    if (Navigator* navigator = context()) {
        if (Localization* localization = navigator->scope().services().localization)
            localization->setLocale(locale);
    }
    // Objects made later with QLocale() take this locale, among them the one that formats the
    // dates in the home screen's notices.
    QLocale::setDefault(locale);
    co_await getLanguageBool();
}

QCoro::Task<void> HomePageController::getLanguageBool() {
    return _homePageService->getLanguageBool();
}

// The store is not awaited, so changeLanguage() goes on to set the locale while it may still be
// running.
void HomePageController::addLangugageBool(QList<bool> flags) {
    async::spawn(_homePageService->addLanguageBool(std::move(flags)), "storing language flags");
}
