#include "features/authentication/application/auth_service.h"

#include "features/authentication/data/auth_repository.h"
#include "features/authentication/auth_providers.h"
#include "features/home/application/home_page_service.h"
#include "features/home/data/home_page_repository.h"
#include "features/home/home_page_providers.h"
#include "platform/settings_store.h"
#include "core/app_version.h"

QCoro::Task<std::optional<SnackbarInfo>> AuthService::logIn(QString companyId, QString userId,
                                                            QString password) {
    const std::shared_ptr<HomePageService> homePageService = _ref.read(homePageServiceProvider);
    co_await homePageService->getUserInfo();
    const std::shared_ptr<AuthRepository> repository = _ref.read(authRepositoryProvider);
    co_return co_await repository->logIn(companyId, userId, password);
}

QCoro::Task<void> AuthService::logOut() {
    const std::shared_ptr<AuthRepository> repository = _ref.read(authRepositoryProvider);
    co_await repository->logOut();
    _ref.reset(serviceStartedProvider);
    _ref.reset(reportListProvider);
    _ref.reset(lastSuccessTimeProvider);
    _ref.reset(showLoggerButtonProvider);
    // The ledger keeps the account's rows as history; the next sign-in restores its own.
    _ref.reset(ledgerRestoreProvider);
    _ref.reset(catchUpBeforeProvider);
    _ref.reset(missedReportsProvider);
}

QCoro::Task<bool> AuthService::isLoggedIn() {
    const std::shared_ptr<AuthRepository> repository = _ref.read(authRepositoryProvider);
    co_return co_await repository->isLoggedIn();
}

QCoro::Task<bool> AuthService::onService() {
    const std::shared_ptr<HomePageRepository> repository = _ref.read(homePageRepositoryProvider);
    const std::optional<bool> started = co_await repository->getServiceStatus();
    co_return started.value_or(false);
}

QCoro::Task<void> AuthService::getSavedInfo() {
    const SettingsStore& settings = *_ref.services().settings;
    const std::optional<int> reportTypeIndex = settings.getInt(SettingsKey::reportTypeIndex);
    const std::optional<QStringList> userInfo = settings.getStringList(SettingsKey::userInfoList);
    if (reportTypeIndex) {
        _ref.set(selectedReportTypeIndexProvider, *reportTypeIndex);
        _ref.set(savedReportTypeIndexProvider, *reportTypeIndex);
    }
    // The login always writes both entries; a list cut short names nobody.
    if (userInfo && userInfo->size() > 1)
        _ref.set(usernameProvider, std::optional<QString>(userInfo->at(1)));
    co_return;
}

QCoro::Task<AuthCheckState> AuthService::getState() {
    const bool loggedIn = co_await isLoggedIn();
    const bool started = co_await onService();
    const QString version = co_await appVersion();
    _ref.set(appVersionProvider, version);
    if (!loggedIn) co_return AuthCheckState::none;
    co_await getSavedInfo();
    co_return started ? AuthCheckState::onService : AuthCheckState::logIn;
}

const state::Provider<AuthService> authServiceProvider{
    "authServiceProvider", [](state::Ref& ref) {
        return std::make_shared<AuthService>(ref);
    }};
