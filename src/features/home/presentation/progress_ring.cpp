#include "features/home/presentation/progress_ring.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "common_widgets/app_theme.h"

ProgressRing::ProgressRing(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("progressRing"));
    setFixedSize(kSize, kSize);
    // Only this square repaints on a tick; the table behind it stays as it is.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ProgressRing::setWaiting() {
    if (_phase == Phase::waiting) return;
    _phase = Phase::waiting;
    update();
}

void ProgressRing::setValue(double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    // The arc's end moves half a pixel in kSteps of the circle: repainting for every 16 ms value
    // would draw the same pixels about thirty times over and cost a visible window most of its
    // idle time.
    const bool same = _phase == Phase::value && _step(_value) == _step(fraction);
    _value = fraction;
    if (same) return;
    _phase = Phase::value;
    update();
}

int ProgressRing::_step(double fraction) {
    return int(std::floor(fraction * kSteps));
}

void ProgressRing::setError() {
    if (_phase == Phase::error) return;
    _phase = Phase::error;
    update();
}

void ProgressRing::paintEvent(QPaintEvent*) {
    if (_phase == Phase::waiting) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box =
        QRectF(rect()).adjusted(kStroke / 2, kStroke / 2, -kStroke / 2, -kStroke / 2);
    if (_phase == Phase::error) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::danger());
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(6, 3), QPointF(6, 7));
        painter.drawPoint(QPointF(6, 9.2));
        return;
    }
    QColor track = theme::primary();
    track.setAlphaF(0.18);
    painter.setPen(QPen(track, kStroke));
    painter.drawEllipse(box);
    painter.setPen(QPen(theme::primary(), kStroke, Qt::SolidLine, Qt::FlatCap));
    // Clockwise from twelve o'clock, in sixteenths of a degree.
    painter.drawArc(box, 90 * 16, -int(std::lround(double(_step(_value)) / kSteps * 360 * 16)));
}
