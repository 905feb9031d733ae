/*
 * Shows the pause text in the warning colour and refreshes it whenever the pause or the language
 * changes.
 */
#include "features/home/presentation/pause_status_text.h"

#include <QLabel>

#include "common_widgets/app_theme.h"
#include "common_widgets/language_watch.h"
#include "features/home/application/print_delivery.h"
#include "features/home/home_page_providers.h"

namespace {
constexpr int kGapBefore = 35;
}  // namespace

PauseStatusText::PauseStatusText(state::Scope& scope, QWidget* parent) : StatusText(scope, parent) {
    setObjectName(QStringLiteral("pauseStatus"));
    _leadingGap = kGapBefore;
    _label->setStyleSheet(
        QStringLiteral("color: %1; font-weight: 600;").arg(theme::css(theme::warning())));
    scope.listen(printingPausedProvider, this, [this] { refresh(); });
    watchLanguage(scope, this, [this] { refresh(); });
    // The first refresh() stands here because a virtual call made in StatusText's own constructor
    // would not reach the compose() below.
    refresh();
}

QString PauseStatusText::compose() const {
    return print_delivery::pausedText(_scope);
}
