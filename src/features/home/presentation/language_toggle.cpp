/*
 * Turns a press on a language switch into one raised flag and a locale change, unless the policy
 * locks the language.
 */
#include "features/home/presentation/language_toggle.h"

#include "core/async.h"
#include "features/home/home_page_providers.h"
#include "features/home/policy_providers.h"
#include "features/home/presentation/home_page_controller.h"
#include "platform/localization.h"
#include "state/scope.h"

void languageToggle(state::Scope& scope, int index) {
    if (scope.read(policyProvider).locks(PolicyKey::language)) return;
    scope.mutateSilently(languageBoolListProvider, [index](QList<bool>& flags) {
        // A list of another length is reset first, so index 1 gives {false, true}.
        if (flags.size() != 2) flags = {false, false};
        for (int j = 0; j < flags.size(); ++j) flags[j] = (j == index);
    });
    // The same index picks flag and locale, so both lists must keep one order.
    const QLocale locale = Localization::supportedLocales().at(index);
    async::spawnHeld(
        scope.read(homePageControllerProvider),
        [locale](HomePageController& controller) { return controller.changeLanguage(locale); },
        "changing the language");
}
