#pragma once
// One text field of the printer settings form: a small label, the input bound both ways to an
// editable text cell, and the message its check gives when the form is saved.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "state/cell.h"

class QLabel;
class QLineEdit;

class FormTextField : public QWidget {
    Q_OBJECT
public:
    // Gives nothing for a valid text, else the translation key of the message.
    using Check = std::function<std::optional<QString>(const QString&)>;

    // `name` names the input; its label and message are `name` + "Label" / "Error".
    // `unit` follows the translated label directly.
    FormTextField(const QString& name, const QString& labelKey, const QString& unit,
                  state::EditableTextPtr text, Check check, std::function<void()> onChanged,
                  QWidget* parent = nullptr);

    static constexpr int kWidth = 200;

    QLineEdit* input() const { return _input; }
    // Shows or clears the message; true when the text passes.
    bool validate();
    void retranslate();
    // The administrator's part in the value: `noteKey` names the note shown under the field
    // (empty: none); a locked field takes no input.
    void setPolicyNote(const QString& noteKey, bool locked);
    QLabel* note() const { return _note; }

private:
    void _showError();

    QString _labelKey;
    QString _unit;
    state::EditableTextPtr _text;
    Check _check;
    std::optional<QString> _errorKey;
    QLabel* _label;
    QLineEdit* _input;
    QLabel* _error;
    QLabel* _note;
    QString _noteKey;
};

// The small note under a field that says the administrator set its value; hidden until given a
// text.
QLabel* policyNoteLabel(const QString& name, QWidget* parent);
