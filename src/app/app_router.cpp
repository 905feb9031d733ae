/*
 * Turns a route name into a Route that carries the settings and a function making the screen.
 */
#include "app/app_router.h"

#include "features/authentication/presentation/log_in_page.h"
#include "features/home/presentation/home_page.h"
#include "core/failure.h"

Route AppRouter::getRoute(const RouteSettings& settings) const {
    // Names must match exactly; the page is not built here but when the stored function is called
    // with a scope.
    if (settings.name == u"/home")
        return _buildRoute(settings, [](state::Scope& scope) { return new HomePage(scope); });
    if (settings.name == u"/login")
        return _buildRoute(settings, [](state::Scope& scope) { return new LogInPage(scope); });
    throw Failure(QStringLiteral("Route not found"));
}

Route AppRouter::_buildRoute(const RouteSettings& settings,
                             std::function<QWidget*(state::Scope&)> screen) {
    return Route{settings, std::move(screen)};
}
