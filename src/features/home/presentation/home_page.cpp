#include "features/home/presentation/home_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "state/scope.h"

HomePage::HomePage(state::Scope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("HomePage"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("VARO Printer"), this), 0, Qt::AlignCenter);
}
