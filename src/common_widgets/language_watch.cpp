#include "common_widgets/language_watch.h"

#include <QWidget>

#include "features/home/home_page_providers.h"
#include "platform/app_services.h"
#include "platform/localization.h"

void watchLanguage(state::Scope& scope, QWidget* view, std::function<void()> retranslate) {
    scope.listen(languageBoolListProvider, view, retranslate);
    // The locale changes a moment before the flags do; following both keeps no text stale
    // even when a switch stores no flags.
    if (Localization* localization = scope.services().localization)
        QObject::connect(localization, &Localization::localeChanged, view, retranslate);
}
