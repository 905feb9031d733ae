/*
 * Plays a Lottie document by drawing one frame at a time into an image. While the widget is shown,
 * a timer ticks at the document's frame rate; each tick renders the frame due by the clock and
 * requests a repaint, and painting merely copies the image. Without a time source or a loadable
 * document there is no timer and the widget stays blank.
 */
#include "common_widgets/printing_animation.h"

#include <rlottie.h>
#include <QFile>
#include <QPainter>

#include "platform/resources.h"
#include "core/time_source.h"

namespace {

// Parsed once for the run: every bar shares the same document.
rlottie::Animation* sharedAnimation() {
    // A failed load is kept as well: the pointer then stays null for the rest of the run, which is
    // why users of it test for null.
    static std::unique_ptr<rlottie::Animation> animation = [] {
        initVaroResources();
        QFile file(QStringLiteral(":/json/printer.json"));
        if (!file.open(QIODevice::ReadOnly)) return std::unique_ptr<rlottie::Animation>();
        return rlottie::Animation::loadFromData(file.readAll().toStdString(), "varo-printer", "",
                                                false);
    }();
    return animation.get();
}

}  // namespace

PrintingAnimation::PrintingAnimation(TimeSource* time, QWidget* parent)
    : QWidget(parent), _time(time) {
    setObjectName(QStringLiteral("printingAnimation"));
    setFixedSize(kSize, kSize);
    // _tick exists only when both the clock and the animation do, so showEvent() may use both
    // after testing _tick alone.
    if (_time && sharedAnimation()) {
        _tick = _time->createTimer();
        connect(_tick.get(), &Timer::timeout, this, [this] {
            _render();
            update();
        });
    }
}

PrintingAnimation::~PrintingAnimation() = default;

bool PrintingAnimation::isLoaded() const {
    return sharedAnimation() != nullptr;
}

bool PrintingAnimation::isRunning() const {
    return _tick && _tick->isActive();
}

int PrintingAnimation::frameCount() const {
    rlottie::Animation* animation = sharedAnimation();
    return animation ? int(animation->totalFrame()) : 0;
}

// Derives the frame from elapsed time instead of counting ticks, so a late tick skips frames and
// the speed holds. With 60 frames at 30 per second, 2500 ms gives 75 % 60 = frame 15. A clock set
// back counts as zero elapsed, and at least one frame is assumed so the modulo never divides by
// zero.
int PrintingAnimation::currentFrame() const {
    rlottie::Animation* animation = sharedAnimation();
    if (!animation || !_time || !_startedAt.isValid()) return 0;
    const qint64 elapsed = std::max<qint64>(0, _startedAt.msecsTo(_time->now()));
    const int frames = std::max(1, int(animation->totalFrame()));
    return int(elapsed * animation->frameRate() / 1000.0) % frames;
}

void PrintingAnimation::_render() {
    rlottie::Animation* animation = sharedAnimation();
    if (!animation || !_time) return;

    // Rendered in device pixels to stay sharp: a ratio of 1.5 gives an image 75 pixels wide, which
    // the ratio set below maps back to 50 logical ones.
    const qreal ratio = devicePixelRatioF();
    const int side = int(kSize * ratio);
    if (_image.width() != side) _image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
    rlottie::Surface surface(reinterpret_cast<uint32_t*>(_image.bits()), size_t(side), size_t(side),
                             size_t(_image.bytesPerLine()));
    animation->renderSync(size_t(currentFrame()), surface);
    _image.setDevicePixelRatio(ratio);
}

void PrintingAnimation::paintEvent(QPaintEvent*) {
    if (_image.isNull()) return;
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), _image);
}

void PrintingAnimation::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!_tick) return;
    // Set before rendering, because currentFrame() counts from it: each showing begins again at
    // the first frame, drawn before the first tick.
    _startedAt = _time->now();
    _render();
    rlottie::Animation* animation = sharedAnimation();
    _tick->start(std::chrono::milliseconds(int(1000.0 / animation->frameRate())));
}

void PrintingAnimation::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (_tick) _tick->stop();
}
