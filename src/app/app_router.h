#pragma once
// The route table: the named screens reached by navigation.

#include "routing/navigator.h"

class AppRouter {
public:
    // Throws Failure("Route not found") for any name but "/home" and "/login".
    Route getRoute(const RouteSettings& settings) const;

private:
    static Route _buildRoute(const RouteSettings& settings,
                             std::function<QWidget*(state::Scope&)> screen);
};
