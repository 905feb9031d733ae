#pragma once
// The window's alert bars: one at a time along the bottom edge, later ones waiting their turn.
// A bar without details goes after 5 seconds; one with details stays until its action is used.

#include <QList>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <memory>

#include "core/snackbar_info.h"

class QLabel;
class QPushButton;
class Timer;
class TimeSource;

class SnackbarHost : public QWidget {
    Q_OBJECT
public:
    // The host of `window`, made at its first bar.
    static SnackbarHost* of(QWidget* window, TimeSource* time);

    static constexpr std::chrono::seconds kShortDuration{5};
    static constexpr std::chrono::seconds kDetailsDuration{10};

    void enqueue(SnackbarInfo info);
    // Drops the bars, shown or waiting, that no longer mean anything.
    void dropStale();
    QWidget* currentBar() const { return _bar; }
    int waitingCount() const { return int(_queue.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SnackbarHost(QWidget* window, TimeSource* time);
    ~SnackbarHost() override;
    void _showNext();
    void _dismiss();
    void _place();

    TimeSource* _time;
    QList<SnackbarInfo> _queue;
    QPointer<QWidget> _bar;
    std::function<bool()> _barValid;
    std::unique_ptr<Timer> _timer;
};

// Queues the bar on the window of the navigator context; returns at once.
void showSnackbar(const SnackbarInfo& info);
