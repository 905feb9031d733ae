#pragma once
// The printer choice of the settings form: a busy mark while the system's printers are listed,
// the failure's text when listing failed, else a list of the printers with the chosen one shown,
// each marked with what holds it ("(stopped)"), and a button that lists them again.

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QToolButton;
class QVBoxLayout;
namespace state {
class Scope;
}

class PrinterDropDown : public QWidget {
    Q_OBJECT
public:
    // `onChosen` runs when the user picks a printer other than the one chosen now.
    PrinterDropDown(state::Scope& scope, std::function<void(const QString&)> onChosen,
                    QWidget* parent = nullptr);

    void retranslate();
    // The administrator's part in the choice: a note under the list (empty key: none), and a
    // locked list takes no choice.
    void setPolicyNote(const QString& noteKey, bool locked);

private:
    void _build();
    void _showChoice();
    // Each entry's text: the name and what holds the printer, the chosen one as last asked.
    void _markStates();
    void _refresh();

    state::Scope& _scope;
    std::function<void(const QString&)> _onChosen;
    QLabel* _label;
    QToolButton* _refreshButton;
    QVBoxLayout* _slot;
    QWidget* _content = nullptr;
    QLabel* _note;
    QString _noteKey;
    bool _locked = false;
};
