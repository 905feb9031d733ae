/*
 * Binds a status text to appVersionProvider: the constructor listens for changes and refreshes
 * once itself, and compose() reads the current value.
 */
#include "common_widgets/app_version_widget.h"

#include "features/authentication/auth_providers.h"

AppVersionWidget::AppVersionWidget(state::Scope& scope, QWidget* parent)
    : StatusText(scope, parent) {
    setObjectName(QStringLiteral("appVersionWidget"));
    scope.listen(appVersionProvider, this, [this] { refresh(); });
    refresh();
}

QString AppVersionWidget::compose() const {
    return _scope.read(appVersionProvider);
}
