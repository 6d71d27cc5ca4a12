#include "Vgamain.h"

#include "About.h"
#include "Clockprofile.h"
#include "Clocktrial.h"
#include "Test3dthread.h"
#include "common/detection/BoardDetection.h"
#include "common/monitor/EventLog.h"
#include "common/settings/IniFile.h"
#include "common/settings/LanguageSection.h"
#include "common/settings/SettingsLocation.h"
#include "common/shapeform/Shapeform.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/EventBoundary.h"
#include "platform/forms/ImageButton.h"
#include "platform/forms/PictureFile.h"
#include "platform/forms/SevenSegmentInteger.h"
#include "platform/os/Environment.h"
#include "platform/os/Paths.h"
#include "platform/os/Processes.h"
#include "platform/os/Registry.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QThread>

#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

using namespace std::chrono_literals;

namespace {

using gravik::HzPerMHz;
using gravik::MaxClockMHz;

constexpr const char* RunValueName = "DovIrevEdu";

std::int32_t ToMHz(std::uint32_t hz) { return static_cast<std::int32_t>(hz / HzPerMHz); }

}  // namespace

TGPUInfoForm::TGPUInfoForm(GravikServices& services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      Services(services),
      Test3D(std::make_unique<gravik::Test3DStarter>(
          gravik::Test3DServices{services.Processes, services.Windows, services.Clock}))
{
    setFixedSize(ClientWidth, ClientHeight);
    // The frame is never seen, but task bars, window lists and tools find the window by it.
    setWindowTitle(QStringLiteral("Gravik"));
    setFocusPolicy(Qt::StrongFocus);
    CreateControls();
    ConnectHandlers();
}

TGPUInfoForm::~TGPUInfoForm()
{
    if (Worker.joinable()) {
        Worker.request_stop();
        Worker.join();
    }
}

// ---------------------------------------------------------------------------------------------
// Controls

void TGPUInfoForm::CreateControls()
{
    ShapeImage = new TShapeForm(this);
    ShapeImage->SetTransparentColor(QColor(255, 0, 255));
    ShapeImage->SetTolerance(0);

    auto display = [this](int x, int y, int w, int h) {
        auto* d = new platform::TiSevenSegmentInteger(this);
        d->setGeometry(x, y, w, h);
        return d;
    };
    NvClk3DInteger = display(546, 250, 63, 23);
    MClk3DInteger = display(474, 376, 63, 25);
    MClk3DX2 = display(474, 376, 63, 25);

    auto button = [this](int x, int y, int w, int h, const char* hint) {
        auto* b = new platform::ImageButton(this);
        b->setGeometry(x, y, w, h);
        b->SetHint(hint);
        return b;
    };
    CloseImg = button(451, 209, 37, 36, "EXIT");
    AutoImg = button(274, 334, 67, 46, "Auto Over Clock");
    TestImg = button(316, 361, 57, 45, "Test VGA Clock");
    DefaultImg = button(371, 373, 40, 47, "Reset Default");
    NvClkAddImg = button(517, 283, 64, 49, "");
    NvClkdelImg = button(579, 283, 62, 49, "");
    MClkAddImg = button(442, 402, 67, 51, "");
    MClkdelImg = button(509, 402, 65, 51, "");
    SaveFileImg = button(458, 260, 42, 41, "Save");
    OpenFileImg = button(407, 178, 34, 39, "Open ");
    BootImg = button(356, 82, 45, 29, "Run This Program When Windows Starts");
    Test3DImg = button(314, 134, 37, 36, "3D Program TEST");
    AdvenImg = button(266, 277, 55, 52, "Advanced Dynatrel");
    AboutImg = button(196, 173, 37, 51, "About");
    WebImg = new platform::ImageControl(this);
    WebImg->setGeometry(125, 88, 34, 30);

    BusyLabel = new QLabel(this);
    // Across the dial beside the hub: wholly inside the skin's shape and clear of every button,
    // tall enough for three lines.
    BusyLabel->setGeometry(BusyLabelPlace);
    BusyLabel->setWordWrap(true);
    // The skin below it still drags the window.
    BusyLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    BusyLabel->setAlignment(Qt::AlignCenter);
    BusyLabel->setStyleSheet(
        "QLabel { color: #7fffff; background: rgba(0, 0, 0, 200); border: 1px solid #3a6f7f;"
        " border-radius: 4px; font: bold 10px; }");
    BusyLabel->hide();
}

void TGPUInfoForm::ConnectHandlers()
{
    using platform::Guarded;
    auto& dialogs = Services.Dialogs;
    auto onClick = [&](platform::ImageControl* control, void (TGPUInfoForm::*handler)()) {
        connect(control, &platform::ImageControl::Click, this, Guarded(dialogs, [this, handler] {
                    (this->*handler)();
                }));
    };
    onClick(CloseImg, &TGPUInfoForm::CloseImgClick);
    onClick(AutoImg, &TGPUInfoForm::AutoImgClick);
    onClick(TestImg, &TGPUInfoForm::TestImgClick);
    onClick(DefaultImg, &TGPUInfoForm::DefaultImgClick);
    onClick(NvClkAddImg, &TGPUInfoForm::NvClkAddImgClick);
    onClick(NvClkdelImg, &TGPUInfoForm::NvClkdelImgClick);
    onClick(MClkAddImg, &TGPUInfoForm::MClkAddImgClick);
    onClick(MClkdelImg, &TGPUInfoForm::MClkdelImgClick);
    onClick(SaveFileImg, &TGPUInfoForm::SaveFileImgClick);
    onClick(OpenFileImg, &TGPUInfoForm::OpenFileImgClick);
    onClick(BootImg, &TGPUInfoForm::BootImgClick);
    onClick(Test3DImg, &TGPUInfoForm::Test3DImgClick);
    onClick(AdvenImg, &TGPUInfoForm::AdvenImgClick);
    onClick(AboutImg, &TGPUInfoForm::AboutImgClick);
    onClick(WebImg, &TGPUInfoForm::WebImgClick);

    connect(MClk3DInteger, &platform::TiSevenSegmentInteger::ValueChange, this,
            Guarded(dialogs, [this] { MClk3DIntegerValueChange(); }));
    connect(ShapeImage, &platform::ImageControl::MouseDown, this,
            Guarded(dialogs, [this](Qt::MouseButton button, Qt::MouseButtons, QPoint pos) {
                ShapeImageMouseDown(button, pos);
            }));
    connect(ShapeImage, &platform::ImageControl::MouseMove, this,
            Guarded(dialogs, [this](Qt::MouseButtons buttons, QPoint pos) {
                ShapeImageMouseMove(buttons, pos);
            }));
    ConnectButtonPictures();
    connect(AutoImg, &platform::ImageControl::MouseUp, this, [this] {
        if (ClockWorkRunning() && RunningWork == ClockWork::Auto)
            AutoReleasedWhileRunning = true;
    });
}

// ---------------------------------------------------------------------------------------------
// Button pictures: every button shows a normal, an under-the-mouse and a pressed picture, read
// from ".\Image\" at every mouse event.

namespace {

using ButtonField = platform::ImageButton* TGPUInfoForm::*;

struct PictureLoad {
    ButtonField Button;
    const char* File;
};

struct ButtonPictureRow {
    ButtonField Button;
    std::vector<PictureLoad> OnMove;  // the button's own picture first, then its neighbours'
    const char* OnDown;               // nullptr: the picture stays
    const char* OnUp;
};

const std::vector<ButtonPictureRow>& ButtonPictureTable()
{
    using F = TGPUInfoForm;
    static const std::vector<ButtonPictureRow> table{
        {&F::CloseImg, {{&F::CloseImg, "Exit-2.bmp"}, {&F::SaveFileImg, "save-1.bmp"},
                        {&F::OpenFileImg, "open-1.bmp"}}, "Exit-3.bmp", "Exit-1.bmp"},
        {&F::SaveFileImg, {{&F::SaveFileImg, "save-2.bmp"}, {&F::CloseImg, "Exit-1.bmp"},
                           {&F::OpenFileImg, "open-1.bmp"}}, "save-3.bmp", "save-1.bmp"},
        {&F::OpenFileImg, {{&F::OpenFileImg, "open-2.bmp"}, {&F::CloseImg, "Exit-1.bmp"},
                           {&F::SaveFileImg, "save-1.bmp"}}, "open-3.bmp", "open-1.bmp"},
        {&F::AutoImg, {{&F::AutoImg, "auto-2.bmp"}, {&F::TestImg, "test-1.bmp"},
                       {&F::DefaultImg, "default-1.bmp"}}, "auto-3.bmp", "auto-3.bmp"},
        {&F::TestImg, {{&F::TestImg, "test-2.bmp"}, {&F::AutoImg, "auto-1.bmp"},
                       {&F::DefaultImg, "default-1.bmp"}}, "test-3.bmp", "test-1.bmp"},
        {&F::DefaultImg, {{&F::DefaultImg, "default-2.bmp"}, {&F::AutoImg, "auto-1.bmp"},
                          {&F::TestImg, "test-1.bmp"}}, "default-3.bmp", "default-1.bmp"},
        {&F::NvClkAddImg, {{&F::NvClkAddImg, "GLeftB_2.bmp"}, {&F::NvClkdelImg, "GrightB_1.bmp"}},
         "GLeftB_3.bmp", "GLeftB_1.bmp"},
        {&F::NvClkdelImg, {{&F::NvClkdelImg, "GRightB_2.bmp"}, {&F::NvClkAddImg, "GLeftB_1.bmp"}},
         "GRightB_3.bmp", "GRightB_2.bmp"},
        {&F::MClkAddImg, {{&F::MClkAddImg, "MLeftB_2.bmp"}, {&F::MClkdelImg, "MRightB_1.bmp"}},
         "MLeftB_3.bmp", "MLeftB_1.bmp"},
        {&F::MClkdelImg, {{&F::MClkdelImg, "MRightB_2.bmp"}, {&F::MClkAddImg, "MLeftB_1.bmp"}},
         "MRightB_3.bmp", "MRightB_1.bmp"},
        {&F::BootImg, {{&F::BootImg, "set-4.bmp"}}, "set-3.bmp", nullptr},
        {&F::Test3DImg, {{&F::Test3DImg, "3drun-2.bmp"}}, "3drun-3.bmp", "3drun-1.bmp"},
        {&F::AdvenImg, {{&F::AdvenImg, "advan-2.bmp"}}, nullptr, nullptr},
        {&F::AboutImg, {{&F::AboutImg, "About-2.bmp"}}, "About-3.bmp", nullptr},
    };
    return table;
}

// The normal pictures every mouse move over the skin restores, in this order.
const std::vector<PictureLoad>& NormalPictures()
{
    using F = TGPUInfoForm;
    static const std::vector<PictureLoad> pictures{
        {&F::CloseImg, "Exit-1.bmp"},     {&F::TestImg, "test-1.bmp"},
        {&F::AutoImg, "auto-1.bmp"},      {&F::DefaultImg, "default-1.bmp"},
        {&F::SaveFileImg, "save-1.bmp"},  {&F::OpenFileImg, "open-1.bmp"},
        {&F::Test3DImg, "3drun-1.bmp"},   {&F::AdvenImg, "Advan-1.bmp"},
        {&F::AboutImg, "About-1.bmp"},    {&F::NvClkdelImg, "GRightB_1.bmp"},
        {&F::NvClkAddImg, "GLeftB_1.bmp"}, {&F::MClkAddImg, "MLeftB_1.bmp"},
        {&F::MClkdelImg, "MRightB_1.bmp"},
    };
    return pictures;
}

}  // namespace

void TGPUInfoForm::LoadPicture(platform::ImageControl* control, const char* fileName)
{
    try {
        control->LoadPicture(std::string(".\\Image\\") + fileName);
    } catch (const platform::PictureFileError& error) {
        // Mouse moves load pictures many times a second: each missing one is reported once per
        // run, and the control goes on without it so the window stays usable.
        if (ReportedPictures.insert(QString::fromLatin1(fileName).toLower().toStdString()).second)
            Services.Dialogs.ShowError(error.what());
    }
}

void TGPUInfoForm::ConnectButtonPictures()
{
    auto& dialogs = Services.Dialogs;
    for (const ButtonPictureRow& row : ButtonPictureTable()) {
        platform::ImageButton* button = this->*row.Button;
        const ButtonPictureRow* r = &row;
        connect(button, &platform::ImageControl::MouseMove, this,
                platform::Guarded(dialogs, [this, r](Qt::MouseButtons, QPoint) {
                    for (const PictureLoad& load : r->OnMove)
                        LoadPicture(this->*load.Button, load.File);
                }));
        if (row.OnDown != nullptr)
            connect(button, &platform::ImageControl::MouseDown, this,
                    platform::Guarded(dialogs, [this, r](Qt::MouseButton, Qt::MouseButtons, QPoint) {
                        LoadPicture(this->*r->Button, r->OnDown);
                    }));
        if (row.OnUp != nullptr)
            connect(button, &platform::ImageControl::MouseUp, this,
                    platform::Guarded(dialogs, [this, r](Qt::MouseButton, Qt::MouseButtons, QPoint) {
                        LoadPicture(this->*r->Button, r->OnUp);
                    }));
    }
}

void TGPUInfoForm::ShapeImageMouseDown(Qt::MouseButton button, QPoint clientPos)
{
    if (button == Qt::LeftButton)
        DragPoint = mapToGlobal(clientPos);
}

void TGPUInfoForm::ShapeImageMouseMove(Qt::MouseButtons buttons, QPoint clientPos)
{
    for (const PictureLoad& load : NormalPictures())
        LoadPicture(this->*load.Button, load.File);
    LoadPicture(BootImg, BootRegistered ? "set-1.bmp" : "set-2.bmp");
    if (buttons & Qt::LeftButton) {
        QPoint p = mapToGlobal(clientPos);
        move(x() + p.x() - DragPoint.x(), y() + p.y() - DragPoint.y());
        DragPoint = p;
    }
}

// ---------------------------------------------------------------------------------------------
// Start-up, showing and closing

bool TGPUInfoForm::FormCreate()
{
    // A step ended by an exception (a missing picture, say) is shown and the start-up goes on
    // with the next step, so the library is always bound before the window is shown.
    auto step = [this](const std::function<void()>& body) {
        platform::RunHandler(Services.Dialogs, body);
    };
    step([this] { ReadRunValue(); });
    if (!BindGpuLibrary())
        return false;
    step([this] { LoadPicture(ShapeImage, "back.bmp"); });
    step([this] { LoadHints(); });
    step([this] { CheckBoard(); });
    return true;
}

void TGPUInfoForm::ReadRunValue()
{
    // A desktop starts a program in its own folder, a shell in any: without a folder from the
    // Run value the program's own folder is the one every relative path means.
    std::error_code ignored;
    if (!Services.ProgramFolder.empty())
        std::filesystem::current_path(Services.ProgramFolder, ignored);
    BootRegistered = false;
    auto key = Services.Registry.OpenRunKey();
    std::optional<std::string> value = key ? key->QueryValue(RunValueName) : std::nullopt;
    if (!value)
        return;
    // The value names the advanced utility; its folder is the program folder.
    std::string folder = *value;
    if (auto cut = folder.find_last_of("/\\"); cut != std::string::npos)
        folder.erase(cut == 0 ? 1 : cut);
    std::filesystem::current_path(folder, ignored);
    BootRegistered = true;
    LoadPicture(BootImg, "set-1.bmp");
}

bool TGPUInfoForm::BindGpuLibrary()
{
    Library = GpuLibrary::Load(Services.Loader, platform::ResolveLibrary("nvgpio.dll"));
    if (!Library)
        Services.Dialogs.ShowMessage("Cannot load nvgpio.dll\n");
    else if (Library->EntryPoints().nvuClockInit(0) == 0)
        return true;
    Library.reset();
    Services.Dialogs.ShowMessage("Can not load nVIDIA Over Clock Function !");
    return false;
}

void TGPUInfoForm::LoadHints()
{
    LanguageSection = std::string(common::LanguageSection(Services.LanguageId));
    const common::IniFile ini = common::OpenSettings(std::filesystem::current_path());
    const std::vector<platform::ImageButton*> buttons{CloseImg, SaveFileImg, OpenFileImg, AutoImg,
                                                      TestImg,  DefaultImg,  BootImg};
    // One read of the file for all of them: this runs before the window is first shown.
    const std::vector<std::string> hints = ini.ReadStrings(
        LanguageSection, {"Exit", "Save", "Open", "Auto", "Test", "Reset", "Boot"}, "");
    for (std::size_t i = 0; i < buttons.size(); ++i)
        buttons[i]->SetHint(hints[i]);
}

void TGPUInfoForm::CheckBoard()
{
    const bool listed = common::IsListedBoardPresent({Services.Devices, Services.Dialogs});
    MClk3DInteger->setVisible(listed);
    MClk3DX2->setVisible(!listed);
    MemoryDoubled = !listed;
}

void TGPUInfoForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (Shown)
        return;
    Shown = true;
    if (QScreen* desktop = screen())
        move(desktop->availableGeometry().center() - rect().center());
    platform::RunHandler(Services.Dialogs, [this] { FormShow(); });
}

void TGPUInfoForm::FormShow()
{
    ReadCurrentClocks();
    ReadClocks3D();
    if (CoreClock3D != CoreClockDefault() || MemoryClock3D != MemoryClockDefault()) {
        std::uint32_t core = CoreClock3D / HzPerMHz;
        std::uint32_t memory = MemoryClock3D / HzPerMHz;
        StartClockWork(ClockWork::ShowingTest,
                       [this, core, memory](std::stop_token) { TestClocks(core, memory); });
    }
}

void TGPUInfoForm::CloseImgClick() { close(); }

void TGPUInfoForm::closeEvent(QCloseEvent* event)
{
    if (ClockWorkRunning()) {
        // Close once the library is idle again: Auto stops after its current try.
        CloseWhenIdle = true;
        Worker.request_stop();
        ShowBusy(QStringLiteral("Finishing the clock work before closing..."));
        event->ignore();
        return;
    }
    platform::RunHandler(Services.Dialogs, [this] { FormClose(); });
    event->accept();
}

void TGPUInfoForm::FormClose()
{
    // A running 3D test is left to end with the program; the programs it started keep running.
    Test3D->Close();
    if (!Library)
        return;
    Library->EntryPoints().nvuClockUnInit();
    Library.reset();
}

void TGPUInfoForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        CancelAuto();
    else
        QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Clock adjustment

const GpuClockEntryPoints& TGPUInfoForm::Gpu() const
{
    return Library ? Library->EntryPoints() : GpuLibrary::Unbound();
}

void TGPUInfoForm::ReadCurrentClocks() { Gpu().nvuClockGetCurrent(&CoreClock3D, &MemoryClock3D); }

void TGPUInfoForm::ReadClocks3D()
{
    Gpu().nvuClockGet3D(&CoreClock3D, &MemoryClock3D);
    ShowCoreMHz(ToMHz(CoreClock3D));
    ShowMemoryMHz(ToMHz(MemoryClock3D));
    if (Library && Library->Exports("nvuClockGet3DLimits"))
        Gpu().nvuClockGet3DLimits(&Clock3DLimits[0], &Clock3DLimits[1], &Clock3DLimits[2],
                                  &Clock3DLimits[3], &Clock3DLimits[4], &Clock3DLimits[5]);
}

namespace {
// One MHz step of a display, then the bound corrects the result.
std::int32_t Step(std::int32_t shown, int delta, std::uint32_t boundHz, bool boundIsUpper)
{
    std::int64_t value = std::int64_t{shown} + delta;
    std::int64_t bound = boundHz / HzPerMHz;
    if (boundIsUpper ? value > bound : value < bound)
        value = bound;
    return static_cast<std::int32_t>(value);
}
}  // namespace

void TGPUInfoForm::NvClkAddImgClick()
{
    if (!RefuseWhileBusy())
        ShowCoreMHz(Step(NvClk3DInteger->Value(), +1, CoreClockMax(), true));
}

void TGPUInfoForm::NvClkdelImgClick()
{
    if (!RefuseWhileBusy())
        ShowCoreMHz(Step(NvClk3DInteger->Value(), -1, CoreClockDefault(), false));
}

void TGPUInfoForm::MClkAddImgClick()
{
    if (!RefuseWhileBusy())
        ShowMemoryMHz(Step(MClk3DInteger->Value(), +1, MemoryClockMax(), true));
}

void TGPUInfoForm::MClkdelImgClick()
{
    if (!RefuseWhileBusy())
        ShowMemoryMHz(Step(MClk3DInteger->Value(), -1, MemoryClockDefault(), false));
}

void TGPUInfoForm::MClk3DIntegerValueChange()
{
    MClk3DX2->SetValue(static_cast<std::int32_t>(2 * std::int64_t{MClk3DInteger->Value()}));
}

void TGPUInfoForm::ShowCoreMHz(std::int32_t value)
{
    CoreDisplay = value;
    PostToUi([this, value] { NvClk3DInteger->SetValue(value); });
}

void TGPUInfoForm::ShowMemoryMHz(std::int32_t value)
{
    MemoryDisplay = value;
    PostToUi([this, value] { MClk3DInteger->SetValue(value); });
}

// Runs `action` on the user-interface thread: at once when called there, else queued.
void TGPUInfoForm::PostToUi(std::function<void()> action)
{
    auto guarded = [this, action = std::move(action)] {
        platform::RunHandler(Services.Dialogs, action);
    };
    if (QThread::currentThread() == thread())
        guarded();
    else
        QMetaObject::invokeMethod(this, guarded, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// Clock work off the user-interface thread: the library calls, their order and the messages are
// those of the clock operations; the window stays responsive, shows what is being tried and
// refuses other clock work meanwhile.

bool TGPUInfoForm::StartClockWork(ClockWork kind, std::function<void(std::stop_token)> work)
{
    if (RefuseWhileBusy())
        return false;
    RunningWork = kind;
    ShowBusy(kind == ClockWork::Default ? QStringLiteral("Setting the default clocks...")
                                        : QStringLiteral("Testing..."));
    setCursor(Qt::BusyCursor);
    Worker = std::jthread([this, work = std::move(work)](std::stop_token stop) {
        platform::RunHandler(Services.Dialogs, [&] { work(stop); });
        QMetaObject::invokeMethod(this, [this] { FinishClockWork(); }, Qt::QueuedConnection);
    });
    return true;
}

void TGPUInfoForm::FinishClockWork()
{
    if (Worker.joinable())
        Worker.join();
    BusyLabel->hide();
    unsetCursor();
    emit ClockWorkFinished();
    if (std::exchange(HandOverWhenIdle, false))
        HandOver();
    else if (CloseWhenIdle)
        close();
}

bool TGPUInfoForm::RefuseWhileBusy()
{
    if (!ClockWorkRunning())
        return false;
    QApplication::beep();
    return true;
}

void TGPUInfoForm::WaitForClockWork()
{
    while (ClockWorkRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TGPUInfoForm::CancelAuto()
{
    if (ClockWorkRunning() && RunningWork == ClockWork::Auto)
        Worker.request_stop();
}

void TGPUInfoForm::ShowBusy(const QString& text)
{
    BusyLabel->setText(text);
    BusyLabel->show();
    BusyLabel->raise();
}

void TGPUInfoForm::ShowTrying(std::uint32_t coreMHz, std::uint32_t memoryMHz)
{
    std::uint64_t memoryShown = MemoryDoubled ? 2ull * memoryMHz : memoryMHz;
    QString text = QStringLiteral("%1 %2 / %3 MHz")
                       .arg(RunningWork == ClockWork::Auto ? "Auto: trying" : "Testing")
                       .arg(coreMHz)
                       .arg(memoryShown);
    if (RunningWork == ClockWork::Auto) {
        text += QStringLiteral("\nEsc or Auto stops");
        // The displays follow the search, so they never disagree with the text.
        ShowCoreMHz(static_cast<std::int32_t>(coreMHz));
        ShowMemoryMHz(static_cast<std::int32_t>(memoryMHz));
    }
    PostToUi([this, text] { ShowBusy(text); });
}

// ---------------------------------------------------------------------------------------------
// Test, Auto and Default

bool TGPUInfoForm::TestClocks(std::uint32_t coreMHz, std::uint32_t memoryMHz)
{
    // A clock that does not fit in 32 bits in Hz would wrap around: no such pair is tried.
    if (coreMHz > MaxClockMHz || memoryMHz > MaxClockMHz)
        return false;
    CoreClock3D = coreMHz * HzPerMHz;
    MemoryClock3D = memoryMHz * HzPerMHz;
    ShowTrying(coreMHz, memoryMHz);
    const gravik::ClockTrial trial = gravik::TryClockPair(Gpu(), Services.Clock, coreMHz, memoryMHz);
    if (trial.SavedCore != 0 || trial.SavedMemory != 0) {
        SavedCoreClock3D = trial.SavedCore;
        SavedMemoryClock3D = trial.SavedMemory;
    }
    monitor::RecordEvent(monitor::kEventTest, std::to_string(coreMHz) + "/" + std::to_string(memoryMHz) +
                                                  " MHz " + (trial.Passed ? "passed" : "failed"));
    if (!trial.Passed)
        return false;
    if (coreMHz < CoreClockDefault() / HzPerMHz)
        ShowCoreMHz(ToMHz(CoreClockDefault()));
    if (memoryMHz < MemoryClockDefault() / HzPerMHz)
        ShowMemoryMHz(ToMHz(MemoryClockDefault()));
    return true;
}

void TGPUInfoForm::TestImgClick()
{
    StartClockWork(ClockWork::Test, [this](std::stop_token) { RunTest(); });
}

void TGPUInfoForm::RunTest()
{
    auto core = static_cast<std::uint32_t>(CoreShown());
    auto memory = static_cast<std::uint32_t>(MemoryShown());
    if (!TestClocks(core, memory)) {
        Services.Dialogs.ShowMessage("TEST Error !");
        RunDefault();
        return;
    }
    const GpuClockEntryPoints& gpu = Gpu();
    if (gpu.nvuClockGet3D(&SavedCoreClock3D, &SavedMemoryClock3D) != 0)
        Services.Dialogs.ShowMessage("Get 3D Clock failed");
    if (gpu.nvuClockSet3D(CoreClock3D, MemoryClock3D, 3) != 0)
        Services.Dialogs.ShowMessage("nvuClockSet3D failed");
    ReadCurrentClocks();
    ReadClocks3D();
    Services.Dialogs.ShowMessage("TEST Pass and Set VGA Clock !");
}

void TGPUInfoForm::AutoImgClick()
{
    if (ClockWorkRunning() && RunningWork == ClockWork::Auto) {
        CancelAuto();
        return;
    }
    StartClockWork(ClockWork::Auto, [this](std::stop_token stop) { RunAuto(stop); });
}

void TGPUInfoForm::RunAuto(std::stop_token stop)
{
    auto core = static_cast<std::uint32_t>(CoreShown());
    auto memory = static_cast<std::uint32_t>(MemoryShown());
    if (AutoPhase(core, memory, 10, true, stop)) {
        core -= 10;
        memory -= 10;
        if (AutoPhase(core, memory, 5, false, stop)) {
            core -= 5;
            memory -= 5;
            AutoPhase(core, memory, 1, false, stop);
        }
    }
    ReadCurrentClocks();
    ReadClocks3D();
    PostToUi([this] {
        LoadPicture(AutoImg, "Auto-1.bmp");
        // A release of the button came while the search ran; in the form library's order it
        // comes after the search, so its picture is the one left showing.
        if (std::exchange(AutoReleasedWhileRunning, false))
            LoadPicture(AutoImg, "auto-3.bmp");
    });
}

// One phase of the search: raises both clocks by `step` while the pair passes and is applied.
// False when the search was cancelled.
bool TGPUInfoForm::AutoPhase(std::uint32_t& core, std::uint32_t& memory, std::uint32_t step,
                             bool moveDisplay, std::stop_token stop)
{
    const GpuClockEntryPoints& gpu = Gpu();
    while (!stop.stop_requested()) {
        if (!TestClocks(core, memory))
            return true;
        if (gpu.nvuClockGet3D(&SavedCoreClock3D, &SavedMemoryClock3D) != 0)
            return true;
        if (gpu.nvuClockSet3D(CoreClock3D, MemoryClock3D, 3) != 0)
            return true;
        core += step;
        memory += step;
        if (moveDisplay)
            ShowCoreMHz(CoreShown() + 10);
    }
    return false;
}

void TGPUInfoForm::DefaultImgClick()
{
    StartClockWork(ClockWork::Default, [this](std::stop_token) { RunDefault(); });
}

void TGPUInfoForm::RunDefault()
{
    if (Gpu().nvuClockSet3D(CoreClockDefault(), MemoryClockDefault(), 3) != 0)
        Services.Dialogs.ShowMessage("Set 3D Clock failed ");
    ReadCurrentClocks();
    ReadClocks3D();
}

// ---------------------------------------------------------------------------------------------
// Profiles

// The program folder while it can take a profile; an installed, read-only one cannot, and the
// dialogs then start where the user saved or opened one last (kept in the per-user settings).
std::string TGPUInfoForm::ProfileFolder() const
{
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (error || platform::FolderWritable(here))
        return ".";
    const common::IniFile ini = common::OpenSettings(here);
    return gravik::ProfileStartFolder(ini.ReadString(ProfileSection, ProfileFolderKey, ""),
                                      platform::HomeFolder(platform::ProcessEnvironment()));
}

void TGPUInfoForm::RememberProfileFolder(const std::filesystem::path& file)
{
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (error || platform::FolderWritable(here))
        return;  // the dialogs start in the program folder anyway
    common::IniFile ini = common::OpenSettings(here);
    ini.WriteString(ProfileSection, ProfileFolderKey, file.parent_path().string());
}

void TGPUInfoForm::SaveFileImgClick()
{
    // The displays may show a pair the clock work has not finished with.
    if (RefuseWhileBusy())
        return;
    const auto chosen = gravik::SaveProfile(
        Services.Dialogs, {NvClk3DInteger->Value(), MClk3DInteger->Value()}, ProfileFolder());
    if (chosen)
        RememberProfileFolder(*chosen);
}

void TGPUInfoForm::OpenFileImgClick()
{
    if (RefuseWhileBusy())
        return;
    std::optional<std::filesystem::path> chosen;
    std::optional<gravik::ClockProfile> profile =
        gravik::OpenProfile(Services.Dialogs, ProfileFolder(), &chosen);
    if (chosen)
        RememberProfileFolder(*chosen);
    if (!profile)
        return;
    ShowCoreMHz(profile->CoreClock);
    ShowMemoryMHz(profile->MemoryClock);
    TestImgClick();
}

// ---------------------------------------------------------------------------------------------
// Start-up registration, 3D tests, hand-over, about box and web page

void TGPUInfoForm::Test3DImgClick() { Test3D->StartTest3D(); }

void TGPUInfoForm::BootImgClick()
{
    // The flag and the picture change first and stay changed whatever follows.
    BootRegistered = !BootRegistered;
    LoadPicture(BootImg, BootRegistered ? "set-1.bmp" : "set-2.bmp");
    std::string path = (std::filesystem::current_path() / "Volbrin").string();
    auto key = Services.Registry.CreateRunKey();
    if (!key) {
        Services.Dialogs.ShowMessage("Create the registry Key ! error !");
        return;
    }
    if (BootRegistered)
        key->SetValue(RunValueName, path);
    else
        key->DeleteValue(RunValueName);
}

void TGPUInfoForm::AdvenImgClick()
{
    if (ClockWorkRunning()) {
        // One program drives the board at a time: stop the clock work as Esc does and hand over
        // once its current try has ended.
        HandOverWhenIdle = true;
        Worker.request_stop();
        ShowBusy(QStringLiteral("Finishing the clock work, then Advanced starts..."));
        return;
    }
    HandOver();
}

void TGPUInfoForm::HandOver()
{
    Services.Processes.StartProgram(".\\Volbrin.EXE");
    close();
}

void TGPUInfoForm::ShowBoardName(const std::string& boardName)
{
    for (QWidget* readout : {static_cast<QWidget*>(NvClk3DInteger), static_cast<QWidget*>(MClk3DInteger),
                             static_cast<QWidget*>(MClk3DX2)})
        readout->setToolTip(QString::fromStdString(boardName));
}

void TGPUInfoForm::ShowSimulatedBoard()
{
    setWindowTitle(QStringLiteral("Gravik - Simulated board"));
    auto* caption = new QLabel(QStringLiteral("SIMULATED BOARD"), this);
    caption->setObjectName("SimulatedCaption");
    caption->setAlignment(Qt::AlignCenter);
    caption->setGeometry(SimulatedCaptionRect);
    caption->setToolTip(QStringLiteral("No graphics card is read or changed: the board library drives its simulated board."));
    caption->setStyleSheet(QStringLiteral("QLabel { color: #ffb000; font: bold 8pt 'DejaVu Sans'; background: transparent; }"));
    caption->show();
}

void TGPUInfoForm::AboutImgClick()
{
    if (AboutBox == nullptr && AboutBoxMaker) {
        MadeAboutBox = AboutBoxMaker();
        AboutBox = MadeAboutBox.get();
    }
    if (AboutBox != nullptr)
        AboutBox->ShowAbout();
}

void TGPUInfoForm::WebImgClick()
{
    Services.Processes.OpenUrl("http://www.kelvorn.example/vga/index.php");
}

