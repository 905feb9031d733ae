#include "features/authentication/presentation/log_in_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "state/scope.h"

LogInPage::LogInPage(state::Scope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("LogInPage"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("VARO Printer"), this), 0, Qt::AlignCenter);
}
