// A numeric display of a floating value: the value with a fixed number of decimals, then the
// units text ("1.381 V" with precision 3 and units " V").
#pragma once

#include <QLabel>

namespace platform {

class TiAnalogDisplay : public QLabel {
    Q_OBJECT
public:
    explicit TiAnalogDisplay(QWidget* parent = nullptr);

    double Value() const { return ValueShown; }
    void SetValue(double value);
    int Precision = 3;
    QString UnitsText = QStringLiteral(" V");

    static QString Format(double value, int precision, const QString& units);

private:
    double ValueShown = 0;
};

}  // namespace platform
