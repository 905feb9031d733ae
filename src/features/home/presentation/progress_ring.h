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

    void setWaiting();
    void setValue(double fraction);
    void setError();

    Phase phase() const { return _phase; }
    double value() const { return _value; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Phase _phase = Phase::waiting;
    double _value = 0.0;
};
