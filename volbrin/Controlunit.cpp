#include "Controlunit.h"

#include "Mainunit.h"
#include "common/shapeform/Shapeform.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/EventBoundary.h"
#include "platform/forms/ImageButton.h"
#include "platform/forms/LedRound.h"
#include "platform/forms/Slider.h"

#include <QLabel>

namespace {

constexpr QColor PanelKey(0, 128, 0);

}  // namespace

TControlForm::TControlForm(TVoltageForm& main, platform::Dialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), Main(main), Dialogs(dialogs)
{
    setFixedSize(ClientWidth, ClientHeight);
    setWindowTitle("DEM");
    CreateControls();
    ConnectHandlers();
}

void TControlForm::CreateControls()
{
    Image1 = new TShapeForm(this);
    Image1->SetTransparentColor(PanelKey);
    Image1->SetTolerance(0);

    auto slider = [this](int y, double max, double position) {
        auto* s = new platform::TiSlider(this);
        s->setGeometry(152, y, 161, 49);
        s->SetState(0, max, position);
        s->setEnabled(false);
        return s;
    };
    GPUVoltageider = slider(112, 52, 25);
    GPUClkider = slider(160, 100, 0);
    MEMClkider = slider(208, 100, 0);
    MEMVoltageider = slider(256, 52, 32);

    auto picture = [this](int x, int y, int w, int h, const char* hint = "") {
        auto* image = new platform::ImageControl(this);
        image->setGeometry(x, y, w, h);
        image->SetHint(hint);
        return image;
    };
    GPUVoltageImg = picture(112, 120, 35, 35);
    Image2 = picture(112, 168, 35, 35);
    Image5 = picture(112, 216, 35, 35);
    MEMVoltageImg = picture(112, 264, 35, 35);
    // The lock pictures lie over the row icons.
    GPULockImg = picture(112, 120, 32, 32);
    Image3 = picture(112, 168, 32, 32);
    Image4 = picture(112, 216, 32, 32);
    MEMLockImg = picture(112, 264, 32, 32);

    auto led = [this](int x, int y, QColor on, QColor off, const char* hint) {
        auto* l = new platform::TiLedRound(this);
        l->setGeometry(x, y, 17, 17);
        l->ActiveColor = on;
        l->InactiveColor = off;
        l->setToolTip(hint);
        return l;
    };
    iLedUser = led(88, 80, QColor(255, 0, 0), QColor(128, 0, 0), "User Mode");
    iLedFuzzy = led(56, 128, QColor(255, 255, 128), QColor(128, 128, 0), "Fuzzy Mode");
    iLedDef = led(40, 184, QColor(128, 255, 255), QColor(0, 0, 128), "Default Mode");
    iLedSave = led(48, 240, QColor(0, 255, 0), QColor(0, 128, 0), "Save mode");

    auto button = [this](int x, int y, int w, int h, const char* hint) {
        auto* b = new platform::ImageButton(this);
        b->setGeometry(x, y, w, h);
        b->SetHint(hint);
        return b;
    };
    TestImg = button(359, 205, 51, 51, "Apply");
    DefImg = button(336, 275, 45, 45, "");
    auto modePicture = [&](int x, int y, int w, int h, const char* hint) {
        platform::ImageControl* image = picture(x, y, w, h, hint);
        image->setCursor(Qt::PointingHandCursor);
        return image;
    };
    UserImg = modePicture(60, 97, 39, 31, "User Mode");
    FuzzyImg = modePicture(35, 152, 46, 26, "Fuzzy Mode");
    DefaultImg = modePicture(24, 207, 54, 22, "Default Mode");
    SavingImg = modePicture(36, 258, 54, 30, "Saving mode");
    // LEDs above their pictures, so both stay clickable.
    for (QWidget* w : {static_cast<QWidget*>(iLedUser), static_cast<QWidget*>(iLedFuzzy),
                       static_cast<QWidget*>(iLedDef), static_cast<QWidget*>(iLedSave)})
        w->raise();

    Dimmer = new QWidget(this);
    Dimmer->setGeometry(rect());
    Dimmer->setAttribute(Qt::WA_TransparentForMouseEvents);
    Dimmer->setStyleSheet("background: rgba(0, 0, 0, 120);");
    Dimmer->hide();

    platform::RunHandler(Dialogs, [this] {
        LoadPicture(TestImg, "dem-test-01.bmp");
        LoadPicture(DefImg, "dem-default-01.bmp");
        LoadPicture(UserImg, "user01.bmp");
        LoadPicture(FuzzyImg, "Fuzzy01.bmp");
        LoadPicture(DefaultImg, "Default01.bmp");
        LoadPicture(SavingImg, "Saving01.bmp");
        LoadPicture(GPUVoltageImg, "volbrin-row-volt.bmp");
        LoadPicture(MEMVoltageImg, "volbrin-row-volt.bmp");
        LoadPicture(Image2, "volbrin-row-core.bmp");
        LoadPicture(Image5, "volbrin-row-memory.bmp");
        for (platform::ImageControl* lock : {GPULockImg, Image3, Image4, MEMLockImg})
            LoadPicture(lock, "volbrin-lock.bmp");
    });
}

// The skin and its outline are the costliest part of the panel, and most runs never open it:
// they are read when the panel is first shown, before its first paint.
void TControlForm::LoadSkinOnce()
{
    if (SkinLoaded)
        return;
    SkinLoaded = true;
    platform::RunHandler(Dialogs, [this] { Image1->LoadPicture(".\\Image\\volbrin-mode.bmp"); });
}

void TControlForm::showEvent(QShowEvent* event)
{
    LoadSkinOnce();
    QWidget::showEvent(event);
}

void TControlForm::LoadPicture(platform::ImageControl* control, const char* fileName)
{
    control->LoadPicture(std::string(".\\Image\\") + fileName);
}

void TControlForm::ConnectHandlers()
{
    using platform::Guarded;
    auto onClick = [this](auto* sender, auto signal, void (TControlForm::*handler)()) {
        connect(sender, signal, this, Guarded(Dialogs, [this, handler] { (this->*handler)(); }));
    };
    onClick(iLedSave, &platform::TiLedRound::Click, &TControlForm::iLedSaveClick);
    onClick(SavingImg, &platform::ImageControl::Click, &TControlForm::iLedSaveClick);
    onClick(iLedDef, &platform::TiLedRound::Click, &TControlForm::iLedDefClick);
    onClick(DefaultImg, &platform::ImageControl::Click, &TControlForm::iLedDefClick);
    onClick(iLedFuzzy, &platform::TiLedRound::Click, &TControlForm::iLedFuzzyClick);
    onClick(FuzzyImg, &platform::ImageControl::Click, &TControlForm::iLedFuzzyClick);
    onClick(iLedUser, &platform::TiLedRound::Click, &TControlForm::iLedUserClick);
    onClick(UserImg, &platform::ImageControl::Click, &TControlForm::iLedUserClick);
    onClick(TestImg, &platform::ImageControl::Click, &TControlForm::TestImgClick);
    onClick(DefImg, &platform::ImageControl::Click, &TControlForm::DefImgClick);
    onClick(GPUVoltageider, &platform::TiSlider::PositionChange,
            &TControlForm::GPUVoltageiderPositionChange);
    onClick(MEMVoltageider, &platform::TiSlider::PositionChange,
            &TControlForm::MEMVoltageiderPositionChange);
    onClick(GPUClkider, &platform::TiSlider::PositionChange, &TControlForm::GPUClkiderPositionChange);
    onClick(MEMClkider, &platform::TiSlider::PositionChange, &TControlForm::MEMClkiderPositionChange);
    for (platform::TiSlider* s : {GPUVoltageider, GPUClkider, MEMClkider, MEMVoltageider})
        onClick(s, &platform::TiSlider::MouseUp, &TControlForm::GPUVoltageiderMouseUp);
    onClick(Image1, &platform::ImageControl::MouseMove, &TControlForm::Image1MouseMove);

    // Pictures: under the mouse, pressed, released.
    struct Row {
        platform::ImageControl* Control;
        const char *Hover, *Down, *Up;
    };
    for (const Row& row : {Row{TestImg, "dem-test-02.bmp", "dem-test-03.bmp", "dem-test-01.bmp"},
                           Row{DefImg, "dem-default-02.bmp", "dem-default-03.bmp", "dem-default-01.bmp"},
                           Row{UserImg, "user02.bmp", nullptr, nullptr},
                           Row{FuzzyImg, "Fuzzy02.bmp", nullptr, nullptr},
                           Row{DefaultImg, "Default02.bmp", nullptr, nullptr},
                           Row{SavingImg, "Saving02.bmp", nullptr, nullptr}}) {
        connect(row.Control, &platform::ImageControl::MouseMove, this,
                Guarded(Dialogs, [this, row] { LoadPicture(row.Control, row.Hover); }));
        if (row.Down != nullptr)
            connect(row.Control, &platform::ImageControl::MouseDown, this,
                    Guarded(Dialogs, [this, row] { LoadPicture(row.Control, row.Down); }));
        if (row.Up != nullptr)
            connect(row.Control, &platform::ImageControl::MouseUp, this,
                    Guarded(Dialogs, [this, row] { LoadPicture(row.Control, row.Up); }));
    }
}

platform::TiSlider* TControlForm::Slider(SliderId id) const
{
    switch (id) {
    case SliderId::GPUVoltageider: return GPUVoltageider;
    case SliderId::GPUClkider: return GPUClkider;
    case SliderId::MEMClkider: return MEMClkider;
    case SliderId::MEMVoltageider: return MEMVoltageider;
    }
    return nullptr;
}

void TControlForm::SliderMoved(SliderId id)
{
    const double position = Slider(id)->Position();
    Main.Model().Change([&](PanelState& s) { SetSliderPosition(s, id, position); });
    PressTestWhileUser();
}

// The Apply button looks pressed while there are slider changes to apply in User mode.
void TControlForm::PressTestWhileUser()
{
    if (Main.Model().Read().Mode.iLedUser)
        LoadPicture(TestImg, "dem-test-03.bmp");
}

void TControlForm::GPUVoltageiderPositionChange() { SliderMoved(SliderId::GPUVoltageider); }
void TControlForm::MEMVoltageiderPositionChange() { SliderMoved(SliderId::MEMVoltageider); }
void TControlForm::GPUClkiderPositionChange() { SliderMoved(SliderId::GPUClkider); }
void TControlForm::MEMClkiderPositionChange() { SliderMoved(SliderId::MEMClkider); }

void TControlForm::GPUVoltageiderMouseUp()
{
    Dialogs.MessageBox("Please to push down the TEST Buttom", "Information",
                       platform::MessageIcon::None, platform::MessageButtons::Ok);
    PressTestWhileUser();
}

void TControlForm::iLedSaveClick()
{
    Main.RunBoardWork("Saving mode...", [this](std::stop_token) { Main.Operations().iLedSaveClick(); });
}

void TControlForm::iLedDefClick()
{
    Main.RunBoardWork("Default mode...", [this](std::stop_token) { Main.Operations().iLedDefClick(); });
}

void TControlForm::iLedFuzzyClick()
{
    if (CancelSearch())
        return;
    Main.RunBoardWork("Fuzzy mode...",
                      [this](std::stop_token stop) { Main.Operations().iLedFuzzyClick(stop); });
}

void TControlForm::iLedUserClick()
{
    Main.RunBoardWork("User mode...", [this](std::stop_token) { Main.Operations().iLedUserClick(); });
}

void TControlForm::TestImgClick()
{
    if (CancelSearch())
        return;
    Main.RunBoardWork("Testing...",
                      [this](std::stop_token stop) { Main.Operations().TestImgClick(stop); });
}

void TControlForm::DefImgClick()
{
    Main.RunBoardWork("Default values...",
                      [this](std::stop_token) { Main.Operations().DefImgClick(); });
}

// A second click on what started a fuzzy search ends it after its current try.
bool TControlForm::CancelSearch()
{
    if (!Main.Operations().Searching)
        return false;
    Main.CancelBoardWork();
    return true;
}

void TControlForm::Image1MouseMove()
{
    LoadPicture(TestImg, "dem-test-01.bmp");
    LoadPicture(DefImg, "dem-default-01.bmp");
    LoadPicture(UserImg, "user01.bmp");
    LoadPicture(FuzzyImg, "Fuzzy01.bmp");
    LoadPicture(DefaultImg, "Default01.bmp");
    LoadPicture(SavingImg, "Saving01.bmp");
}

void TControlForm::Sync(const PanelState& state)
{
    const ModePanelState& m = state.Mode;
    for (SliderId id : {SliderId::GPUVoltageider, SliderId::GPUClkider, SliderId::MEMClkider,
                        SliderId::MEMVoltageider}) {
        const SliderState& s = m.Slider(id);
        platform::TiSlider* widget = Slider(id);
        widget->SetState(s.Min, s.Max, s.Position);
        widget->setEnabled(s.Enabled);
        widget->setVisible(s.Visible);
    }
    iLedSave->SetActive(m.iLedSave);
    iLedDef->SetActive(m.iLedDef);
    iLedFuzzy->SetActive(m.iLedFuzzy);
    iLedUser->SetActive(m.iLedUser);
    GPULockImg->setVisible(m.GPULockImgVisible);
    Image3->setVisible(m.Image3Visible);
    Image4->setVisible(m.Image4Visible);
    MEMLockImg->setVisible(m.MEMLockImgVisible);
}

void TControlForm::SetDimmed(bool dimmed)
{
    Dimmer->setVisible(dimmed);
    Dimmer->raise();
}
