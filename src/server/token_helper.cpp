/*
 * Splits a login over two stores: save puts the token in one, then a flag in the other. retrieve
 * asks for the token and isLoggedOn only for the flag, so the two answers can differ.
 * cleanCredentials goes through both.
 */
#include "server/token_helper.h"

#include <QDebug>
#include <QJsonObject>

#include "core/log_categories.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"

QCoro::Task<void> TokenHelper::save(QString token) {
    co_await _secrets->write(SettingsKey::personalToken, token);
    _settings->setString(SettingsKey::name, QStringLiteral("token"));
    _settings->setBool(SettingsKey::isAuthenticated, true);
}

QCoro::Task<std::optional<PersonalToken>> TokenHelper::retrieve() {
    _settings->reload();
    const std::optional<QString> stored = co_await _secrets->read(SettingsKey::personalToken);
    if (!stored) co_return std::nullopt;
    co_return PersonalToken::fromJson(QJsonObject{{QStringLiteral("token"), *stored}});
}

QCoro::Task<bool> TokenHelper::isLoggedOn() {
    co_return _settings->getBool(SettingsKey::isAuthenticated).value_or(false);
}

QCoro::Task<void> TokenHelper::cleanCredentials() {
    // Cleared first, so isLoggedOn turns false even when removing the token throws.
    _settings->clear();
    try {
        co_await _secrets->remove(SettingsKey::personalToken);
    } catch (const std::exception& e) {
        qCWarning(lcAuth).noquote() << "Stored token not removed:" << e.what();
    }
}
