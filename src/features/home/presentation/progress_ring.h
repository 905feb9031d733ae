#pragma once
// The 12 × 12 ring in the table header that fills as the current poll interval runs out.

#include <QWidget>
#include <optional>

class ProgressRing : public QWidget {
    Q_OBJECT
public:
    enum class Phase { waiting, value, error };

    explicit ProgressRing(QWidget* parent = nullptr);

    static constexpr int kSize = 12;
    static constexpr qreal kStroke = 2.0;
    // Drawn positions of the arc: about half a pixel apart along a ring of this size.
    static constexpr int kSteps = 64;

    void setWaiting();
    void setValue(double fraction);
    void setError();

    Phase phase() const { return _phase; }
    double value() const { return _value; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static int _step(double fraction);

    Phase _phase = Phase::waiting;
    double _value = 0.0;
};
