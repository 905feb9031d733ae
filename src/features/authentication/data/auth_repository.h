#pragma once
// The login exchange with the server and the session kept in the settings store.

#include <QPointer>
#include <optional>

#include <QCoroTask>

#include "platform/app_services.h"
#include "state/scope.h"
#include "server/http_client.h"
#include "core/snackbar_info.h"
#include "server/token_helper.h"

class SentryHelper;

class AuthRepositoryInterface {
public:
    virtual ~AuthRepositoryInterface() = default;
    // Absent on success, otherwise the message for the login screen; never throws.
    virtual QCoro::Task<std::optional<SnackbarInfo>> logIn(QString companyId, QString userId,
                                                           QString password) = 0;
    virtual QCoro::Task<void> logOut() = 0;
    // Throws Failure when a session is stored but its token cannot be read.
    virtual QCoro::Task<bool> isLoggedIn() = 0;
};

class AuthRepository final : public AuthRepositoryInterface {
public:
    AuthRepository(QObject* context, SentryHelper* sentryHelper, TokenHelper tokenHelper,
                   AppServices& services);

    QCoro::Task<std::optional<SnackbarInfo>> logIn(QString companyId, QString userId,
                                                   QString password) override;
    QCoro::Task<void> logOut() override;
    QCoro::Task<bool> isLoggedIn() override;

    QString _buildErrorDetails(const QString& url, const std::optional<HttpResponse>& response,
                               const QString& failure, const QString& stackTrace) const;

    static constexpr std::chrono::seconds kLoginTimeLimit{30};

private:
    QPointer<QObject> _context;
    SentryHelper* _sentryHelper;
    TokenHelper _tokenHelper;
    AppServices& _services;
};

extern const state::Provider<AuthRepository> authRepositoryProvider;
