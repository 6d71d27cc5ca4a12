// TControlForm: the mode panel. Four mode LEDs with their pictures, Apply and Reset, and four
// sliders (core voltage, core clock, memory clock, memory voltage). Its LEDs, Apply and Reset
// start board work through the main window; its sliders only move the main window's readouts.
#pragma once

#include "Panelmodel.h"

#include <QWidget>

class QLabel;
class TShapeForm;
class TVoltageForm;
namespace platform {
class Dialogs;
class ImageButton;
class ImageControl;
class TiLedRound;
class TiSlider;
}  // namespace platform

class TControlForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int ClientWidth = 428;
    static constexpr int ClientHeight = 411;

    TControlForm(TVoltageForm& main, platform::Dialogs& dialogs, QWidget* parent = nullptr);

    // Slider handlers (the user moved a slider).
    void GPUVoltageiderPositionChange();
    void MEMVoltageiderPositionChange();
    void GPUClkiderPositionChange();
    void MEMClkiderPositionChange();
    void GPUVoltageiderMouseUp();
    // Board work of the LEDs, Apply and Reset.
    void iLedSaveClick();
    void iLedDefClick();
    void iLedFuzzyClick();
    void iLedUserClick();
    void TestImgClick();
    void DefImgClick();
    void Image1MouseMove();

    void Sync(const PanelState& state);
    platform::TiSlider* Slider(SliderId id) const;
    // Draws the panel dimmed (a desktop without a compositor shows no opacity).
    void SetDimmed(bool dimmed);

    platform::TiSlider* GPUVoltageider;
    platform::TiSlider* GPUClkider;
    platform::TiSlider* MEMClkider;
    platform::TiSlider* MEMVoltageider;
    platform::ImageControl* GPULockImg;
    platform::ImageControl* Image3;
    platform::ImageControl* Image4;
    platform::ImageControl* MEMLockImg;
    platform::TiLedRound* iLedUser;
    platform::TiLedRound* iLedFuzzy;
    platform::TiLedRound* iLedDef;
    platform::TiLedRound* iLedSave;
    platform::ImageButton* TestImg;
    platform::ImageButton* DefImg;
    platform::ImageControl* GPUVoltageImg;
    platform::ImageControl* Image2;
    platform::ImageControl* Image5;
    platform::ImageControl* MEMVoltageImg;
    platform::ImageControl* UserImg;
    platform::ImageControl* FuzzyImg;
    platform::ImageControl* DefaultImg;
    platform::ImageControl* SavingImg;
    TShapeForm* Image1;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();
    void ConnectHandlers();
    void LoadSkinOnce();
    void SliderMoved(SliderId id);
    void PressTestWhileUser();
    bool CancelSearch();
    void LoadPicture(platform::ImageControl* control, const char* fileName);

    TVoltageForm& Main;
    platform::Dialogs& Dialogs;
    QWidget* Dimmer;
    bool SkinLoaded = false;
};
