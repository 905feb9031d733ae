/*
 * Ties the signals of the shared bar to the navigator, the settings dialog and the home
 * controller. The bar is the context of each connection, so they end with it, while the scope is
 * captured by reference and has to outlive the bar. Work that takes time is spawned as a task, so
 * no handler waits for it.
 */
#include "features/home/presentation/home_bar_actions.h"

#include "common_widgets/print_app_bar.h"
#include "core/async.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/home_page_controller.h"
#include "features/home/presentation/language_toggle.h"
#include "features/home/presentation/settings_dialog.h"
#include "features/logs/presentation/log_screen.h"
#include "routing/navigator.h"
#include "state/scope.h"

void connectHomeBar(PrintAppBar* bar, state::Scope& scope) {
    QObject::connect(bar, &PrintAppBar::logsRequested, bar, [&scope] {
        if (Navigator* navigator = globalContext())
            navigator->push(new LogScreen(scope), QStringLiteral("/logs"));
    });
    QObject::connect(bar, &PrintAppBar::settingsRequested, bar, [&scope, bar] {
        // Before the service has started there is no dialog, but the reload and the reset below
        // still happen.
        if (scope.read(serviceStartedProvider))
            async::spawn(showSettingsDialog(scope, bar), "settings dialog");
        // Not ordered after the dialog: its task is not awaited, so the reload is started without
        // waiting for the user to close it.
        async::spawnHeld(
            scope.read(homePageControllerProvider),
            [](HomePageController& controller) { return controller.getUserInfo(); },
            "reloading settings");
        scope.set(formModifiedProvider, false);
    });
    // The logout's navigation removes the dialog along with the home screen.
    QObject::connect(bar, &PrintAppBar::logOutConfirmed, bar, [&scope] {
        async::spawnHeld(
            scope.read(homePageControllerProvider),
            [](HomePageController& controller) { return controller.logOut(); }, "logging out");
    });
    QObject::connect(bar, &PrintAppBar::languageChosen, bar,
                     [&scope](int index) { languageToggle(scope, index); });
}
