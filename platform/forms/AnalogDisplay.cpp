/*
 * A label that shows its stored value, formatted anew at each SetValue.
 */
#include "AnalogDisplay.h"

namespace platform {

TiAnalogDisplay::TiAnalogDisplay(QWidget* parent) : QLabel(parent)
{
    // Later changes to Precision or UnitsText appear only at the next SetValue.
    setText(Format(0, Precision, UnitsText));
}

void TiAnalogDisplay::SetValue(double value)
{
    ValueShown = value;
    setText(Format(value, Precision, UnitsText));
}

QString TiAnalogDisplay::Format(double value, int precision, const QString& units)
{
    return QString::number(value, 'f', precision) + units;
}

}  // namespace platform
