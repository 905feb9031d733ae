/*
 * Builds a navigator over blank stub screens in a shown 800 by 600 window and attaches it to the
 * shared navigator key. The destructor detaches it before the window member is destroyed.
 */
#include "auth_navigator.h"

#include <QVBoxLayout>

TestNavigator::TestNavigator(state::Scope& scope) : _window(std::make_unique<QWidget>()) {
    _navigator = new Navigator(
        &scope,
        [](const RouteSettings& settings) {
            return Route{settings, [name = settings.name](state::Scope&) {
                             auto* screen = new QWidget;
                             screen->setObjectName(name);
                             return screen;
                         }};
        },
        _window.get());
    auto* layout = new QVBoxLayout(_window.get());
    layout->addWidget(_navigator);
    _window->resize(800, 600);
    _window->show();
    NavigationService::navigatorKey().attach(_navigator);
    // Connected last, so route changes signalled during construction are not counted.
    QObject::connect(_navigator, &Navigator::routesChanged, [this] { ++changes; });
}

TestNavigator::~TestNavigator() {
    NavigationService::navigatorKey().attach(nullptr);
}
