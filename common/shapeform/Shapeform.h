// TShapeForm: a picture control that gives its window the shape of its picture. Pixels of the
// transparent colour are cut out of the window; the window becomes borderless (the skin is the
// window) and takes the given opacity. The shape is rebuilt whenever the picture changes.
#pragma once

#include "platform/forms/ImageControl.h"

#include <QColor>
#include <QRegion>

#include <optional>
#include <stdexcept>

class EShapeFormPlacement : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TShapeForm : public platform::ImageControl {
    Q_OBJECT
public:
    // Placed on `parent` by the placement rule of SetParent.
    explicit TShapeForm(QWidget* parent = nullptr);
    ~TShapeForm() override;

    QColor TransparentColor() const { return TransparentColorValue; }
    void SetTransparentColor(QColor color) { TransparentColorValue = color; }
    int Tolerance() const { return ToleranceValue; }
    void SetTolerance(int tolerance) { ToleranceValue = tolerance; }
    int Transparence() const { return TransparenceValue; }
    // Clamped to 0 (invisible) … 255 (opaque) and applied to the window's opacity.
    void SetTransparence(int value);

    // A form (top-level window) takes one shaped form; any other parent is refused. Throws
    // EShapeFormPlacement.
    void SetParent(QWidget* parent);

    // The region built last, in window coordinates; none before the first build.
    const std::optional<QRegion>& Region() const { return RegionValue; }

    void GetRegion();
    void DrawRegion();
    void EnableRegion();
    void DisableRegion();
    // The picture's change notification.
    void SkinUpdate();
    // Called once the window is set up, as after loading a window layout.
    void Loaded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillParent();

    QColor TransparentColorValue{0, 0, 0};
    int ToleranceValue = 0;
    int TransparenceValue = 255;
    std::optional<QRegion> RegionValue;
};
