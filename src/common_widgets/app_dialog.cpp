/*
 * Builds a white dialog frame as one vertical layout: title first, the body slotted in under it,
 * the button row last. Subclasses and helpers fill it piece by piece, then pass it to
 * showOverNavigator, which either shows it or deletes it.
 */
#include "common_widgets/app_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "common_widgets/app_theme.h"
#include "routing/navigator.h"

AppDialog::AppDialog(QWidget* parent) : QDialog(parent) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, theme::textColor());
    setPalette(p);

    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(24, 24, 24, 20);
    _layout->setSpacing(16);
    // The dialog follows its content's size hint, so it resizes itself when the title or body
    // changes, and the user cannot resize it.
    _layout->setSizeConstraint(QLayout::SetFixedSize);

    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("dialogTitle"));
    _title->setWordWrap(true);
    _title->setFont(theme::font(20, QFont::Medium));
    _title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _title->hide();
    _layout->addWidget(_title);

    _actions = new QHBoxLayout;
    _actions->setSpacing(8);
    _actions->addStretch();
    _layout->addLayout(_actions);
}

void AppDialog::setTitle(const QString& title, const QFont& font) {
    _title->setFont(font);
    setTitle(title);
}

void AppDialog::setTitle(const QString& title) {
    _title->setText(title);
    _title->setVisible(!title.isEmpty());
    setWindowTitle(title);
}

void AppDialog::setBody(QWidget* body) {
    if (_body) {
        _layout->removeWidget(_body);
        // Deferred, since the old body may still be handling the event that replaces it.
        _body->deleteLater();
    }
    _body = body;
    // Index 1 falls between the title at 0 and the actions, which move down to 2.
    _layout->insertWidget(1, body);
}

void AppDialog::addButton(QWidget* button) {
    _actions->addWidget(button);
}

bool showOverNavigator(QDialog* dialog) {
    Navigator* navigator = globalContext();
    if (!navigator) {
        delete dialog;
        return false;
    }
    navigator->showDialog(dialog);
    return true;
}
