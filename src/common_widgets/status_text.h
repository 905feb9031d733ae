#pragma once
// Base of the small status views of the bottom bars: one centred line of text that is set
// again whenever the cells it shows or the language change.

#include <QWidget>

class QLabel;
namespace state {
class Scope;
}

class StatusText : public QWidget {
    Q_OBJECT
public:
    QString text() const;

protected:
    StatusText(state::Scope& scope, QWidget* parent);
    // Subclasses listen to their cells with this as the change action.
    void refresh();
    virtual QString compose() const = 0;

    state::Scope& _scope;
    QLabel* _label;
    int _leadingGap = 0;  // room before the text, only while there is a text
};
