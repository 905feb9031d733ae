#include "features/authentication/presentation/auth_check_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/localization.h"
#include "state/scope.h"

AuthCheckPage::AuthCheckPage(state::Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("AuthCheckPage"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(translate(QStringLiteral("general.loading")), this), 0,
                      Qt::AlignCenter);
}
