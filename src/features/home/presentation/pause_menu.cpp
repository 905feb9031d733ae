/*
 * Fills a menu with either a single resume action or three lengths of pause, depending on whether
 * printing is paused at that moment. The menu does not follow later changes, so it has to be
 * filled again to show them.
 */
#include "features/home/presentation/pause_menu.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include "core/async.h"
#include "core/time_source.h"
#include "features/home/application/print_delivery.h"
#include "platform/app_services.h"
#include "platform/localization.h"
#include "state/scope.h"

void fillPauseMenu(QMenu* menu, state::Scope& owner) {
    menu->clear();
    // The actions live as long as the menu keeps them, which may be longer than the scope, so they
    // hold it weakly.
    QPointer<state::Scope> scope(&owner);
    if (print_delivery::isPaused(owner)) {
        QAction* resume = menu->addAction(translate(QStringLiteral("general.pause.resume")));
        resume->setObjectName(QStringLiteral("resumePrinting"));
        QObject::connect(resume, &QAction::triggered, menu, [scope] {
            if (scope)
                async::spawn(print_delivery::resume(state::Ref(scope, nullptr)),
                             "resuming printing");
        });
        return;
    }
    const struct {
        const char* name;
        const char* key;
        print_delivery::PauseLength length;
    } choices[] = {
        {"pauseHour", "general.pause.hour", print_delivery::PauseLength::hour},
        {"pauseTomorrow", "general.pause.tomorrow",
         print_delivery::PauseLength::untilTomorrowMorning},
        {"pauseUntilResumed", "general.pause.until_resumed",
         print_delivery::PauseLength::untilResumed},
    };
    for (const auto& choice : choices) {
        QAction* action = menu->addAction(translate(QString::fromLatin1(choice.key)));
        action->setObjectName(QString::fromLatin1(choice.name));
        // The length is captured by value because the array of choices is gone when the action
        // fires.
        QObject::connect(action, &QAction::triggered, menu, [scope, length = choice.length] {
            if (!scope) return;
            // The end is reckoned from the moment of the click, not from when the menu was filled.
            print_delivery::pause(state::Ref(scope, nullptr),
                                  print_delivery::pauseEnd(length, scope->services().time->now()));
        });
    }
}
