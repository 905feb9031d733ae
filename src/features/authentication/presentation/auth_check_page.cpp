#include "features/authentication/presentation/auth_check_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "common_widgets/app_theme.h"
#include "common_widgets/snackbar_host.h"
#include "core/async.h"
#include "core/time_source.h"
#include "features/authentication/presentation/auth_controller.h"
#include "features/authentication/presentation/loading_splash.h"
#include "features/home/presentation/home_page_controller.h"
#include "platform/app_services.h"
#include "platform/localization.h"
#include "state/scope.h"

void AuthCheckPage::navigateFor(state::Scope& scope, AuthCheckState state) {
    const std::shared_ptr<AuthController> controller = scope.read(authControllerProvider);
    switch (state) {
        case AuthCheckState::none:
            controller->goToLogIn();
            break;
        case AuthCheckState::keyringUnavailable:
            controller->goToLogIn();
            showSnackbar(SnackbarInfo{translate(QStringLiteral("error.keyring_unavailable")),
                                      SnackbarType::warning, std::nullopt});
            break;
        case AuthCheckState::logIn:
            controller->goToHomePage();
            break;
        case AuthCheckState::onService:
            controller->goToHomePage();
            // Nobody awaits this fetch; it holds its controller so the cell cannot drop it
            // half-way.
            async::spawnHeld(
                scope.read(homePageControllerProvider),
                [&scope](HomePageController& home) { return home.fetchReportsAtStart(scope); },
                "first report fetch");
            break;
    }
}

AuthCheckPage::AuthCheckPage(state::Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope) {
    theme::applyApplicationFont();
    setObjectName(QStringLiteral("AuthCheckPage"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    scope.listen(authStateProvider, this, [this] { _build(); });
    // The check often needs no real wait and is done before the page is even shown; the splash
    // still gets its first frame, as it would for any asynchronous answer.
    _setBody(new LoadingSplash(scope, this));
    QMetaObject::invokeMethod(this, &AuthCheckPage::_build, Qt::QueuedConnection);
}

void AuthCheckPage::_build() {
    const state::AsyncValue<AuthCheckState> value = _scope.read(authStateProvider);
    if (value.isLoading()) {
        if (!qobject_cast<LoadingSplash*>(_body)) _setBody(new LoadingSplash(_scope, this));
        return;
    }
    if (value.hasError()) {
        auto* text = new QLabel(QStringLiteral("Error: ") + value.error(), this);
        text->setObjectName(QStringLiteral("authCheckError"));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        text->setFont(theme::font(16));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        _setBody(text);
        return;
    }
    _setBody(nullptr);
    // The answer comes once per run; a second build with it must not navigate twice.
    if (_navigationScheduled) return;
    _navigationScheduled = true;
    const AuthCheckState state = value.value();
    state::Scope& scope = _scope;
    // Tied to this page: once it has made way, a late pause does nothing.
    scope.services().time->singleShot(kPause, this, [&scope, state] { navigateFor(scope, state); });
}

void AuthCheckPage::_setBody(QWidget* body) {
    if (_body) {
        _layout->removeWidget(_body);
        _body->deleteLater();
        _body->hide();
    }
    _body = body;
    if (_body) _layout->addWidget(_body);
}
