#pragma once
// The agent's busy mark: two circles swelling and shrinking against each other, one cycle a
// second. The phase comes from the program's clock, so a test can stop it anywhere.

#include <QColor>
#include <QWidget>
#include <memory>

class Timer;
class TimeSource;

class PulsingIndicator : public QWidget {
    Q_OBJECT
public:
    PulsingIndicator(TimeSource* time, QColor color, int size, QWidget* parent = nullptr);
    ~PulsingIndicator() override;

    static constexpr int kPeriodMs = 1000;

    // Where the cycle stands, from 0 up to 1.
    double phase() const;
    bool isRunning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    TimeSource* _time;
    QColor _color;
    std::unique_ptr<Timer> _tick;
};
