// A read-only edit with an up-down control beside it: the number changes only through the
// buttons (or the arrow keys), within the range, one step at a time, without wrapping.
#pragma once

#include <QSpinBox>

namespace platform {

class TiEditUpDown : public QSpinBox {
    Q_OBJECT
public:
    explicit TiEditUpDown(QWidget* parent = nullptr);
};

}  // namespace platform
