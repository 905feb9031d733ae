/*
 * Runs sign-in, sign-out and the session check at start by combining the authentication and home
 * page repositories with the saved settings. Each step reads its collaborators from the scope when
 * it runs. getState ties the others together: it checks the stored session and the service status,
 * fills the version and user cells, and returns the state that results.
 */
#include "features/authentication/application/auth_service.h"

#include "features/authentication/data/auth_repository.h"
#include "features/authentication/auth_providers.h"
#include "features/home/application/home_page_service.h"
#include "features/home/application/home_session.h"
#include "features/home/data/home_page_repository.h"
#include "platform/settings_store.h"
#include "core/app_version.h"
#include "core/console.h"
#include "core/failure.h"

QCoro::Task<std::optional<SnackbarInfo>> AuthService::logIn(QString companyId, QString userId,
                                                            QString password) {
    // The local shared pointer keeps the service alive while the coroutine is suspended. If
    // getUserInfo throws, no login is attempted.
    const std::shared_ptr<HomePageService> homePageService = _ref.read(homePageServiceProvider);
    co_await homePageService->getUserInfo();
    const std::shared_ptr<AuthRepository> repository = _ref.read(authRepositoryProvider);
    co_return co_await repository->logIn(companyId, userId, password);
}

QCoro::Task<void> AuthService::logOut() {
    // First of all: from here on, whatever the ended session still has under way writes nothing.
    endHomeSession(_ref);
    const std::shared_ptr<AuthRepository> repository = _ref.read(authRepositoryProvider);
    co_await repository->logOut();
}

QCoro::Task<bool> AuthService::isLoggedIn() {
    const std::shared_ptr<AuthRepository> repository = _ref.read(authRepositoryProvider);
    co_return co_await repository->isLoggedIn();
}

QCoro::Task<bool> AuthService::onService() {
    const std::shared_ptr<HomePageRepository> repository = _ref.read(homePageRepositoryProvider);
    const std::optional<bool> started = co_await repository->getServiceStatus();
    // An unknown status counts as not started.
    co_return started.value_or(false);
}

// Fills the cells from the settings without suspending; the user id is the second entry of the
// stored list.
QCoro::Task<void> AuthService::getSavedInfo() {
    const SettingsStore& settings = *_ref.services().settings;
    _ref.read(homePageServiceProvider)->loadSavedReportType();
    const std::optional<QStringList> userInfo = settings.getStringList(SettingsKey::userInfoList);
    // The login always writes both entries; a list cut short names nobody.
    if (userInfo && userInfo->size() > 1)
        _ref.set(usernameProvider, std::optional<QString>(userInfo->at(1)));
    co_return;
}

// A keyring failure outranks everything, then a missing session gives none even if the service
// runs. With a session, the service status decides between onService and logIn.
QCoro::Task<AuthCheckState> AuthService::getState() {
    bool loggedIn = false;
    bool keyringFailed = false;
    try {
        loggedIn = co_await isLoggedIn();
    } catch (const std::exception& e) {
        consoleLine(lcAuth(), QStringLiteral("The stored session cannot be used: ") + failureText(e));
        // Only noted here, because co_await is not allowed in a catch handler and the version must
        // still be read and set below.
        keyringFailed = true;
    }
    const bool started = co_await onService();
    const QString version = co_await appVersion();
    _ref.set(appVersionProvider, version);
    if (keyringFailed) co_return AuthCheckState::keyringUnavailable;
    if (!loggedIn) co_return AuthCheckState::none;
    // Reached only with a usable session, so the user cell is not filled from leftover settings
    // when nobody is logged in.
    co_await getSavedInfo();
    co_return started ? AuthCheckState::onService : AuthCheckState::logIn;
}

const state::Provider<AuthService> authServiceProvider{
    "authServiceProvider", [](state::Ref& ref) {
        return std::make_shared<AuthService>(ref);
    }};
