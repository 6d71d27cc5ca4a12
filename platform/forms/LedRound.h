// A round LED: lit in its active colour, dark in its inactive colour; a left click fires Click.
#pragma once

#include <QColor>
#include <QWidget>

namespace platform {

class TiLedRound : public QWidget {
    Q_OBJECT
public:
    explicit TiLedRound(QWidget* parent = nullptr);

    bool Active() const { return ActiveValue; }
    void SetActive(bool active);
    QColor ActiveColor{0, 255, 0};
    QColor InactiveColor{0, 128, 0};

signals:
    void Click();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool ActiveValue = false;
};

}  // namespace platform
