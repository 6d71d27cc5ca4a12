#include "EditUpDown.h"

#include <QLineEdit>

namespace platform {

TiEditUpDown::TiEditUpDown(QWidget* parent) : QSpinBox(parent)
{
    setRange(0, 100);
    setSingleStep(1);
    setWrapping(false);
    // Typing is refused; the buttons and arrow keys still step the value.
    lineEdit()->setReadOnly(true);
}

}  // namespace platform
