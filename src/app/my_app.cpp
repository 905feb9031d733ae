/*
 * Builds the main window: a white palette, one Navigator filling it, and the login check as first
 * screen. The navigator resolves names through the scope's router and is reachable elsewhere
 * through the navigator key.
 */
#include "app/my_app.h"

#include <QPalette>
#include <QVBoxLayout>

#include "features/authentication/presentation/auth_check_page.h"
#include "app/app_router_provider.h"
#include "common_widgets/app_theme.h"
#include "routing/navigator.h"
#include "state/scope.h"

MyApp::MyApp(state::Scope& scope, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MyApp"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Highlight, QColor::fromRgba(kPrimaryColor));
    palette.setColor(QPalette::Button, QColor::fromRgba(kPrimaryColor));
    palette.setColor(QPalette::ButtonText, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);

    // The lambda copies this pointer, so the navigator can ask for routes after the constructor
    // has returned.
    auto router = scope.read(appRouterProvider);
    _navigator = new Navigator(
        &scope, [router](const RouteSettings& settings) { return router->getRoute(settings); },
        this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_navigator);
    // Attached before the first screen is made, so that the key already leads to this navigator
    // when the page is constructed.
    NavigationService::navigatorKey().attach(_navigator);
    _navigator->setFirstScreen(new AuthCheckPage(scope));
}

// Clears the key while the navigator, a child widget, still exists: children are deleted later, in
// the QWidget destructor.
MyApp::~MyApp() { NavigationService::navigatorKey().attach(nullptr); }
