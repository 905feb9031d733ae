/*
 * Runs the start-up steps through two services and turns their outcome into a route. The future
 * provider at the end drives it: language flags first, then user info, then the session state,
 * which becomes the provider's value. The controller's coroutines copy the service pointer into a
 * local before they wait, so the service outlives the member. The two navigation methods do
 * nothing when context() gives no navigator.
 */
#include "features/authentication/presentation/auth_controller.h"

#include "features/authentication/application/auth_service.h"
#include "features/home/application/home_page_service.h"

AuthController::AuthController(std::shared_ptr<AuthService> auth,
                               std::shared_ptr<HomePageService> homePage, Navigator* navigator)
    : Controller(navigator), _authService(std::move(auth)), _homePageService(std::move(homePage)) {}

QCoro::Task<AuthCheckState> AuthController::getState() {
    // The services are held here as well: a discarded controller still ends what it began.
    const std::shared_ptr<AuthService> service = _authService;
    co_return co_await service->getState();
}

void AuthController::goToHomePage() {
    if (Navigator* navigator = context())
        navigator->pushNamedAndRemoveUntil(QStringLiteral("/home"));
}

void AuthController::goToLogIn() {
    if (Navigator* navigator = context())
        navigator->pushNamedAndRemoveUntil(QStringLiteral("/login"));
}

QCoro::Task<void> AuthController::getLanguageBool() {
    const std::shared_ptr<HomePageService> service = _homePageService;
    co_await service->getLanguageBool();
}

QCoro::Task<void> AuthController::getUserInfo() {
    const std::shared_ptr<HomePageService> service = _homePageService;
    co_await service->getUserInfo();
}

const state::ControllerProvider<AuthController> authControllerProvider{
    "authControllerProvider", [](state::Ref& ref) {
        return std::make_shared<AuthController>(
            ref.watch(authServiceProvider), ref.watch(homePageServiceProvider), globalContext());
    }};

const state::FutureProvider<AuthCheckState> authStateProvider{
    "authStateProvider", [](state::Ref ref) -> QCoro::Task<AuthCheckState> {
        // This local keeps the controller alive across the three waits below. They run strictly
        // one after another, so an exception from an earlier step ends the coroutine and
        // getState() is not called.
        const std::shared_ptr<AuthController> controller = ref.read(authControllerProvider);
        co_await controller->getLanguageBool();
        co_await controller->getUserInfo();
        co_return co_await controller->getState();
    }};
