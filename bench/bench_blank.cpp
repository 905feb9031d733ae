// The floor of the start-up and memory figures: the least a program on the same Qt and platform
// plugin costs here. One window of the agent's first size with one label in Japanese in the
// agent's font, painted once, then a clean exit (timed by hyperfine beside bench_startup). Links
// Qt Widgets and the agent's theme alone.
// Usage: bench_blank              paint once, exit
//        bench_blank memory [s]   paint, stay s seconds (10), then its peak resident memory

#include <sys/resource.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "bench_smaps.h"
#include "common_widgets/app_theme.h"

namespace {

// Ends the loop once the label has been painted; the exit is queued, so the paint pass ends first.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget* label, const QElapsedTimer* clock, bool stay)
        : _label(label), _clock(clock), _stay(stay) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _label && event->type() == QEvent::Paint && _paintedAt < 0) {
            _paintedAt = _clock->nsecsElapsed();
            if (!_stay)
                QMetaObject::invokeMethod(
                    qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        }
        return false;
    }
    qint64 paintedAt() const { return _paintedAt; }

private:
    QWidget* _label;
    const QElapsedTimer* _clock;
    bool _stay;
    qint64 _paintedAt = -1;
};

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer clock;
    clock.start();
    QApplication app(argc, argv);
    const bool memory = argc > 1 && qstrcmp(argv[1], "memory") == 0;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    if ((argc > 1 && !memory) || seconds <= 0) {
        std::fprintf(stderr, "usage: bench_blank [memory [seconds]]\n");
        return 2;
    }
    theme::applyApplicationFont();
    QWidget window;
    window.resize(1024, 720);  // the agent's first size
    auto* column = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("読み込み中…"), &window);
    label->setFont(theme::font(24));
    column->addWidget(label, 0, Qt::AlignCenter);
    FirstPaint watcher(label, &clock, memory);
    app.installEventFilter(&watcher);
    // A window that never paints is a failure, not a hang.
    QTimer::singleShot(10000 + (memory ? seconds * 1000 : 0), &app,
                       [] { QCoreApplication::exit(2); });
    if (memory)
        QTimer::singleShot(seconds * 1000, &app, [&] {
            if (watcher.paintedAt() >= 0) QCoreApplication::exit(0);
        });
    window.show();
    const int code = app.exec();
    if (code != 0 || watcher.paintedAt() < 0) {
        std::fprintf(stderr, "the label was never painted\n");
        return code ? code : 3;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("{\"platform\": \"%s\", \"first_paint_ms\": %.1f, \"peak_rss_mb\": %.1f, %s}\n",
                qPrintable(QGuiApplication::platformName()), watcher.paintedAt() / 1e6,
                usage.ru_maxrss / 1024.0, bench::residentMap().jsonFields().constData());
    std::fflush(stdout);
    return 0;
}
