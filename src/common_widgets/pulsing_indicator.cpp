/*
 * Draws two circles whose sizes follow from the clock's time alone, so no animation state is kept
 * between frames. The timer runs only while the widget is shown and merely requests repaints;
 * paintEvent() works out the rest from phase(). Without a clock the picture is drawn but stands
 * still.
 */
#include "common_widgets/pulsing_indicator.h"

#include <QPainter>
#include <cmath>
#include <numbers>

#include "core/time_source.h"

namespace {
// Thirty frames a second is smooth enough for a pulse and cheap on a busy print machine.
constexpr std::chrono::milliseconds kFrame{33};
}  // namespace

PulsingIndicator::PulsingIndicator(TimeSource* time, QColor color, int size, QWidget* parent)
    : QWidget(parent), _time(time), _color(color) {
    setObjectName(QStringLiteral("pulsingIndicator"));
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (_time) {
        _tick = _time->createTimer();
        connect(_tick.get(), &Timer::timeout, this, qOverload<>(&QWidget::update));
    }
}

PulsingIndicator::~PulsingIndicator() = default;

// Taken from the time since the epoch, so indicators on the same clock pulse in step whenever they
// were shown. A time ending in 250 ms gives 0.25.
double PulsingIndicator::phase() const {
    if (!_time) return 0.0;
    return double(_time->now().toMSecsSinceEpoch() % kPeriodMs) / kPeriodMs;
}

bool PulsingIndicator::isRunning() const {
    return _tick && _tick->isActive();
}

void PulsingIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The two scales add up to 1: phase 0 gives 0 and 1, phase 0.25 gives 0.5 twice, phase 0.5
    // gives 1 and 0.
    const double angle = 2.0 * std::numbers::pi * phase();
    // One circle is full while the other is a dot; each translucent, so the overlap glows.
    const double scales[] = {0.5 * (1.0 - std::cos(angle)), 0.5 * (1.0 + std::cos(angle))};
    QColor color = _color;
    color.setAlphaF(0.6f);
    painter.setBrush(color);
    const QPointF centre = QRectF(rect()).center();
    // Half the shorter side, so the full circle fits the widget.
    const double radius = std::min(width(), height()) / 2.0;
    for (double scale : scales) painter.drawEllipse(centre, radius * scale, radius * scale);
}

void PulsingIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_tick) _tick->start(kFrame);
}

void PulsingIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (_tick) _tick->stop();
}
