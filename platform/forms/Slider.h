// A slider with a floating position held within a minimum and a maximum: arrow keys move it by
// the line step, page keys by the page step, the wheel by its step, the mouse by dragging the
// thumb along a line track with three red major ticks. Setting the position clamps it into the
// range; PositionChange fires only when the position actually changed, MouseUp on a release.
#pragma once

#include <QWidget>

namespace platform {

class TiSlider : public QWidget {
    Q_OBJECT
public:
    explicit TiSlider(QWidget* parent = nullptr);

    double Position() const { return PositionValue; }
    double Min() const { return MinValue; }
    double Max() const { return MaxValue; }
    void SetPosition(double position);
    void SetMin(double min);
    void SetMax(double max);
    // Sets all three without firing PositionChange (a view following its model).
    void SetState(double min, double max, double position);

    double LineStep = 1;
    double PageStep = 10;
    double WheelStep = 1;

signals:
    void PositionChange();
    void MouseUp(Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRectF Track() const;
    double PositionAt(double x) const;
    double ThumbX() const;

    double MinValue = 0;
    double MaxValue = 100;
    double PositionValue = 0;
    bool Dragging = false;
};

}  // namespace platform
