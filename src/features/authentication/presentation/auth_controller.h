#pragma once
// The first screen's controller: the session check and the first navigation.

#include <memory>

#include <QCoroTask>

#include "features/authentication/domain/auth_check_state.h"
#include "state/scope.h"
#include "routing/controller.h"

class AuthService;
class HomePageService;

class AuthController : public Controller {
    Q_OBJECT
public:
    AuthController(std::shared_ptr<AuthService> authService,
                   std::shared_ptr<HomePageService> homePageService, Navigator* context);

    QCoro::Task<AuthCheckState> getState();
    void goToHomePage();
    void goToLogIn();
    QCoro::Task<void> getLanguageBool();
    QCoro::Task<void> getUserInfo();

private:
    std::shared_ptr<AuthService> _authService;
    std::shared_ptr<HomePageService> _homePageService;
};

extern const state::ControllerProvider<AuthController> authControllerProvider;
// Computed once per run: language flags, print settings, then the session state.
extern const state::FutureProvider<AuthCheckState> authStateProvider;
