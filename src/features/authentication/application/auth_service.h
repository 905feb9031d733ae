#pragma once
// Sign-in logic over the repository: it fills the session cells and tells the first screen
// where to go.

#include <optional>

#include <QCoroTask>

#include "features/authentication/domain/auth_check_state.h"
#include "state/service.h"
#include "core/snackbar_info.h"

class AuthService : public Service {
public:
    using Service::Service;

    QCoro::Task<std::optional<SnackbarInfo>> logIn(QString companyId, QString userId,
                                                   QString password);
    QCoro::Task<void> logOut();
    QCoro::Task<bool> isLoggedIn();
    QCoro::Task<bool> onService();
    QCoro::Task<void> getSavedInfo();
    QCoro::Task<AuthCheckState> getState();
};

extern const state::Provider<AuthService> authServiceProvider;
