/*
 * Makes the AppRouter that MyApp reads from its scope.
 */
#pragma once

#include "app/app_router.h"
#include "state/scope.h"

inline const state::Provider<AppRouter> appRouterProvider{
    "appRouterProvider", [](state::Ref&) { return std::make_shared<AppRouter>(); }};
