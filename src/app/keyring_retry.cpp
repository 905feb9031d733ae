#include "app/keyring_retry.h"

#include <QWidget>

#include "core/async.h"
#include "core/console.h"
#include "core/time_source.h"
#include "features/authentication/application/auth_service.h"
#include "features/authentication/presentation/auth_check_page.h"
#include "features/authentication/presentation/auth_controller.h"
#include "features/home/application/desktop_notices.h"
#include "platform/app_services.h"
#include "platform/localization.h"
#include "routing/navigator.h"
#include "state/scope.h"

KeyringRetry::KeyringRetry(state::Scope& scope, QWidget* window, Navigator* navigator,
                           QObject* parent)
    : QObject(parent), _scope(scope), _window(window), _navigator(navigator) {
    // Only the check at start matters, and it ends on the login screen when the keyring fails.
    if (_navigator) {
        connect(_navigator, &Navigator::routesChanged, this, [this] {
            if (_onlyTheLoginScreen()) _onCheck();
        });
    }
}

bool KeyringRetry::_waitsInTheTray() const {
    return !_window || !_window->isVisible();
}

bool KeyringRetry::_onlyTheLoginScreen() const {
    return _navigator && _navigator->routeNames() == QStringList{QStringLiteral("/login")};
}

void KeyringRetry::_onCheck() {
    // The first login screen of the run only: one reached later (a logout) has nothing to do
    // with the keyring.
    if (_checked || !_scope.contains(&authStateProvider)) return;
    _checked = true;
    const state::AsyncValue<AuthCheckState> value = _scope.read(authStateProvider);
    if (value.isLoading() || value.hasError() ||
        value.value() != AuthCheckState::keyringUnavailable)
        return;
    // The login screen's bar tells a user who looks at the window; nobody looks at a hidden one.
    if (!_waitsInTheTray()) return;
    _retrying = true;
    _scope.read(desktopNoticesProvider)
        ->send(translate(QStringLiteral("general.desktop.keyring_title")),
               translate(QStringLiteral("general.desktop.keyring_body")));
    async::spawn(_retry(this), "asking the keyring again");
}

QCoro::Task<void> KeyringRetry::_retry(QPointer<KeyringRetry> self) {
    TimeSource* time = self->_scope.services().time;
    for (;;) {
        co_await time->sleep(kInterval);
        if (!self) co_return;
        // Signed in by hand meanwhile, or on the way to it: the session check is over.
        if (!self->_onlyTheLoginScreen()) break;
        // A window the user opened shows the login screen: nothing moves under their hands.
        if (!self->_waitsInTheTray()) continue;
        const std::shared_ptr<AuthService> auth = self->_scope.read(authServiceProvider);
        const AuthCheckState state = co_await auth->getState();
        if (!self) co_return;
        if (state == AuthCheckState::keyringUnavailable) continue;
        if (self->_onlyTheLoginScreen() && state != AuthCheckState::none) {
            consoleLine(QStringLiteral("The keyring answers: the stored session goes on"));
            AuthCheckPage::navigateFor(self->_scope, state);
        }
        break;
    }
    if (self) self->_retrying = false;
}
