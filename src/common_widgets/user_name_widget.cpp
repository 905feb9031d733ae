/*
 * Fills the status line from the user name cell, composing it again whenever that cell changes.
 */
#include "common_widgets/user_name_widget.h"

#include "features/authentication/auth_providers.h"
#include "platform/localization.h"

UserNameWidget::UserNameWidget(state::Scope& scope, QWidget* parent) : StatusText(scope, parent) {
    setObjectName(QStringLiteral("userNameWidget"));
    // Set before refresh(), which applies it as the left margin.
    _leadingGap = kGap;
    scope.listen(usernameProvider, this, [this] { refresh(); });
    refresh();
}

QString UserNameWidget::compose() const {
    const std::optional<QString> user = _scope.read(usernameProvider);
    // An empty text makes refresh() hide the label.
    if (!user) return {};
    return translate(QStringLiteral("auth.user.id"), {*user});
}
