/*
 * A label that keeps its picture as a QImage, shows it as a pixmap, and turns Qt's mouse events
 * into the form library's signals. SetPicture and LoadPicture share one path that stores the
 * image, updates the pixmap and emits PictureChanged. The Clicked flag joins a left press to its
 * release, so Click fires only when both happen and the release lies inside the control.
 */
#include "ImageControl.h"

#include "PictureFile.h"

#include <QMouseEvent>
#include <QPixmap>

namespace platform {

ImageControl::ImageControl(QWidget* parent) : QLabel(parent)
{
    // Tracking makes MouseMove fire with no button held too.
    setMouseTracking(true);
    setScaledContents(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void ImageControl::SetPicture(const QImage& picture)
{
    CurrentPicture = picture;
    setPixmap(QPixmap::fromImage(picture));
    emit PictureChanged();
}

void ImageControl::LoadPicture(std::string_view systemPath)
{
    SetPicture(LoadPictureFile(systemPath));
}

void ImageControl::SetCenter(bool center)
{
    setAlignment(center ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignTop));
}

void ImageControl::SetHint(const std::string& hint)
{
    setToolTip(QString::fromStdString(hint));
}

std::string ImageControl::Hint() const
{
    return toolTip().toStdString();
}

void ImageControl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        Clicked = true;
    emit MouseDown(event->button(), event->buttons(), event->position().toPoint());
}

void ImageControl::mouseMoveEvent(QMouseEvent* event)
{
    emit MouseMove(event->buttons(), event->position().toPoint());
}

void ImageControl::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton && Clicked) {
        // Cleared on every left release, inside or outside, so a later release without a new press
        // gives no Click.
        Clicked = false;
        // Released away from the control: no click, as with any push control.
        if (rect().contains(pos))
            emit Click();
    }
    emit MouseUp(event->button(), event->buttons(), pos);
}

}  // namespace platform
