// An image used as a button: picture centred, hand-point cursor, hint as tool tip.
#pragma once

#include "ImageControl.h"

namespace platform {

class ImageButton : public ImageControl {
    Q_OBJECT
public:
    explicit ImageButton(QWidget* parent = nullptr);
};

}  // namespace platform
