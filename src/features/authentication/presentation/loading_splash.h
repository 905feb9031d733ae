#pragma once
// What the first screen shows while the stored session is checked: the brand colour, the
// pulsing mark and the loading text.

#include <QWidget>

class PulsingIndicator;
class QLabel;
namespace state {
class Scope;
}

class LoadingSplash : public QWidget {
    Q_OBJECT
public:
    explicit LoadingSplash(state::Scope& scope, QWidget* parent = nullptr);

    static constexpr int kIndicatorSize = 50;
    static constexpr int kGap = 36;

    PulsingIndicator* indicator() const { return _indicator; }

private:
    PulsingIndicator* _indicator;
    QLabel* _text;
};
