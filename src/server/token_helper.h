#pragma once
// Owns the stored session keys. The token itself lives in the OS credential store, never in the
// settings file; the settings keep only "name" and "is_authenticated".

#include <optional>

#include <QCoroTask>

#include "server/personal_token.h"

class SettingsStore;
class SecretStore;

class TokenHelper {
public:
    TokenHelper(SettingsStore* settings, SecretStore* secrets)
        : _settings(settings), _secrets(secrets) {}

    // Fails, writing nothing, when the credential store cannot take the token.
    QCoro::Task<void> save(QString token);
    QCoro::Task<std::optional<PersonalToken>> retrieve();
    QCoro::Task<bool> isLoggedOn();
    // Wipes the whole settings store and the stored token; failures are ignored.
    QCoro::Task<void> cleanCredentials();

private:
    SettingsStore* _settings;
    SecretStore* _secrets;
};
