#include "Mainunit.h"

#include "Controlunit.h"
#include "Dtmunit.h"
#include "common/detection/BoardDetection.h"
#include "common/settings/LanguageSection.h"
#include "common/shapeform/Shapeform.h"
#include "platform/forms/AnalogDisplay.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/EventBoundary.h"
#include "platform/forms/ImageButton.h"
#include "platform/forms/LedRound.h"
#include "platform/forms/Slider.h"
#include "platform/forms/TrayIcon.h"
#include "platform/os/DisplayServer.h"
#include "platform/os/ModuleLoader.h"
#include "platform/os/Paths.h"
#include "platform/os/Processes.h"
#include "platform/os/Registry.h"
#include "platform/os/RunningMarker.h"
#include "platform/os/SafeFileWrite.h"

#include <QApplication>
#include <QMenu>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <system_error>

using namespace std::chrono_literals;

namespace {

constexpr uint32_t HzPerMHz = 1'000'000;
constexpr const char* RunValueName = "DovIrevEdu";
constexpr const char* TrayTip = "Kelvorn VGA Over Clock Utility";
constexpr int PanelSteps = 22;

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Bold text in one colour, given as the label's font and palette rather than a style sheet: the
// first style sheet costs the first paint about 1.5 ms of style-sheet machinery.
void SetBoldText(QLabel* label, const QColor& colour, const QStringList& families, int pixelSize)
{
    QFont font;
    font.setFamilies(families);
    font.setBold(true);
    font.setPixelSize(pixelSize);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Discs

DiscPlace DiscPosition(int32_t k)
{
    const float s = static_cast<float>(M_PI / 180.0);
    const float theta = static_cast<float>(k) * s;
    const float top = static_cast<float>(240 - 127 * std::cos(static_cast<double>(theta)));
    const float left = static_cast<float>(200 + 127 * std::sin(static_cast<double>(theta)));
    return {static_cast<int>(std::trunc(left - 15.0f)), static_cast<int>(std::trunc(top - 15.0f))};
}

QImage DiscPicture()
{
    QImage canvas(30, 30, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        painter.setBrush(Qt::white);
        for (int r = 10; r >= 0; --r) {
            const QColor colour = r == 10 ? QColor(Qt::white)
                                          : QColor(255 - 25 * r, 255 - 25 * r, 255);
            painter.setPen(QPen(colour, 3, Qt::SolidLine));
            painter.drawEllipse(QRect(QPoint(15 - r, 15 - r), QPoint(15 + r - 1, 15 + r - 1)));
        }
    }
    // A transparent picture leaves out the colour of its bottom-left pixel, here the white.
    const QRgb key = canvas.pixel(0, canvas.height() - 1);
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (canvas.pixel(x, y) == key)
                canvas.setPixel(x, y, qRgba(0, 0, 0, 0));
    return canvas;
}

// ---------------------------------------------------------------------------------------------
// Construction

TVoltageForm::TVoltageForm(VolbrinServices& services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      Services(services),
      Hardware{services.Loader, services.Dialogs, services.Clock, services.Debugger, services.Board,
               services.ProgramFolder, BusWaits.get_token()},
      Ops(Hardware, PanelModel, services.Settings),
      Tray(new platform::TrayIcon(this)),
      TrayContextMenu(new QMenu(this))
{
    setFixedSize(ClientWidth, ClientHeight);
    setWindowTitle("Volbrin");
    setFocusPolicy(Qt::StrongFocus);
    EnsureTrueColorDisplay();
    // The working directory comes first: every picture, the settings and the libraries are
    // named relative to it, the skin and the panels' pictures included.
    platform::RunHandler(services.Dialogs, [this] { ReadRunValue(); });
    CreateControls();
    ConnectHandlers();
    PanelModel.SetListener([this] { PostSync(); });
    SettingsRetry.setInterval(SettingsRetryInterval);
    connect(&SettingsRetry, &QTimer::timeout, this,
            platform::Guarded(services.Dialogs, [this] { RetryStoredSettings(); }));
    BusyDelay.setSingleShot(true);
    BusyDelay.setInterval(BusyDelayMs);
    connect(&BusyDelay, &QTimer::timeout, this, [this] {
        setCursor(Qt::BusyCursor);
        SyncFromModel();  // the busy text
    });
    AnimationTimer.setInterval(100);
    connect(&AnimationTimer, &QTimer::timeout, this,
            platform::Guarded(services.Dialogs, [this] { AnimationStepTimer(); }));
}

TVoltageForm::~TVoltageForm()
{
    if (OperationThread.joinable()) {
        OperationThread.request_stop();
        OperationThread.join();
    }
    Ops.StopThreads([] {});
}

void TVoltageForm::SetPanels(TControlForm* modePanel, TDTMForm* dtmPanel)
{
    ControlForm = modePanel;
    DTMForm = dtmPanel;
    SyncFromModel();
}

void TVoltageForm::EnsurePanels()
{
    if (ControlForm != nullptr)
        return;
    OwnModePanel = std::make_unique<TControlForm>(*this, Services.Dialogs);
    OwnDTMPanel = std::make_unique<TDTMForm>(*this, Services.Dialogs);
    SetPanels(OwnModePanel.get(), OwnDTMPanel.get());
    if (HintsLoaded)
        LoadHints();
}

void TVoltageForm::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // Queued: the event loop comes back to it once this paint has gone out to the display.
    if (!std::exchange(FirstPaintQueued, true))
        QTimer::singleShot(0, this, platform::Guarded(Services.Dialogs, [this] { AfterFirstPaint(); }));
}

// What the first paint does not show waits for it: the panels, the notification-area icon
// (asking the desktop for its notification area takes a good part of a window's start) and the
// showing's board work. It waits until the display server has handled the frame: started at
// once, that work would compete with the server for the processor while the frame is still on
// its way to the screen.
void TVoltageForm::AfterFirstPaint()
{
    if (Services.WaitForDisplay)
        Services.WaitForDisplay();
    else
        platform::WaitForDisplay();
    FirstPaintPassed.request_stop();
    EnsurePanels();
    if (isVisible() && !Ops.CloseRequested())
        AddTrayIcon();
    emit FirstPaintOut();
}

common::IniFile TVoltageForm::Settings() const { return Ops.Settings(); }

bool TVoltageForm::Compositing()
{
    if (!CompositingSeen)
        CompositingSeen = !Services.Compositing || Services.Compositing();
    return *CompositingSeen;
}

// The pictures first, read at once, and the texts after them: the first text waits for the fonts
// and the session bus that StartupWarmUp readies meanwhile. No text overlaps a picture made
// after it, so the texts lie above the pictures as they always did.
void TVoltageForm::CreateControls()
{
    ShapeForm1 = new TShapeForm(this);
    ShapeForm1->SetTransparentColor(QColor(255, 0, 255));
    ShapeForm1->SetTolerance(0);

    Timer = new QTimer(this);
    Timer->setInterval(10);

    CreatePictures();
    platform::RunHandler(Services.Dialogs, [this] {
        ShapeForm1->LoadPicture(".\\Image\\volbrin-skin.bmp");
        LoadPicture(OKImg, "OK-1.BMP");
        LoadPicture(CloseImg, "close-1.bmp");
        LoadPicture(HideImg, "Hide-1.bmp");
        LoadPicture(DEMImg, "dem-1.bmp");
        LoadPicture(DTMImg, "dtm-1.bmp");
        LoadPicture(Image2, "volbrin-core.bmp");
        LoadPicture(Image3, "volbrin-memory.bmp");
        LoadPicture(GPUVoltageImg, "volbrin-volt.bmp");
        LoadPicture(MEMVoltageImg, "volbrin-volt.bmp");
    });
    CreateTexts();
}

void TVoltageForm::CreatePictures()
{
    auto picture = [this](int x, int y, int w, int h, const char* hint = "") {
        auto* image = new platform::ImageControl(this);
        image->setGeometry(x, y, w, h);
        image->SetHint(hint);
        return image;
    };
    auto button = [this](int x, int y, int w, int h, const char* hint) {
        auto* b = new platform::ImageButton(this);
        b->setGeometry(x, y, w, h);
        b->SetHint(hint);
        return b;
    };
    Image1 = picture(120, 272, 137, 41);
    CircleBlueImg = picture(152, 320, 30, 30);
    CircleYellowImg = picture(216, 320, 30, 30);
    CircleRedImg = picture(184, 320, 30, 30);
    Image2 = picture(120, 192, 41, 41);
    Image3 = picture(120, 240, 42, 25, "Memory Clock");
    DEMImg = button(24, 257, 68, 75, "");
    DTMImg = button(308, 257, 70, 75, "");
    CloseImg = button(33, 164, 41, 36, "Close");
    GPUVoltageImg = picture(120, 152, 41, 41, "GPU Voltage");
    MEMVoltageImg = picture(120, 272, 41, 41, "Memory Voltage");
    OKImg = button(46, 122, 49, 45, "OK");
    HideImg = button(30, 208, 33, 28, "Hide");
    CircleBlueImg->setObjectName("CircleBlueImg");
    CircleYellowImg->setObjectName("CircleYellowImg");
    CircleRedImg->setObjectName("CircleRedImg");
    for (platform::ImageControl* disc : {CircleBlueImg, CircleYellowImg, CircleRedImg}) {
        disc->SetCenter(false);
        disc->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

void TVoltageForm::CreateTexts()
{
    auto display = [this](int x, int y, const char* hint) {
        auto* d = new platform::TiAnalogDisplay(this);
        d->setGeometry(x, y, 120, 28);
        d->setToolTip(hint);
        d->setAlignment(Qt::AlignCenter);
        SetBoldText(d, QColor(0x00, 0xe5, 0xff), {"DejaVu Sans"}, 18);
        return d;
    };
    auto clockLabel = [this](int x, int y, Qt::GlobalColor colour) {
        auto* l = new QLabel("0", this);
        l->setGeometry(x, y, 86, 34);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        SetBoldText(l, colour, {"Tahoma", "DejaVu Sans"}, 29);
        return l;
    };
    iAnalogGPUVoltage = display(168, 154, "GPU Voltage");
    iAnalogMEMVoltage = display(168, 274, "Memory Voltage");
    GPUClkLab = clockLabel(168, 192, Qt::darkBlue);
    MEMClkLab = clockLabel(168, 232, Qt::red);
    MEMClkLab->setText("");
    Label1 = new QLabel("MHz", this);
    Label1->move(256, 200);
    Label2 = new QLabel("MHz", this);
    Label2->move(256, 240);
    for (QLabel* l : {Label1, Label2}) {
        SetBoldText(l, QColor(0x1b, 0x3c, 0x78), {"DejaVu Sans"}, 13);
        l->adjustSize();
    }
    MEM2ClkLab = clockLabel(168, 232, Qt::red);
    MEM2ClkLab->setText("");

    // What board work is doing, inside the skin's round body (over its title).
    BusyLabel = new QLabel(this);
    BusyLabel->setGeometry(128, 114, 144, 36);
    BusyLabel->setWordWrap(true);
    BusyLabel->setAlignment(Qt::AlignCenter);
    BusyLabel->hide();
}

// The busy label's box is a style sheet, given when the label first shows: made at start, it
// would cost the start the style-sheet machinery, and many runs never show the label.
void TVoltageForm::ShowBusyText(const std::string& text)
{
    if (!text.empty() && BusyLabel->styleSheet().isEmpty())
        BusyLabel->setStyleSheet(
            "QLabel { color: #7fffff; background: rgba(0, 0, 0, 210); border: 1px solid #3a6f7f;"
            " border-radius: 4px; font: bold 10px 'DejaVu Sans'; }");
    BusyLabel->setText(QString::fromStdString(text));
    BusyLabel->setVisible(!text.empty());
    BusyLabel->raise();
}

void TVoltageForm::LoadPicture(platform::ImageControl* control, const char* fileName)
{
    control->LoadPicture(std::string(".\\Image\\") + fileName);
}

void TVoltageForm::ConnectHandlers()
{
    using platform::Guarded;
    auto& dialogs = Services.Dialogs;
    // Once the program is closing, clicks served while it waits for its workers do nothing.
    auto onClick = [&](platform::ImageControl* control, void (TVoltageForm::*handler)()) {
        connect(control, &platform::ImageControl::Click, this, Guarded(dialogs, [this, handler] {
                    if (!Ops.CloseRequested())
                        (this->*handler)();
                }));
    };
    onClick(OKImg, &TVoltageForm::OKImgClick);
    onClick(CloseImg, &TVoltageForm::CloseImgClick);
    onClick(HideImg, &TVoltageForm::HideImgClick);
    onClick(DEMImg, &TVoltageForm::DEMImgClick);
    onClick(DTMImg, &TVoltageForm::DTMImgClick);
    connect(Timer, &QTimer::timeout, this, Guarded(dialogs, [this] { TimerTimer(); }));
    connect(ShapeForm1, &platform::ImageControl::MouseDown, this,
            Guarded(dialogs, [this](Qt::MouseButton button, Qt::MouseButtons, QPoint pos) {
                ShapeForm1MouseDown(button, pos);
            }));
    connect(ShapeForm1, &platform::ImageControl::MouseMove, this,
            Guarded(dialogs, [this](Qt::MouseButtons buttons, QPoint pos) {
                ShapeForm1MouseMove(buttons, pos);
            }));
    connect(Tray, &platform::TrayIcon::LeftButtonUp, this,
            Guarded(dialogs, [this] { TrayIconClick(); }));
    // The right button's menu; the left button keeps its click.
    connect(TrayContextMenu->addAction("Monitor"), &QAction::triggered, this,
            [this] { emit MonitorRequested(); });
    connect(TrayContextMenu->addAction("Show"), &QAction::triggered, this,
            Guarded(dialogs, [this] { TrayIconClick(); }));
    connect(TrayContextMenu->addAction("Quit"), &QAction::triggered, this, [this] { close(); });
    Tray->SetMenu(TrayContextMenu);
    ConnectButtonPictures();
}

// Under the mouse: OK, Close and Hide show their own picture and put the other two back; DEM
// and DTM only their own. Pressed: the pressed picture; only Hide goes back on release.
void TVoltageForm::ConnectButtonPictures()
{
    using platform::Guarded;
    struct Row {
        platform::ImageButton* Button;
        std::vector<std::pair<platform::ImageButton*, const char*>> OnMove;
        const char* OnDown;
    };
    const std::vector<Row> rows{
        {OKImg, {{OKImg, "OK-2.BMP"}, {CloseImg, "close-1.bmp"}, {HideImg, "Hide-1.bmp"}}, "OK-3.BMP"},
        {CloseImg, {{CloseImg, "close-2.bmp"}, {OKImg, "OK-1.BMP"}, {HideImg, "Hide-1.bmp"}}, "Close-3.bmp"},
        {HideImg, {{HideImg, "Hide-2.bmp"}, {OKImg, "OK-1.BMP"}, {CloseImg, "close-1.bmp"}}, "Hide-3.bmp"},
        {DEMImg, {{DEMImg, "dem-2.bmp"}}, "dem-3.bmp"},
        {DTMImg, {{DTMImg, "dtm-2.bmp"}}, "dtm-3.bmp"},
    };
    for (const Row& row : rows) {
        connect(row.Button, &platform::ImageControl::MouseMove, this,
                Guarded(Services.Dialogs, [this, loads = row.OnMove] {
                    for (const auto& [button, file] : loads)
                        LoadPicture(button, file);
                }));
        connect(row.Button, &platform::ImageControl::MouseDown, this,
                Guarded(Services.Dialogs, [this, button = row.Button, file = row.OnDown] {
                    LoadPicture(button, file);
                }));
    }
    connect(HideImg, &platform::ImageControl::MouseUp, this,
            Guarded(Services.Dialogs, [this] { LoadPicture(HideImg, "Hide-1.bmp"); }));
}

// ---------------------------------------------------------------------------------------------
// Start-up

// X cannot change a running server's depth: a desktop below true colour stays as it is.
void TVoltageForm::EnsureTrueColorDisplay()
{
    static bool told = false;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr || primary->depth() >= 24 || told)
        return;
    told = true;
    std::cerr << "Volbrin: the display has " << primary->depth()
              << " bits per pixel; X cannot switch a running display to 32 bits, so it stays as"
                 " it is.\n";
}

void TVoltageForm::FormCreate()
{
    auto step = [this](const std::function<void()>& body) {
        platform::RunHandler(Services.Dialogs, body);
    };
    step([this] {
        const QImage disc = DiscPicture();
        for (platform::ImageControl* image : {CircleBlueImg, CircleRedImg, CircleYellowImg})
            image->SetPicture(disc);
    });
    step([this] { CheckBoard(); });
    Timer->start();
}

// The program's own folder first, so that no name ever resolves in the folder a caller happened
// to start us in; then the Run value's folder, but only when it can be entered and nobody but the
// user (or root) can change it or a folder above it: pictures and settings are read there. The
// libraries always come from the program folder.
void TVoltageForm::ReadRunValue()
{
    const std::filesystem::path own =
        Services.ProgramFolder.empty() ? platform::ProgramFolder() : Services.ProgramFolder;
    std::error_code error;
    std::filesystem::current_path(own, error);
    if (error)
        platform::ReportOnce("cannot enter the program folder " + own.string() + ": " +
                             error.message());
    auto key = Services.Registry.OpenRunKey();
    std::optional<std::string> value = key ? key->QueryValue(RunValueName) : std::nullopt;
    if (!value)
        return;
    std::string folder = *value;
    const auto cut = folder.find_last_of("/\\");
    if (cut == std::string::npos)
        return;
    folder.erase(cut == 0 ? 1 : cut);
    const std::filesystem::path real = std::filesystem::canonical(folder, error);
    if (!error && !platform::OnlyOwnerMayChange(real)) {
        platform::ReportOnce("the autostart entry names the folder " + folder +
                             ", which other users can change; the program folder " + own.string() +
                             " is used");
        return;
    }
    if (!error)
        std::filesystem::current_path(real, error);
    if (error)
        platform::ReportOnce("the autostart entry names the folder " + folder +
                             ", which cannot be entered (" + error.message() +
                             "); the program folder " + own.string() + " is used");
}

void TVoltageForm::CheckBoard()
{
    const bool listed = common::IsListedBoardPresent({Services.Devices, Services.Dialogs});
    MEMClkLab->setVisible(listed);
    MEM2ClkLab->setVisible(!listed);
    PanelModel.Change([listed](PanelState& s) { s.Main.MemoryClockDoubled = !listed; });
}

void TVoltageForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;  // a restore from the minimised state is no new showing
    if (std::exchange(FirstShow, false))
        if (QScreen* desktop = screen())
            move(desktop->availableGeometry().center() - rect().center());
    platform::RunHandler(Services.Dialogs, [this] { FormShow(); });
}

void TVoltageForm::FormShow()
{
    if (Ops.CloseRequested())
        return;  // the hook and the icon are gone or about to go
    if (FirstPaintPassed.stop_requested())
        AddTrayIcon();  // at the first showing, after its paint
    const bool started = RunBoardWork(
        "Reading the board...",
        [this](std::stop_token stop) {
            WaitForFirstPaint(stop);
            ShowingSequence(stop);
        },
        [this] {
            SetHook();
            LoadHints();
            if (SettingsPending)
                SettingsRetry.start();
        });
    if (!started) {
        // Board work still runs (a search): the board part of the showing waits for the next one.
        SetHook();
        LoadHints();
    }
}

// The showing's board work (a library to load, the board to read) starts once the window's first
// paint is out: on two processors the two would otherwise compete with each other and with the
// display server. A window that gets no paint (on another desktop, say) waits no longer than
// FirstPaintWaitLimit, and a stop request ends the wait at once. At later showings the paint is
// long past and nothing waits.
void TVoltageForm::WaitForFirstPaint(std::stop_token stop)
{
    std::stop_source wake;
    const std::stop_callback onStop(stop, [&wake] { wake.request_stop(); });
    const std::stop_callback onPaint(FirstPaintPassed.get_token(), [&wake] { wake.request_stop(); });
    Services.Clock.WaitFor(FirstPaintWaitLimit, wake.get_token());
}

// Steps 3 to 11 of the showing, on the operation thread.
void TVoltageForm::ShowingSequence(std::stop_token stop)
{
    BoardState& board = Services.Board;
    uint32_t core = 0, memory = 0;
    ClockLimits limits;
    bool sensor = false;
    {
        BoardGuard guard(board);
        Ops.ClockControl = std::make_unique<NvClockControl>(Hardware);
        NvClockControl& clock = *Ops.ClockControl;
        clock.ReadCurrentClocks();
        clock.ReadClocks3D();
        clock.ReadClockLimits();
        core = clock.CoreClock3D();
        memory = clock.MemoryClock3D();
        limits = clock.Clock3DLimits();
        sensor = clock.ReadTemperature();
    }
    PanelModel.Change([&](PanelState& s) {
        s.Main.GPUClkLab = std::to_string(core / HzPerMHz);
        ShowMemoryCaptions(s, memory);
        const bool doubled = s.Main.MemoryClockDoubled;
        auto mhz = [doubled](uint32_t hz, bool twice) {
            return static_cast<double>((twice && doubled ? static_cast<uint32_t>(2 * hz) : hz) / HzPerMHz);
        };
        SetSliderMax(s, SliderId::GPUClkider, mhz(limits.CoreClockMax, false));
        SetSliderMin(s, SliderId::GPUClkider, mhz(limits.CoreClockDefault, false));
        SetSliderPosition(s, SliderId::GPUClkider, mhz(core, false));
        SetSliderMax(s, SliderId::MEMClkider, mhz(limits.MemoryClockMax, true));
        SetSliderMin(s, SliderId::MEMClkider, mhz(limits.MemoryClockDefault, true));
        SetSliderPosition(s, SliderId::MEMClkider, mhz(memory, true));
        s.Main.HasThermalSensor = sensor;
        if (!sensor) {
            s.Main.DTMImgVisible = false;
            s.DTM.GPUTempLab = "0";
            s.DTM.GPUTempLabVisible = false;
        }
    });
    if (sensor)
        Ops.StartTempThread();

    // A crash is noticed by the marker even where the settings file cannot record it; at a
    // restore the marker is our own, as [Default] Shutdown is.
    const platform::RunningMarker marker(Services.RunningMarker);
    const bool markerFound = !Services.RunningMarker.empty() && marker.Present();
    if (!Services.RunningMarker.empty())
        marker.Create();

    {
        BoardGuard guard(board);
        auto voltage = std::make_unique<NvVoltageControl>(Hardware);
        if (!voltage->ReadRegulators()) {
            Ops.VoltageControl.reset();
            PanelModel.Change([](PanelState& s) {
                s.Main.VoltageDisplaysVisible = false;
                s.Mode.Slider(SliderId::GPUVoltageider).Visible = false;
                s.Mode.Slider(SliderId::MEMVoltageider).Visible = false;
                s.Mode.GPULockImgVisible = false;
                s.Mode.MEMLockImgVisible = false;
            });
        } else {
            voltage->ReadRegulators();
            const float coreVolts = voltage->CoreVolts(), memoryVolts = voltage->MemoryVolts();
            PanelModel.Change([&](PanelState& s) {
                s.Main.iAnalogGPUVoltage = coreVolts;
                s.Main.iAnalogMEMVoltage = memoryVolts;
            });
            Ops.VoltageControl = std::move(voltage);
        }
    }

    // A settings file that is there but cannot be read holds the codes and the mode we would
    // otherwise replace by fallbacks: the board stays as it is until the file can be read.
    const common::IniFile ini = Settings();
    if (const std::optional<std::string> why = ini.ReadFailure()) {
        platform::ReportOnce(ini.FilePath().string() + " cannot be read (" + *why +
                             "); the board is left as it is until it can be read");
        PendingUncleanExit = markerFound;
        SettingsPending = true;
        return;
    }
    SettingsPending = false;
    ApplyStoredSettings(markerFound, stop);
}

// The steps of the showing that read the settings: the Default codes stored at the first start,
// the unclean-exit check and the mode used last.
void TVoltageForm::ApplyStoredSettings(bool markerFound, std::stop_token stop)
{
    common::IniFile ini = Settings();
    // A stored 0, or anything that is no code at all, counts as absent.
    if (Ops.VoltageControl && (!HoldsCode(ini, "Default", "GPUVoltage") ||
                               ini.ReadFloat("Default", "GPUVoltage", 0.0) == 0.0)) {
        BoardGuard guard(Services.Board);
        ini.WriteFloat("Default", "GPUVoltage", Ops.VoltageControl->CoreCode());
        ini.WriteFloat("Default", "MEMVoltage", Ops.VoltageControl->MemoryCode());
    }
    const bool unclean = markerFound || ini.ReadBool("Default", "Shutdown", false);
    if (unclean) {
        Services.Dialogs.MessageBox("Please double check you over clock value !", "Information",
                                    platform::MessageIcon::None, platform::MessageButtons::Ok);
        Ops.iLedDefClick();
    }
    ini.WriteBool("Default", "Shutdown", true);
    // Read after the check, whose Default mode has stored "Default": the mode a run crashed in
    // must not come back.
    const std::string active = ini.ReadString("Active", "Active", "DEM");
    std::string activeMode = ini.ReadString("Active", "ActiveMode", "Default");
    if (unclean) {
        // Whatever the file says (its write may have failed), the board stays at Default; on the
        // thermal side Protect, which only ever lowers the clocks, instead of DTM, which raises
        // them again (or searches for a table).
        activeMode = Lower(active) == "dem" ? "Default" : "Protect";
    }
    ApplyStartupMode(active, activeMode, stop);
}

// While the settings file cannot be read the showing waits for it; once it can, the rest of the
// showing runs.
void TVoltageForm::RetryStoredSettings()
{
    if (!SettingsPending) {
        SettingsRetry.stop();
        return;
    }
    if (BoardWorkRunning() || Closing)
        return;
    RunBoardWork("", [this](std::stop_token stop) {
        if (Settings().ReadFailure())
            return;
        SettingsPending = false;
        ApplyStoredSettings(PendingUncleanExit, stop);
    });
}

void TVoltageForm::ApplyStartupMode(const std::string& active, const std::string& activeMode,
                                    std::stop_token stop)
{
    const std::string panel = Lower(active), mode = Lower(activeMode);
    if (panel == "dem") {
        Ops.ProtectiLedClick();
        if (mode == "saving") {
            Ops.iLedSaveClick();
        } else if (mode == "fuzzy") {
            Ops.iLedFuzzyClick(stop);
            PanelModel.Change([](PanelState& s) { s.Mode.FuzzySelected = true; });
        } else if (mode == "user") {
            Ops.iLedUserClick();
        } else {
            Ops.iLedDefClick();
        }
    } else if (mode == "protect") {
        Ops.iLedDefClick();
        Ops.ProtectiLedClick();
    } else {
        Ops.iLedDefClick();
        Ops.DTMiLedClick(stop);
        Ops.StartDTMThread();
    }
}

void TVoltageForm::SetHook()
{
    HookLibrary = Services.Loader.Load(ProgramLibraryPath(Hardware, "DX3DAPI.so"));
    if (!HookLibrary)
        return;
    if (auto hook = reinterpret_cast<void (*)()>(HookLibrary->Symbol("SetHook")))
        hook();
    // Loaded once per showing and released once at close: it stays loaded until the end.
    HookLibraries.push_back(std::move(HookLibrary));
}

void TVoltageForm::RemoveHook()
{
    HookLibrary = Services.Loader.Load(ProgramLibraryPath(Hardware, "DX3DAPI.so"));
    if (!HookLibrary)
        return;
    if (auto hook = reinterpret_cast<void (*)()>(HookLibrary->Symbol("RemoveHook")))
        hook();
    HookLibrary.reset();
}

void TVoltageForm::LoadHints()
{
    HintsLoaded = true;
    LanguageSection = std::string(common::LanguageSection(Services.LanguageId));
    common::IniFile ini = Settings();
    auto hint = [&](const char* key) {
        return QString::fromStdString(ini.ReadString(LanguageSection, key, ""));
    };
    CloseImg->setToolTip(hint("Exit"));
    if (ControlForm != nullptr) {
        TControlForm& m = *ControlForm;
        const std::pair<QWidget*, const char*> modeHints[] = {
            {m.DefImg, "Reset"},         {m.TestImg, "VTest"},         {m.DefaultImg, "DefaultMode"},
            {m.SavingImg, "SavingMode"}, {m.FuzzyImg, "FuzzyMode"},    {m.UserImg, "UserMode"},
            {m.iLedDef, "DefaultMode"},  {m.iLedSave, "SavingMode"},   {m.iLedFuzzy, "FuzzyMode"},
            {m.iLedUser, "UserMode"},    {m.GPUVoltageider, "GPUVoltage"},
            {m.GPUClkider, "GPUClock"},  {m.MEMClkider, "MEMClock"},   {m.MEMVoltageider, "MEMVoltage"},
        };
        for (const auto& [control, key] : modeHints)
            control->setToolTip(hint(key));
    }
    if (DTMForm != nullptr) {
        DTMForm->GPUTempLab->setToolTip(hint("GPUtemperature"));
        DTMForm->Label1->setToolTip(hint("GPUClockDown"));
        DTMForm->ProtectiLed->setToolTip(hint("GPUClockDown"));
    }
}

// ---------------------------------------------------------------------------------------------
// Discs and dragging

void TVoltageForm::TimerTimer()
{
    ++AnimationStep;
    const std::pair<platform::ImageControl*, int32_t> discs[] = {
        {CircleBlueImg, AnimationStep},
        {CircleRedImg, AnimationStep + 120},
        {CircleYellowImg, AnimationStep - 120},
    };
    for (const auto& [image, k] : discs) {
        const DiscPlace place = DiscPosition(k);
        image->move(place.Left, place.Top);
    }
}

void TVoltageForm::ShapeForm1MouseDown(Qt::MouseButton button, QPoint clientPos)
{
    if (button != Qt::LeftButton)
        return;
    Timer->stop();
    DragPoint = mapToGlobal(clientPos);
}

void TVoltageForm::ShapeForm1MouseMove(Qt::MouseButtons buttons, QPoint clientPos)
{
    if (buttons & Qt::LeftButton) {
        Timer->stop();
        const QPoint p = mapToGlobal(clientPos);
        const QPoint delta = p - DragPoint;
        for (QWidget* window : {static_cast<QWidget*>(this), static_cast<QWidget*>(ControlForm),
                                static_cast<QWidget*>(DTMForm)})
            if (window != nullptr)
                window->move(window->pos() + delta);
        DragPoint = p;
        return;
    }
    if (!Timer->isActive())
        Timer->start();
    LoadPicture(OKImg, "OK-1.BMP");
    LoadPicture(CloseImg, "close-1.bmp");
    LoadPicture(HideImg, "Hide-1.bmp");
    LoadPicture(DEMImg, "dem-1.bmp");
    LoadPicture(DTMImg, "dtm-1.bmp");
}

// ---------------------------------------------------------------------------------------------
// Buttons

// The clock utility is started by the close itself, once this program has made its last board
// call: started earlier it would read a trial pair as its clocks and meet a busy board.
void TVoltageForm::HandOver()
{
    HandOverOnClose = true;
    close();
}

void TVoltageForm::OKImgClick()
{
    if (RefuseWhileBusy())
        return;
    if (PanelModel.Read().Mode.iLedUser &&
        Services.Dialogs.MessageBox("Do you want to set new volue ?", "QUESTION",
                                    platform::MessageIcon::Question,
                                    platform::MessageButtons::YesNo) == platform::MessageAnswer::Yes) {
        RunBoardWork("Testing...", [this](std::stop_token) { Ops.TestUserMode(); },
                     [this] { HandOver(); });
        return;
    }
    HandOver();
}

void TVoltageForm::CloseImgClick() { HandOver(); }

void TVoltageForm::HideImgClick()
{
    const bool trayAvailable = Services.TrayAvailable ? Services.TrayAvailable() : platform::TrayIcon::Available();
    if (!trayAvailable) {
        // Without a notification area a hidden window could never come back.
        MinimisedInsteadOfTray = true;
        if (!std::exchange(TrayMessageShown, true))
            Services.Dialogs.MessageBox(
                "This desktop has no notification area: Volbrin is minimised instead of hidden.",
                "Information", platform::MessageIcon::Information, platform::MessageButtons::Ok);
        HidePanels();
        showMinimized();
        return;
    }
    hide();
    HidePanels();
}

void TVoltageForm::HidePanels()
{
    if (ControlForm != nullptr)
        ControlForm->hide();
    if (DTMForm != nullptr)
        DTMForm->hide();
}

void TVoltageForm::ShowPanels()
{
    if (!PanelModel.Read().Main.PanelsOpen)
        return;
    if (ControlForm != nullptr)
        ControlForm->show();
    if (DTMForm != nullptr)
        DTMForm->show();
}

void TVoltageForm::TrayIconClick()
{
    if (Ops.CloseRequested())
        return;
    Settings().WriteBool("APPCTRL", "Hidden", false);
    if (isHidden()) {
        show();
    } else {
        if (isMinimized())
            showNormal();
        raise();
        activateWindow();
    }
    ShowPanels();
}

void TVoltageForm::AddTrayIcon()
{
    ++TrayAdds;
    const bool available = Services.TrayAvailable ? Services.TrayAvailable() : platform::TrayIcon::Available();
    if (available)
        Tray->Add(QIcon(QPixmap::fromImage(DiscPicture())), TrayTipText.isEmpty() ? QString(TrayTip) : TrayTipText);
}

void TVoltageForm::ShowBoard(const std::string& boardName, bool simulated)
{
    TrayTipText = QString(TrayTip) + "\n" + QString::fromStdString(boardName.empty() ? "No board library" : boardName);
    Tray->SetToolTip(TrayTipText);
    if (!simulated)
        return;
    setWindowTitle("Volbrin - Simulated board");
    auto* caption = new QLabel("SIMULATED BOARD", this);
    caption->setObjectName("SimulatedCaption");
    caption->setAlignment(Qt::AlignCenter);
    caption->setGeometry(SimulatedCaptionRect);
    caption->setToolTip("No graphics card is read or changed: the board library drives its simulated board.");
    caption->setStyleSheet("QLabel { color: #ffb000; font: bold 7pt 'DejaVu Sans'; background: transparent; }");
    caption->show();
}

void TVoltageForm::RemoveTrayIcon() { Tray->Remove(); }

// ---------------------------------------------------------------------------------------------
// Panels

void TVoltageForm::SetActivePanel(bool modePanelActive, int modeAlpha, int dtmAlpha)
{
    PanelModel.Change([&](PanelState& s) {
        s.Mode.Enabled = modePanelActive;
        s.DTM.Enabled = !modePanelActive;
        s.Mode.Alpha = modeAlpha;
        s.DTM.Alpha = dtmAlpha;
    });
}

void TVoltageForm::DEMImgClick()
{
    if (PanelsAnimating()) {
        QApplication::beep();
        return;
    }
    if (!PanelModel.Read().Main.PanelsOpen) {
        OpenPanels(true);
        return;
    }
    if (RefuseWhileBusy())
        return;
    SetActivePanel(true, 255, 150);
    RunBoardWork("Mode...", [this](std::stop_token stop) { ReapplyLitMode(stop); });
    PanelModel.Change([](PanelState& s) { s.DTM.Timer1Enabled = true; });
    Settings().WriteString("Active", "Active", "DEM");
}

void TVoltageForm::ReapplyLitMode(std::stop_token stop)
{
    const ModePanelState m = PanelModel.Read().Mode;
    if (m.iLedSave) {
        Ops.iLedSaveClick();
    } else if (m.iLedDef) {
        Ops.iLedDefClick();
    } else if (m.iLedFuzzy) {
        Ops.iLedFuzzyClick(stop);
        Ops.StartFuzzyThread();
    } else if (m.iLedUser) {
        Ops.iLedUserClick();
    } else {
        Ops.iLedDefClick();
    }
}

void TVoltageForm::DTMImgClick()
{
    if (PanelsAnimating()) {
        QApplication::beep();
        return;
    }
    if (!PanelModel.Read().Main.PanelsOpen) {
        OpenPanels(false);
        return;
    }
    PanelModel.Change([](PanelState& s) { s.DTM.Timer1Enabled = true; });
    SetActivePanel(false, 150, 255);
    Settings().WriteString("Active", "Active", "DTM");
}

// The first click: both panels come out from behind the main window, sliding down and out while
// the active one fades in, one step every 100 ms from a timer so the window keeps working.
void TVoltageForm::OpenPanels(bool dem)
{
    EnsurePanels();
    if (!dem)
        PanelModel.Change([](PanelState& s) { s.DTM.Timer1Enabled = true; });
    AnimatingDem = dem;
    PanelModel.Change([dem](PanelState& s) {
        s.Mode.Enabled = dem;
        s.DTM.Enabled = !dem;
        s.Main.PanelsOpen = true;
        s.Mode.Alpha = 40;
        s.DTM.Alpha = 40;
    });
    ControlForm->move(x(), y());
    DTMForm->move(x() + width() - DTMForm->width() - (dem ? 10 : 0), y());
    ControlForm->show();
    DTMForm->show();
    SyncFromModel();
    raise();
    AnimationAlpha = 150;
    AnimationTimer.start();
}

void TVoltageForm::AnimationStepTimer()
{
    if (x() - ControlForm->width() < ControlForm->x()) {
        move(x(), y() - 7);
        ControlForm->move(ControlForm->x() - 10, ControlForm->y() + 6);
        DTMForm->move(DTMForm->x() + 10, DTMForm->y() + 6);
    }
    const int alpha = AnimationAlpha;
    PanelModel.Change([this, alpha](PanelState& s) {
        s.Mode.Alpha = AnimatingDem ? alpha : 150;
        s.DTM.Alpha = AnimatingDem ? 150 : alpha;
    });
    AnimationAlpha += 5;
    if (AnimationAlpha > 150 + 5 * (PanelSteps - 1))
        FinishOpenPanels();
}

void TVoltageForm::FinishOpenPanels()
{
    AnimationTimer.stop();
    if (AnimatingDem)
        PanelModel.Change([](PanelState& s) { s.DTM.Timer1Enabled = true; });
    Settings().WriteString("Active", "Active", AnimatingDem ? "DEM" : "DTM");
}

void TVoltageForm::WaitForPanels()
{
    while (PanelsAnimating())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// ---------------------------------------------------------------------------------------------
// The model and the windows

void TVoltageForm::PostSync()
{
    if (QThread::currentThread() == thread()) {
        SyncFromModel();
        return;
    }
    if (!SyncPending.exchange(true))
        QMetaObject::invokeMethod(this, [this] { SyncFromModel(); }, Qt::QueuedConnection);
}

void TVoltageForm::SyncFromModel()
{
    SyncPending = false;
    const PanelState state = PanelModel.Read();
    const MainWindowState& m = state.Main;
    GPUClkLab->setText(QString::fromStdString(m.GPUClkLab));
    MEMClkLab->setText(QString::fromStdString(m.MEMClkLab));
    MEM2ClkLab->setText(QString::fromStdString(m.MEM2ClkLab));
    iAnalogGPUVoltage->SetValue(m.iAnalogGPUVoltage);
    iAnalogMEMVoltage->SetValue(m.iAnalogMEMVoltage);
    for (QWidget* w : {static_cast<QWidget*>(iAnalogGPUVoltage), static_cast<QWidget*>(iAnalogMEMVoltage),
                       static_cast<QWidget*>(GPUVoltageImg), static_cast<QWidget*>(MEMVoltageImg)})
        w->setVisible(m.VoltageDisplaysVisible);
    DTMImg->setVisible(m.DTMImgVisible);
    if (BoardWorkRunning() && !BusyDelay.isActive())
        ShowBusyText(m.BusyText);
    if (ControlForm != nullptr) {
        ControlForm->Sync(state);
        ControlForm->setEnabled(state.Mode.Enabled);
        if (ControlForm->windowOpacity() != state.Mode.Alpha / 255.0)
            ControlForm->setWindowOpacity(state.Mode.Alpha / 255.0);
        ControlForm->SetDimmed(!state.Mode.Enabled && !Compositing());
    }
    if (DTMForm != nullptr) {
        DTMForm->Sync(state);
        DTMForm->setEnabled(state.DTM.Enabled);
        if (DTMForm->windowOpacity() != state.DTM.Alpha / 255.0)
            DTMForm->setWindowOpacity(state.DTM.Alpha / 255.0);
        DTMForm->SetDimmed(!state.DTM.Enabled && !Compositing());
    }
}

// ---------------------------------------------------------------------------------------------
// Board work off the user-interface thread

bool TVoltageForm::RunBoardWork(std::string busyText, std::function<void(std::stop_token)> work,
                                std::function<void()> done)
{
    // Nothing new once the program is closing (a click served while FormClose waits).
    if (Closing || Ops.CloseRequested())
        return false;
    if (RefuseWhileBusy())
        return false;
    WorkDone = std::move(done);
    PanelModel.Change([&](PanelState& s) { s.Main.BusyText = std::move(busyText); });
    BusyDelay.start();
    OperationThread = std::jthread([this, work = std::move(work)](std::stop_token stop) {
        platform::RunHandler(Services.Dialogs, [&] { work(stop); });
        QMetaObject::invokeMethod(this, [this] { FinishBoardWork(); }, Qt::QueuedConnection);
    });
    SyncFromModel();
    return true;
}

void TVoltageForm::FinishBoardWork()
{
    if (OperationThread.joinable())
        OperationThread.join();
    PanelModel.Change([](PanelState& s) { s.Main.BusyText.clear(); });
    BusyLabel->hide();
    BusyDelay.stop();
    unsetCursor();
    if (auto done = std::exchange(WorkDone, nullptr))
        platform::RunHandler(Services.Dialogs, done);
    if (CloseWhenIdle && !Closing)
        close();
}

bool TVoltageForm::RefuseWhileBusy()
{
    if (!BoardWorkRunning())
        return false;
    QApplication::beep();
    return true;
}

void TVoltageForm::CancelBoardWork()
{
    if (BoardWorkRunning())
        OperationThread.request_stop();
}

void TVoltageForm::WaitForBoardWork()
{
    while (BoardWorkRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Without a notification area Hide minimises: the panels come back with the window.
void TVoltageForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    if ((change->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized))
        ShowPanels();
}

void TVoltageForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        CancelBoardWork();
    else
        QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Closing

void TVoltageForm::closeEvent(QCloseEvent* event)
{
    if (Closing) {
        event->accept();
        return;
    }
    // From the request on nothing new reaches the board and the workers are asked to stop.
    Ops.RequestClose();
    BusWaits.request_stop();
    if (BoardWorkRunning()) {
        // Close once the board is idle again: a search stops after its current try.
        CloseWhenIdle = true;
        OperationThread.request_stop();
        event->ignore();
        return;
    }
    Closing = true;
    platform::RunHandler(Services.Dialogs, [this] { FormClose(); });
    if (std::exchange(HandOverOnClose, false))
        Services.Processes.StartProgram(".\\Gravik.exe");
    event->accept();
    emit Closed();
}

void TVoltageForm::CloseInOrder()
{
    if (Closing)
        return;
    if (BoardWorkRunning()) {
        BusWaits.request_stop();
        CancelBoardWork();
        WaitForBoardWork();
    }
    if (!Closing)
        close();
}

void TVoltageForm::FormClose()
{
    Closing = true;
    Ops.RequestClose();
    BusWaits.request_stop();
    // Called from outside the window (a signal), board work may still run: it ends first.
    CancelBoardWork();
    WaitForBoardWork();
    RemoveTrayIcon();
    RemoveHook();
    // While a worker finishes its step it may need the user-interface thread (a message).
    Ops.StopThreads([] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    });
    Ops.ReleaseHardware();
    Settings().WriteBool("Default", "Shutdown", false);
    if (!Services.RunningMarker.empty())
        platform::RunningMarker(Services.RunningMarker).Remove();
    SettingsRetry.stop();
    Timer->stop();
    AnimationTimer.stop();
    HidePanels();
}
