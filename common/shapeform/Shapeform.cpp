#include "Shapeform.h"

#include "SkinRegion.h"

#include <QEvent>

#include <algorithm>

TShapeForm::TShapeForm(QWidget* parent)
{
    SetCenter(false);
    connect(this, &ImageControl::PictureChanged, this, &TShapeForm::SkinUpdate);
    if (parent)
        SetParent(parent);
}

// The region is a value that the window copies into its mask: nothing to release by hand.
TShapeForm::~TShapeForm()
{
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
}

void TShapeForm::SetTransparence(int value)
{
    TransparenceValue = std::clamp(value, 0, 255);
    if (QWidget* form = parentWidget())
        form->setWindowOpacity(TransparenceValue / 255.0);
}

void TShapeForm::SetParent(QWidget* parent)
{
    // Refused before anything moves, so a refused placement leaves the control where it was.
    if (parent && !parent->isWindow())
        throw EShapeFormPlacement("Please Drop on a Form");
    if (parent) {
        for (const TShapeForm* other : parent->findChildren<TShapeForm*>(Qt::FindDirectChildrenOnly)) {
            if (other != this)
                throw EShapeFormPlacement("Please drop only one TShapeForm on a form");
        }
    }
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
    setParent(parent);
    if (!parent)
        return;
    // The skin's shape replaces frame and caption; a window mask only reaches the client area,
    // so the frame must go.
    if (!(parent->windowFlags() & Qt::FramelessWindowHint)) {
        const bool shown = parent->isVisible();
        parent->setWindowFlag(Qt::FramelessWindowHint, true);
        if (shown)  // a change of window flags hides the window
            parent->show();
    }
    parent->installEventFilter(this);
    FillParent();
}

void TShapeForm::GetRegion()
{
    if (!parentWidget() || Picture().isNull())
        return;
    RegionValue.reset();
    std::optional<QRegion> region = BuildSkinRegion(Picture(), TransparentColorValue, ToleranceValue);
    // Window masks are in client coordinates of the frameless window: only the control's own
    // place in it remains to be added.
    if (region)
        region->translate(mapTo(window(), QPoint(0, 0)));
    RegionValue = std::move(region);
}

void TShapeForm::DrawRegion()
{
    QWidget* form = parentWidget();
    if (!form || !RegionValue)
        return;
    if (RegionValue->isEmpty()) {
        // To Qt an empty mask means no mask at all; a region beside the window keeps the whole
        // window cut away, as an all-transparent skin asks.
        form->setMask(QRegion(-1, -1, 1, 1));
    } else {
        form->setMask(*RegionValue);
    }
    form->update();
}

void TShapeForm::EnableRegion()
{
    GetRegion();
    hide();
    DrawRegion();
    show();
}

void TShapeForm::DisableRegion()
{
    if (QWidget* form = parentWidget())
        form->clearMask();
    RegionValue.reset();
}

void TShapeForm::SkinUpdate()
{
    GetRegion();
    hide();
    DrawRegion();
    SetTransparence(TransparenceValue);
    show();
}

void TShapeForm::Loaded()
{
    SkinUpdate();
}

bool TShapeForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        FillParent();
    return false;
}

void TShapeForm::FillParent()
{
    if (parentWidget())
        setGeometry(parentWidget()->rect());
}
