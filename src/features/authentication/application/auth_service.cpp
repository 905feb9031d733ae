/*
 * Joins the repositories' answers with the shared state cells that the screens read. At start-up
 * getState() asks for the stored session, the service flag and the version, and fills the saved
 * cells only for a signed-in user. logOut() goes the other way: it raises the session generation,
 * withdraws waiting jobs and resets cells on both sides of the repository's logout.
 */
#include "features/authentication/application/auth_service.h"

#include "features/authentication/data/auth_repository.h"
#include "features/authentication/auth_providers.h"
#include "features/home/agent_status_providers.h"
#include "features/home/application/home_page_service.h"
#include "features/home/data/home_page_repository.h"
#include "features/home/home_page_providers.h"
#include "platform/settings_store.h"
#include "core/app_version.h"
#include "core/console.h"
#include "core/failure.h"

QCoro::Task<std::optional<SnackbarInfo>> AuthService::logIn(QString companyId, QString userId,
                                                            QString password) {
    // The local shared_ptr keeps the service alive while this coroutine is suspended.
    const std::shared_ptr<HomePageService> homePageService = _ref.read(homePageServiceProvider);
    co_await homePageService->getUserInfo();
    const std::shared_ptr<AuthRepository> repository = _ref.read(authRepositoryProvider);
    co_return co_await repository->logIn(companyId, userId, password);
}

QCoro::Task<void> AuthService::logOut() {
    // First of all: from here on, whatever the ended session still has under way writes nothing.
    const state::Ref r = _ref;
    r.set(sessionGenerationProvider, r.read(sessionGenerationProvider) + 1);
    // What waits in the printer's queue behind the job that prints stays unprinted.
    for (const std::shared_ptr<PrintJob>& waiting : r.read(waitingJobsProvider)) waiting->withdraw();
    r.reset(waitingJobsProvider);
    r.reset(isPrintingBoolProvider);
    r.reset(printsUnderWayProvider);
    r.reset(showAnimationProvider);
    r.reset(reprintingIdsProvider);
    r.reset(failingSinceProvider);
    r.reset(hostUnreachableSinceProvider);
    r.reset(lastPrintFailedProvider);
    r.reset(unfetchedSpanProvider);
    const std::shared_ptr<AuthRepository> repository = r.read(authRepositoryProvider);
    co_await repository->logOut();
    // The repository only starts clearing the credentials, so these resets do not wait for the
    // store to finish. They go through the local r, which lives in the coroutine frame, and not
    // through a member.
    r.reset(serviceStartedProvider);
    r.reset(reportListProvider);
    r.reset(lastSuccessTimeProvider);
    r.reset(lastCheckTimeProvider);
    r.reset(showLoggerButtonProvider);
    // The ledger keeps the account's rows as history; the next sign-in restores its own.
    r.reset(ledgerRestoreProvider);
    r.reset(catchUpBeforeProvider);
    r.reset(missedReportsProvider);
}

QCoro::Task<bool> AuthService::isLoggedIn() {
    const std::shared_ptr<AuthRepository> repository = _ref.read(authRepositoryProvider);
    co_return co_await repository->isLoggedIn();
}

QCoro::Task<bool> AuthService::onService() {
    const std::shared_ptr<HomePageRepository> repository = _ref.read(homePageRepositoryProvider);
    const std::optional<bool> started = co_await repository->getServiceStatus();
    // A flag that was never stored counts as not started.
    co_return started.value_or(false);
}

QCoro::Task<void> AuthService::getSavedInfo() {
    const SettingsStore& settings = *_ref.services().settings;
    const std::optional<int> reportTypeIndex = settings.getInt(SettingsKey::reportTypeIndex);
    // The login stores {companyId, userId}, so index 1 is the user id: {"12", "u7"} sets "u7".
    const std::optional<QStringList> userInfo = settings.getStringList(SettingsKey::userInfoList);
    if (reportTypeIndex) {
        // Both cells get the same index, so the selected type starts out equal to the saved one.
        // Without a stored index neither is touched.
        _ref.set(selectedReportTypeIndexProvider, *reportTypeIndex);
        _ref.set(savedReportTypeIndexProvider, *reportTypeIndex);
    }
    // The login always writes both entries; a list cut short names nobody.
    if (userInfo && userInfo->size() > 1)
        _ref.set(usernameProvider, std::optional<QString>(userInfo->at(1)));
    co_return;
}

QCoro::Task<AuthCheckState> AuthService::getState() {
    bool loggedIn = false;
    // Kept apart from loggedIn, because a token that cannot be read must not look like a plain
    // signed-out state. The handler only records it, as C++ allows no co_await inside a catch
    // block.
    bool keyringFailed = false;
    try {
        loggedIn = co_await isLoggedIn();
    } catch (const std::exception& e) {
        consoleLine(lcAuth(), QStringLiteral("The stored session cannot be used: ") + failureText(e));
        keyringFailed = true;
    }
    const bool started = co_await onService();
    const QString version = co_await appVersion();
    _ref.set(appVersionProvider, version);
    // Tested before loggedIn, which is still false after a failure and would otherwise give none.
    if (keyringFailed) co_return AuthCheckState::keyringUnavailable;
    if (!loggedIn) co_return AuthCheckState::none;
    co_await getSavedInfo();
    co_return started ? AuthCheckState::onService : AuthCheckState::logIn;
}

const state::Provider<AuthService> authServiceProvider{
    "authServiceProvider", [](state::Ref& ref) {
        return std::make_shared<AuthService>(ref);
    }};
