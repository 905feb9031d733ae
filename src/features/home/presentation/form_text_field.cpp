/*
 * Builds a labelled input whose text lives in a shared cell, with an error line and a policy note
 * below it. Typing writes to the cell, and the cell's change signal updates the input and tells
 * the form. The error and the note are kept as translation keys, not as finished texts, so a
 * language change can render them again without running the check.
 */
#include "features/home/presentation/form_text_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "common_widgets/app_theme.h"
#include "platform/localization.h"

FormTextField::FormTextField(const QString& name, const QString& labelKey, const QString& unit,
                             state::EditableTextPtr text, Check check,
                             std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent),
      _labelKey(labelKey),
      _unit(unit),
      _text(std::move(text)),
      _check(std::move(check)) {
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    _label = new QLabel(this);
    _label->setObjectName(name + QStringLiteral("Label"));
    _label->setFont(theme::font(13));
    column->addWidget(_label);

    // The input takes the cell's text before the signals are connected, so building the field does
    // not report a change to the form.
    _input = new QLineEdit(_text->text(), this);
    _input->setObjectName(name);
    _input->setFixedHeight(36);
    _input->setFont(theme::font(14));
    _input->setStyleSheet(
        QStringLiteral("QLineEdit { border: 1px solid #bdbdbd; border-radius: 6px; padding: 0 8px; "
                       "background: white; }"
                       "QLineEdit:focus { border-color: %1; }")
            .arg(theme::css(theme::primary())));
    column->addWidget(_input);

    _error = new QLabel(this);
    _error->setObjectName(name + QStringLiteral("Error"));
    _error->setFont(theme::font(11));
    _error->setWordWrap(true);
    _error->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::danger())));
    _error->hide();
    column->addWidget(_error);

    _note = policyNoteLabel(name + QStringLiteral("Note"), this);
    column->addWidget(_note);

    // What the user types is the cell's text at once; what the program writes into the cell is
    // shown at once. Equal texts stop the round trip, so the cursor stays where it was.
    connect(_input, &QLineEdit::textChanged, this,
            [this](const QString& typed) { _text->setText(typed); });
    // The form's callback hangs on the cell, not on the input, so it also runs when the program
    // changes the text. It comes after the input is brought up to date, so it finds both texts
    // equal.
    connect(_text.get(), &state::EditableText::textChanged, this,
            [this, onChanged = std::move(onChanged)](const QString& current) {
                if (_input->text() != current) _input->setText(current);
                if (onChanged) onChanged();
            });
    // Comes last because it writes into the label, error and note widgets, which must exist by
    // then.
    retranslate();
}

// Checks the cell's text; without a check, any text passes. The message stays while the user types
// and changes only at the next call.
bool FormTextField::validate() {
    _errorKey = _check ? _check(_text->text()) : std::nullopt;
    _showError();
    return !_errorKey;
}

void FormTextField::retranslate() {
    _label->setText(translate(_labelKey) + _unit);
    _showError();
    _note->setText(_noteKey.isEmpty() ? QString() : translate(_noteKey));
}

// The note and the lock are independent: a default can show a note on a field that stays editable.
// A locked input still shows what the program writes into the cell.
void FormTextField::setPolicyNote(const QString& noteKey, bool locked) {
    _noteKey = noteKey;
    _input->setEnabled(!locked);
    _note->setText(noteKey.isEmpty() ? QString() : translate(noteKey));
    _note->setVisible(!noteKey.isEmpty());
}

QLabel* policyNoteLabel(const QString& name, QWidget* parent) {
    auto* note = new QLabel(parent);
    note->setObjectName(name);
    note->setFont(theme::font(11));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::mutedText())));
    note->hide();
    return note;
}

// The key alone decides visibility, so a field without an error shows no empty line.
void FormTextField::_showError() {
    _error->setText(_errorKey ? translate(*_errorKey) : QString());
    _error->setVisible(_errorKey.has_value());
}
