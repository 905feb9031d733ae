#pragma once
// The printer of the application bar feeding out a page: the packaged Lottie file drawn by
// rlottie at the file's own frame rate on the program's clock. It rests while hidden.

#include <QDateTime>
#include <QImage>
#include <QWidget>
#include <memory>

class Timer;
class TimeSource;

class PrintingAnimation : public QWidget {
    Q_OBJECT
public:
    explicit PrintingAnimation(TimeSource* time, QWidget* parent = nullptr);
    ~PrintingAnimation() override;

    static constexpr int kSize = 50;

    bool isLoaded() const;
    bool isRunning() const;
    // The frame due now on the clock; the picture follows at the next tick.
    int currentFrame() const;
    int frameCount() const;
    const QImage& image() const { return _image; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void _render();

    TimeSource* _time;
    std::unique_ptr<Timer> _tick;
    QDateTime _startedAt;
    QImage _image;
};
