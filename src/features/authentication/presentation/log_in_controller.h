#pragma once
// The login screen's controller: runs the login exchange and shows where it ended.

#include <memory>

#include <QCoroTask>

#include "state/scope.h"
#include "routing/controller.h"

class AuthService;
class Reachability;

class LogInController : public Controller {
    Q_OBJECT
public:
    LogInController(std::shared_ptr<AuthService> authService, Reachability* reachability,
                    Navigator* context);

    // Loading while it runs; idle after any shown outcome, failed after an unexpected one.
    QCoro::Task<void> logIn(QString companyId, QString userId, QString password);
    void goToHomePage();

private:
    std::shared_ptr<AuthService> _authService;
    Reachability* _reachability;
};

extern const state::ControllerProvider<LogInController> logInControllerProvider;
