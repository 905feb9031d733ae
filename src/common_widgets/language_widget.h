#pragma once
// The Japanese / English switch of the login bar and the settings form.

#include <QStringList>
#include <QWidget>

class QPushButton;
namespace state {
class Scope;
}

// The two labels, Japanese first: translated once, at first use, in the language of that
// moment, and kept unchanged for the rest of the run.
const QStringList& languageWidget();

class LanguageWidget : public QWidget {
    Q_OBJECT
public:
    explicit LanguageWidget(state::Scope& scope, QWidget* parent = nullptr);

    QPushButton* button(int index) const { return _buttons[index]; }

Q_SIGNALS:
    // The screen that holds the switch changes the language; the switch only shows the flags.
    void languageChosen(int index);

private:
    void _showSelection();

    state::Scope& _scope;
    QPushButton* _buttons[2];
    bool _showing = false;  // the flags being shown, not a press
};
