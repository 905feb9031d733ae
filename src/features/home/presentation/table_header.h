#pragma once
// The header row of the report table, with the ring that shows how far the current poll
// interval has run.

#include <QWidget>

class QLabel;
class ProgressRing;
namespace state {
class Scope;
}

class TableHeader : public QWidget {
    Q_OBJECT
public:
    explicit TableHeader(state::Scope& scope, QWidget* parent = nullptr);

    ProgressRing* ring() const { return _ring; }
    // Lines the columns up with the rows' below, whose car number keeps `carNumberLead` before it;
    // the header is then exactly as wide as the rows with their scroll bar's room.
    void fitToRows(int carNumberLead);

protected:
    // Nobody looks at a hidden header, so it stops following the countdown.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void _retranslate();
    void _showProgress();

    state::Scope& _scope;
    ProgressRing* _ring;
    QWidget* _first = nullptr;
    QObject* _progressWatch = nullptr;
    QList<std::pair<QLabel*, const char*>> _labels;
};
