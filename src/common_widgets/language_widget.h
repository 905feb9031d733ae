#pragma once
// The Japanese / English switch of the login bar and the settings form.

#include <QStringList>
#include <QWidget>
#include <functional>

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
    LanguageWidget(state::Scope& scope, std::function<void(int)> onToggle,
                   QWidget* parent = nullptr);

    QPushButton* button(int index) const { return _buttons[index]; }

private:
    void _showSelection();

    state::Scope& _scope;
    std::function<void(int)> _onToggle;
    QPushButton* _buttons[2];
};

// What the screens give the switch: the flags change in place, then the locale follows
// without being awaited.
void languageToggle(state::Scope& scope, int index);
