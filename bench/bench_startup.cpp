// Start-up time: the program's own start-up up to the first painted frame of the first screen,
// then a clean exit. Timed from outside by hyperfine (bench/run); prints its own view as one line.

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <cstdio>

#include "app/agent.h"
#include "app/my_app.h"
#include "routing/navigator.h"

namespace {

// Quits once the first screen has been painted; the quit is queued, so the paint pass under way
// (the whole window, top to bottom) ends first.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget* window, QElapsedTimer* clock) : _window(window), _clock(clock) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !_seen && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            const QWidget* screen = static_cast<MyApp*>(_window)->navigator()->currentScreen();
            if (screen && (widget == screen || screen->isAncestorOf(widget))) {
                _seen = true;
                _paintedAt = _clock->nsecsElapsed();
                QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
            }
        }
        return false;
    }
    qint64 paintedAt() const { return _paintedAt; }

private:
    QWidget* _window;
    QElapsedTimer* _clock;
    bool _seen = false;
    qint64 _paintedAt = -1;
};

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer clock;
    clock.start();
    // The same steps as runAgent, with a watcher on the window before it is shown.
    QApplication app(argc, argv);
    std::unique_ptr<Agent> agent = startProgram();
    if (!agent) return 1;
    FirstPaint watcher(agent->window(), &clock);
    app.installEventFilter(&watcher);
    // A first screen that never paints is a failure, not a hang.
    QTimer::singleShot(10000, &app, [] { QCoreApplication::exit(2); });
    agent->window()->show();
    const int code = app.exec();
    const qint64 loopEndedAt = clock.nsecsElapsed();
    if (watcher.paintedAt() < 0) {
        std::fprintf(stderr, "the first screen was never painted\n");
        return code ? code : 3;
    }
    agent.reset();
    // Teardown is part of what hyperfine times; said apart here so a slow exit shows as such.
    std::printf("{\"first_paint_ms\": %.1f, \"loop_end_ms\": %.1f, \"agent_gone_ms\": %.1f}\n",
                watcher.paintedAt() / 1e6, loopEndedAt / 1e6, clock.nsecsElapsed() / 1e6);
    std::fflush(stdout);
    return 0;
}
