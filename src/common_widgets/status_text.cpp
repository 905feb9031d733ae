/*
 * Keeps a label in step with the subclass's compose(): refresh() sets the text and, when it is
 * empty, hides the label and drops the leading gap.
 */
#include "common_widgets/status_text.h"

#include <QHBoxLayout>
#include <QLabel>

#include "common_widgets/app_theme.h"
#include "common_widgets/language_watch.h"

StatusText::StatusText(state::Scope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    _label = new QLabel(this);
    _label->setFont(theme::font(14));
    _label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::textColor())));
    row->addWidget(_label);
    row->addStretch();
    // No refresh() here: compose() is still pure virtual during this constructor, so the subclass
    // makes the first call.
    watchLanguage(scope, this, [this] { refresh(); });
}

QString StatusText::text() const {
    return _label->text();
}

void StatusText::refresh() {
    const QString text = compose();
    _label->setText(text);
    _label->setVisible(!text.isEmpty());
    layout()->setContentsMargins(text.isEmpty() ? 0 : _leadingGap, 0, 0, 0);
}
