/*
 * Carries one login from the network check to the screen the user sees next. Without a network it
 * shows a dialog; otherwise the service does the exchange and returns either nothing, which means
 * success and leads to "/home", or a snackbar to show. The operation state brackets the whole run,
 * loading at the start and idle or failed at the end.
 */
#include "features/authentication/presentation/log_in_controller.h"

#include "common_widgets/confirmation_dialog.h"
#include "common_widgets/snackbar_host.h"
#include "features/authentication/application/auth_service.h"
#include "platform/app_services.h"
#include "platform/localization.h"
#include "platform/stack_trace.h"
#include "core/failure.h"
#include "server/connectivity_checks.h"

LogInController::LogInController(std::shared_ptr<AuthService> service, Reachability* reachability,
                                 Navigator* context)
    : Controller(context), _authService(std::move(service)), _reachability(reachability) {}

// The texts are taken by value, so they live in the coroutine however soon the caller's copies go.
// The caller must keep this controller alive until the task ends, since the steps after the waits
// still use its members.
QCoro::Task<void> LogInController::logIn(QString companyId, QString userId, QString password) {
    // Held here too: the screen may let go of this controller before the exchange is over.
    const std::shared_ptr<AuthService> service = _authService;
    setOperationState(OperationState::loading());
    std::optional<OperationState> failed;
    try {
        if (co_await hasNetwork(*_reachability)) {
            const std::optional<SnackbarInfo> result =
                co_await service->logIn(companyId, userId, password);
            if (!result) {
                if (isActive()) goToHomePage();
            } else {
                showSnackbar(*result);
            }
        } else {
            // The callback captures nothing and looks up the navigator when it runs, so it does
            // not depend on this controller still existing.
            showConfirmationDialog(
                [] {
                    if (Navigator* navigator = globalContext()) navigator->pop();
                },
                translate(QStringLiteral("error.no_internet")));
        }
    } catch (const std::exception& e) {
        failed = OperationState::failed(failureText(e), StackTrace::current().toString());
    }
    // Without an exception `failed` is empty, so success, a shown snackbar and a missing network
    // all end as idle.
    setOperationState(failed.value_or(OperationState::idle()));
}

void LogInController::goToHomePage() {
    if (Navigator* navigator = context())
        navigator->pushNamedAndRemoveUntil(QStringLiteral("/home"));
}

const state::ControllerProvider<LogInController> logInControllerProvider{
    "logInControllerProvider", [](state::Ref& ref) {
        return std::make_shared<LogInController>(ref.watch(authServiceProvider),
                                                 ref.services().reachability, globalContext());
    }};
