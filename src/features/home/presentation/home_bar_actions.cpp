/*
 * Connects the signals of the home screen's top bar to the work behind them: pausing, logs,
 * settings, logout and language. The handlers hold the scope by reference, so it must outlive the
 * bar; the connections themselves end with the bar or the menu they are tied to. Longer work is
 * started as a task, and the handler returns without waiting for its result.
 */
#include "features/home/presentation/home_bar_actions.h"

#include <QMenu>
#include <QPushButton>

#include "common_widgets/app_theme.h"
#include "common_widgets/language_watch.h"
#include "common_widgets/print_app_bar.h"
#include "core/async.h"
#include "features/home/application/print_delivery.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/home_page_controller.h"
#include "features/home/presentation/language_toggle.h"
#include "features/home/presentation/pause_menu.h"
#include "features/home/presentation/settings_dialog.h"
#include "features/logs/presentation/log_screen.h"
#include "platform/localization.h"
#include "routing/navigator.h"
#include "state/scope.h"

namespace {

// Says what a press offers, or, while paused, until when; in the warning colour then, for a
// pause forgotten is reports not printed.
void showPause(QPushButton* button, state::Scope& scope) {
    // An empty text means printing is not paused; the caption, the property and the colour all
    // follow from this one reading, so they cannot disagree.
    const QString paused = print_delivery::pausedText(scope);
    button->setText(paused.isEmpty() ? translate(QStringLiteral("general.pause.menu")) : paused);
    button->setProperty("paused", !paused.isEmpty());
    const QColor face = paused.isEmpty() ? theme::primary() : theme::warning();
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: white; border: none; "
                       "border-radius: 6px; padding: 0 18px; }"
                       "QPushButton::menu-indicator { width: 0; }"
                       "QPushButton:focus { border: 2px solid %2; }")
            .arg(theme::css(face), theme::css(theme::focusRing())));
}

}  // namespace

void connectHomeBar(PrintAppBar* bar, state::Scope& scope) {
    // A bar may come without a pause button; the other actions are connected all the same.
    if (QPushButton* pause = bar->pauseButton()) {
        auto* menu = new QMenu(pause);
        menu->setObjectName(QStringLiteral("pauseMenu"));
        pause->setMenu(menu);
        // The entries are rebuilt at each opening, so they match the pause state of that moment.
        QObject::connect(menu, &QMenu::aboutToShow, menu,
                         [menu, &scope] { fillPauseMenu(menu, scope); });
        fillPauseMenu(menu, scope);
        // One function serves pause changes, language changes and the first display, since the
        // caption depends on both the pause and the language.
        const auto show = [pause, &scope] { showPause(pause, scope); };
        scope.listen(printingPausedProvider, pause, show);
        watchLanguage(scope, pause, show);
        show();
    }
    // Without a navigator the press does nothing, and no log screen is created.
    QObject::connect(bar, &PrintAppBar::logsRequested, bar, [&scope] {
        if (Navigator* navigator = globalContext())
            navigator->push(new LogScreen(scope), QStringLiteral("/logs"));
    });
    QObject::connect(bar, &PrintAppBar::settingsRequested, bar, [&scope, bar] {
        // Only the dialog depends on the service having started; the reload and the clearing of
        // the modified flag below run on every press.
        if (scope.read(serviceStartedProvider))
            async::spawn(showSettingsDialog(scope, bar), "settings dialog");
        async::spawnHeld(
            scope.read(homePageControllerProvider),
            [](HomePageController& controller) { return controller.getUserInfo(); },
            "reloading settings");
        // Cleared once the tasks are started, not when they end, so it does not show that the
        // reload has finished.
        scope.set(formModifiedProvider, false);
    });
    // The logout's navigation removes the dialog along with the home screen.
    QObject::connect(bar, &PrintAppBar::logOutConfirmed, bar, [&scope] {
        // The controller is read at the press, not when the bar is connected, and is handed to the
        // task together with the call to run on it.
        async::spawnHeld(
            scope.read(homePageControllerProvider),
            [](HomePageController& controller) { return controller.logOut(); }, "logging out");
    });
    QObject::connect(bar, &PrintAppBar::languageChosen, bar,
                     [&scope](int index) { languageToggle(scope, index); });
}
