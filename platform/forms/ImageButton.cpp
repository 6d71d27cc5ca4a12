/*
 * An ImageControl preset as a button, with a centred picture and a pointing-hand cursor.
 */
#include "ImageButton.h"

namespace platform {

ImageButton::ImageButton(QWidget* parent) : ImageControl(parent)
{
    SetCenter(true);
    setCursor(Qt::PointingHandCursor);
}

}  // namespace platform
