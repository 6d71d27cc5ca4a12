#include "SevenSegmentInteger.h"

#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace platform {

TiSevenSegmentInteger::TiSevenSegmentInteger(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TiSevenSegmentInteger::SetValue(std::int32_t value)
{
    if (value == CurrentValue)
        return;
    CurrentValue = value;
    update();
    emit ValueChange();
}

void TiSevenSegmentInteger::SetDigitCount(int count)
{
    Digits = std::clamp(count, 1, 10);
    update();
}

void TiSevenSegmentInteger::SetSegmentColor(QColor color)
{
    OnColor = color;
    update();
}

void TiSevenSegmentInteger::SetOffSegmentColor(QColor color)
{
    OffColor = color;
    update();
}

std::array<bool, 7> TiSevenSegmentInteger::SegmentsOf(int digit)
{
    static constexpr std::array<std::uint8_t, 10> Patterns = {
        0b0111111, 0b0000110, 0b1011011, 0b1001111, 0b1100110,
        0b1101101, 0b1111101, 0b0000111, 0b1111111, 0b1101111};
    std::array<bool, 7> lit{};
    if (digit < 0 || digit > 9)
        return lit;
    for (int s = 0; s < 7; ++s)
        lit[s] = (Patterns[digit] >> s) & 1;
    return lit;
}

int TiSevenSegmentInteger::DigitAt(int position) const
{
    // The magnitude only (no sign); 64 bits so that the lowest value has one too.
    const std::string text = std::to_string(std::llabs(static_cast<long long>(CurrentValue)));
    const int blank = Digits - static_cast<int>(text.size());
    if (position < 0 || position >= Digits)
        return -1;
    if (blank < 0)  // more digits than cells: the lowest ones are shown
        return text[position - blank] - '0';
    return position < blank ? -1 : text[position - blank] - '0';
}

QRect TiSevenSegmentInteger::Cell(int position) const
{
    const int cellWidth = width() / Digits;
    const int left = (width() - cellWidth * Digits) / 2 + position * cellWidth;
    const int marginX = std::max(1, cellWidth / 7);
    const int marginY = std::max(1, height() / 10);
    return QRect(left + marginX, marginY, cellWidth - 2 * marginX, height() - 2 * marginY);
}

int TiSevenSegmentInteger::Thickness() const
{
    return std::max(2, height() / 9);
}

QRect TiSevenSegmentInteger::SegmentRect(int position, Segment segment) const
{
    const QRect c = Cell(position);
    const int t = Thickness();
    const int half = c.height() / 2;
    const int top = c.top(), left = c.left(), right = c.right() + 1, bottom = c.bottom() + 1;
    const int middle = top + half;
    // Horizontal segments sit between the vertical ones and the vertical ones leave a pixel at
    // the middle, so no segment covers another, as on a real display.
    const int inner = c.width() - 2 * t;
    switch (segment) {
    case A: return QRect(left + t, top, inner, t);
    case B: return QRect(right - t, top, t, half - 1);
    case C: return QRect(right - t, middle + 1, t, bottom - middle - 1);
    case D: return QRect(left + t, bottom - t, inner, t);
    case E: return QRect(left, middle + 1, t, bottom - middle - 1);
    case F: return QRect(left, top, t, half - 1);
    case G: return QRect(left + t, middle - t / 2, inner, t);
    }
    return {};
}

void TiSevenSegmentInteger::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), FaceColor);
    for (int position = 0; position < Digits; ++position) {
        const std::array<bool, 7> lit = SegmentsOf(DigitAt(position));
        for (int s = 0; s < 7; ++s)
            painter.fillRect(SegmentRect(position, Segment(s)), lit[s] ? OnColor : OffColor);
    }
}

}  // namespace platform
