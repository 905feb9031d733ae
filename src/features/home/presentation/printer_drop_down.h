#pragma once
// The printer choice of the settings form: a busy mark while the system's printers are listed,
// the failure's text when listing failed, else a list of the printers with the chosen one shown.

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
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

private:
    void _build();
    void _showChoice();

    state::Scope& _scope;
    std::function<void(const QString&)> _onChosen;
    QLabel* _label;
    QVBoxLayout* _slot;
    QWidget* _content = nullptr;
};
