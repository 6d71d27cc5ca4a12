#include "Slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace platform {

TiSlider::TiSlider(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
}

void TiSlider::SetPosition(double position)
{
    if (std::isnan(position))
        return;
    const double clamped = std::clamp(position, MinValue, std::max(MinValue, MaxValue));
    if (clamped == PositionValue)
        return;
    PositionValue = clamped;
    update();
    emit PositionChange();
}

void TiSlider::SetMin(double min)
{
    MinValue = min;
    MaxValue = std::max(MaxValue, min);
    SetPosition(PositionValue);
    update();
}

void TiSlider::SetMax(double max)
{
    MaxValue = max;
    MinValue = std::min(MinValue, max);
    SetPosition(PositionValue);
    update();
}

void TiSlider::SetState(double min, double max, double position)
{
    const double top = std::max(min, max);
    const double placed = std::clamp(position, min, top);
    if (min == MinValue && top == MaxValue && placed == PositionValue)
        return;
    MinValue = min;
    MaxValue = top;
    PositionValue = placed;
    update();
}

QRectF TiSlider::Track() const { return QRectF(10, height() / 2.0 - 1.5, width() - 20, 3); }

double TiSlider::ThumbX() const
{
    const double span = MaxValue - MinValue;
    const double share = span > 0 ? (PositionValue - MinValue) / span : 0;
    return Track().left() + share * Track().width();
}

double TiSlider::PositionAt(double x) const
{
    const double share = std::clamp((x - Track().left()) / Track().width(), 0.0, 1.0);
    return std::round(MinValue + share * (MaxValue - MinValue));
}

void TiSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = Track();
    const bool enabled = isEnabled();
    painter.setPen(Qt::NoPen);
    painter.setBrush(enabled ? QColor(0x9a, 0xa4, 0xb0) : QColor(0x55, 0x5c, 0x66));
    painter.drawRoundedRect(track, 1.5, 1.5);
    painter.setPen(QPen(QColor(255, 0, 0), 2));
    for (int tick = 0; tick < 3; ++tick) {
        const double x = track.left() + track.width() * tick / 2.0;
        painter.drawLine(QPointF(x, track.bottom() + 5), QPointF(x, track.bottom() + 11));
    }
    const QPointF centre(ThumbX(), track.center().y());
    QRadialGradient knob(centre - QPointF(2, 3), 10);
    knob.setColorAt(0, enabled ? QColor(0xf0, 0xf6, 0xff) : QColor(0x8a, 0x90, 0x98));
    knob.setColorAt(1, enabled ? QColor(0x3a, 0x8c, 0xd8) : QColor(0x40, 0x46, 0x4e));
    painter.setPen(QPen(QColor(0x10, 0x18, 0x20), 1));
    painter.setBrush(knob);
    painter.drawEllipse(centre, 7.5, 7.5);
}

void TiSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    Dragging = true;
    SetPosition(PositionAt(event->position().x()));
}

void TiSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (Dragging)
        SetPosition(PositionAt(event->position().x()));
}

void TiSlider::mouseReleaseEvent(QMouseEvent* event)
{
    Dragging = false;
    emit MouseUp(event->button());
}

void TiSlider::wheelEvent(QWheelEvent* event)
{
    const int notches = event->angleDelta().y() / 120;
    if (notches != 0)
        SetPosition(PositionValue + notches * WheelStep);
    event->accept();
}

void TiSlider::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Up: SetPosition(PositionValue + LineStep); break;
    case Qt::Key_Left:
    case Qt::Key_Down: SetPosition(PositionValue - LineStep); break;
    case Qt::Key_PageUp: SetPosition(PositionValue + PageStep); break;
    case Qt::Key_PageDown: SetPosition(PositionValue - PageStep); break;
    case Qt::Key_Home: SetPosition(MinValue); break;
    case Qt::Key_End: SetPosition(MaxValue); break;
    default: QWidget::keyPressEvent(event);
    }
}

}  // namespace platform
