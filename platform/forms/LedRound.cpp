/*
 * A small round lamp painted by hand: a radial gradient from a lighter spot toward the upper left
 * out to the current colour, inside a dark outline. SetActive repaints only when the state
 * changes. Click fires on a left release inside the widget, with no check of where the press was.
 */
#include "LedRound.h"

#include <QMouseEvent>
#include <QPainter>

namespace platform {

TiLedRound::TiLedRound(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    resize(17, 17);
}

void TiLedRound::SetActive(bool active)
{
    if (active == ActiveValue)
        return;
    ActiveValue = active;
    update();
}

void TiLedRound::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // One pixel in from each edge keeps the 1-pixel outline inside the widget.
    const QRectF face = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QColor colour = ActiveValue ? ActiveColor : InactiveColor;
    QRadialGradient light(face.center() - QPointF(face.width() / 5, face.height() / 5),
                          face.width() * 0.7);
    // The lit LED gets a stronger highlight (170) than the dark one (120).
    light.setColorAt(0, colour.lighter(ActiveValue ? 170 : 120));
    light.setColorAt(1, colour);
    painter.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
    painter.setBrush(light);
    painter.drawEllipse(face);
}

void TiLedRound::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit Click();
}

}  // namespace platform
