// TDTMForm: the thermal panel. Protect and DTM LEDs, the protect limit and the DTM Limit, Gap and
// Bottom temperatures, the current temperature and its gauge.
#pragma once

#include "Panelmodel.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>

class QLabel;
class TShapeForm;
class TVoltageForm;
namespace platform {
class Dialogs;
class ImageControl;
class TiEditUpDown;
class TiLedRound;
}  // namespace platform

// The temperature gauge for `temperature` (°C) on a 153 × 265 transparent picture.
QImage TemperatureGauge(int32_t temperature);

class TDTMForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int ClientWidth = 428;
    static constexpr int ClientHeight = 405;

    TDTMForm(TVoltageForm& main, platform::Dialogs& dialogs, QWidget* parent = nullptr);

    void ProtectiLedClick();
    void DTMiLedClick();
    void FormShow();
    void Timer1Timer();
    void EditChanged(int index, int value);

    void Sync(const PanelState& state);
    void SetDimmed(bool dimmed);

    platform::TiLedRound* ProtectiLed;
    platform::TiLedRound* DTMiLed;
    QLabel* Label1;
    QLabel* Label2;
    platform::TiEditUpDown* Edit1;
    QLabel* Label3;
    platform::TiEditUpDown* Edit2;
    QLabel* Label4;
    platform::TiEditUpDown* Edit3;
    QLabel* Label5;
    platform::TiEditUpDown* Edit4;
    // Label6 … Label13: the "o" and "C" after each edit.
    std::array<QLabel*, 8> UnitLabels{};
    QLabel* GPUTempLab;
    platform::ImageControl* Image2;
    TShapeForm* Image1;
    QTimer* Timer1;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();
    void ConnectHandlers();
    void LoadSkinOnce();

    TVoltageForm& Main;
    platform::Dialogs& Dialogs;
    QWidget* Dimmer;
    bool SkinLoaded = false;
};
