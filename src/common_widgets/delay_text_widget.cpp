#include "common_widgets/delay_text_widget.h"

#include "features/home/home_page_providers.h"
#include "platform/localization.h"

DelayTextWidget::DelayTextWidget(state::Scope& scope, QWidget* parent) : StatusText(scope, parent) {
    setObjectName(QStringLiteral("delayTextWidget"));
    scope.listen(savedDelayProvider, this, [this] { refresh(); });
    refresh();
}

QString DelayTextWidget::compose() const {
    // The catalogue's minute text carries its own spacing, so nothing is added around it.
    return translate(QStringLiteral("general.delay_short")) + QStringLiteral(": ") +
           _scope.read(savedDelayProvider) + translate(QStringLiteral("general.minute"));
}
