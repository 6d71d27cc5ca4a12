// Seven-segment display of a whole number: lit segments in the segment colour, unlit ones in the
// off colour, on a black face. No sign is shown; leading zeros are blank.
#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

#include <array>
#include <cstdint>

namespace platform {

class TiSevenSegmentInteger : public QWidget {
    Q_OBJECT
public:
    // Segment order a … g: top, upper right, lower right, bottom, lower left, upper left, middle.
    enum Segment { A, B, C, D, E, F, G };

    explicit TiSevenSegmentInteger(QWidget* parent = nullptr);

    std::int32_t Value() const { return CurrentValue; }
    // Emits ValueChange when the value differs from the one shown.
    void SetValue(std::int32_t value);

    int DigitCount() const { return Digits; }
    void SetDigitCount(int count);

    QColor SegmentColor() const { return OnColor; }
    void SetSegmentColor(QColor color);
    QColor OffSegmentColor() const { return OffColor; }
    void SetOffSegmentColor(QColor color);
    QColor BackgroundColor() const { return FaceColor; }

    // The digit shown in cell `position` (0 = leftmost), or -1 when the cell is blank.
    int DigitAt(int position) const;
    // Where a segment of cell `position` is drawn, in widget coordinates; its centre is always a
    // pixel of the segment. For tests and for placing the display on a skin.
    QRect SegmentRect(int position, Segment segment) const;

    static std::array<bool, 7> SegmentsOf(int digit);

signals:
    void ValueChange();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect Cell(int position) const;
    int Thickness() const;

    std::int32_t CurrentValue = 0;
    int Digits = 4;
    QColor OnColor{0, 255, 255};   // aqua
    QColor OffColor{0, 0, 0};
    QColor FaceColor{0, 0, 0};
};

}  // namespace platform
