// The clock utility's main window: a skin with two clock displays and image buttons. It reads the
// graphics processor's 3D clocks, lets the user adjust, test, search, save and reset them, and
// starts the 3D tests and the advanced utility.
#pragma once

#include "common/gpu/GpuLibrary.h"
#include "platform/os/Clock.h"

#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <filesystem>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <set>
#include <string>
#include <thread>

class QLabel;
class TShapeForm;
namespace gravik {
class TAboutBox;
class Test3DStarter;
}  // namespace gravik
namespace platform {
class DesktopWindows;
class DeviceList;
class Dialogs;
class ImageButton;
class ImageControl;
class ModuleLoader;
class Processes;
class Registry;
class TiSevenSegmentInteger;
}  // namespace platform

// What the window needs from the system around it; tests pass doubles.
struct GravikServices {
    platform::ModuleLoader& Loader;
    platform::Dialogs& Dialogs;
    platform::Clock& Clock;
    platform::Registry& Registry;
    platform::DeviceList& Devices;
    platform::Processes& Processes;
    platform::DesktopWindows& Windows;
    std::uint16_t LanguageId;
    // The folder of the running program, current unless the Run value names another; empty
    // keeps the current directory (tests run in their own folder).
    std::filesystem::path ProgramFolder = {};
};

class TGPUInfoForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int ClientWidth = 699;
    static constexpr int ClientHeight = 468;

    explicit TGPUInfoForm(GravikServices& services, QWidget* parent = nullptr);
    ~TGPUInfoForm() override;

    // Start-up. False when the GPU library cannot be used: the program then ends with exit
    // code 1 without showing the window.
    bool FormCreate();
    void FormShow();
    void FormClose();

    // Clock adjustment.
    void ReadCurrentClocks();
    void ReadClocks3D();
    void NvClkAddImgClick();
    void NvClkdelImgClick();
    void MClkAddImgClick();
    void MClkdelImgClick();
    void MClk3DIntegerValueChange();

    // Test, Auto and Default. They run off the user-interface thread (see StartClockWork).
    bool TestClocks(std::uint32_t coreMHz, std::uint32_t memoryMHz);
    void TestImgClick();
    void AutoImgClick();
    void DefaultImgClick();

    // Profiles.
    void SaveFileImgClick();
    void OpenFileImgClick();

    // Start-up registration, 3D tests, hand-over, about box, web page.
    void BootImgClick();
    void Test3DImgClick();
    void AdvenImgClick();
    void AboutImgClick();
    // The board the GPU library drives, as a tooltip on the clock readouts.
    void ShowBoardName(const std::string& boardName);
    // A simulated board says so without hovering: in the title and in a caption under the hub,
    // where no control of the skin sits.
    void ShowSimulatedBoard();
    static constexpr QRect SimulatedCaptionRect{342, 322, 120, 14};
    void WebImgClick();
    void CloseImgClick();

    // Mouse handlers of the skin.
    void ShapeImageMouseDown(Qt::MouseButton button, QPoint clientPos);
    void ShapeImageMouseMove(Qt::MouseButtons buttons, QPoint clientPos);

    // Clock work (Test, Auto, Default, the showing's test) in progress on the worker thread.
    bool ClockWorkRunning() const { return Worker.joinable(); }
    // Processes events until the clock work has ended (tests and close).
    void WaitForClockWork();
    // Asks a running Auto search to stop after its current try.
    void CancelAuto();

    void SetAboutBox(gravik::TAboutBox* aboutBox) { AboutBox = aboutBox; }
    // Makes the about box at the first About click: building it sets up fonts, which the window's
    // first paint does not need.
    void SetAboutBoxMaker(std::function<std::unique_ptr<gravik::TAboutBox>()> maker)
    {
        AboutBoxMaker = std::move(maker);
    }
    // The 3D test (Test3DImg); its TestThread is the last sequence started.
    gravik::Test3DStarter& Test3DRunner() const { return *Test3D; }

    // Fields of the clock picture, in Hz.
    std::uint32_t CoreClock3D = 0;
    std::uint32_t MemoryClock3D = 0;
    std::uint32_t SavedCoreClock3D = 0;
    std::uint32_t SavedMemoryClock3D = 0;
    std::array<std::uint32_t, 6> Clock3DLimits{};
    std::uint32_t CoreClockDefault() const { return Clock3DLimits[0]; }
    std::uint32_t CoreClockMax() const { return Clock3DLimits[2]; }
    std::uint32_t MemoryClockDefault() const { return Clock3DLimits[3]; }
    std::uint32_t MemoryClockMax() const { return Clock3DLimits[5]; }

    std::string LanguageSection;
    QPoint DragPoint;
    bool BootRegistered = false;

    // Controls.
    TShapeForm* ShapeImage;
    platform::TiSevenSegmentInteger* NvClk3DInteger;
    platform::TiSevenSegmentInteger* MClk3DInteger;
    platform::TiSevenSegmentInteger* MClk3DX2;
    platform::ImageButton* CloseImg;
    platform::ImageButton* AutoImg;
    platform::ImageButton* TestImg;
    platform::ImageButton* DefaultImg;
    platform::ImageButton* NvClkAddImg;
    platform::ImageButton* NvClkdelImg;
    platform::ImageButton* MClkAddImg;
    platform::ImageButton* MClkdelImg;
    platform::ImageButton* SaveFileImg;
    platform::ImageButton* OpenFileImg;
    platform::ImageButton* BootImg;
    platform::ImageButton* Test3DImg;
    platform::ImageButton* AdvenImg;
    platform::ImageButton* AboutImg;
    platform::ImageControl* WebImg;
    // The per-user setting that remembers where profiles were saved or opened last.
    static constexpr const char* ProfileSection = "Gravik";
    static constexpr const char* ProfileFolderKey = "ProfileFolder";
    // Shows what the clock work is doing while it runs.
    QLabel* BusyLabel;
    static constexpr QRect BusyLabelPlace{236, 222, 214, 48};

signals:
    // Emitted on the user-interface thread when clock work has ended.
    void ClockWorkFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class ClockWork { Test, Auto, Default, ShowingTest };

    void CreateControls();
    void ConnectHandlers();
    void ConnectButtonPictures();
    void LoadPicture(platform::ImageControl* control, const char* fileName);
    void ReadRunValue();
    bool BindGpuLibrary();
    void LoadHints();
    std::string ProfileFolder() const;
    void RememberProfileFolder(const std::filesystem::path& file);
    void CheckBoard();

    const GpuClockEntryPoints& Gpu() const;
    // Runs `work` on the worker thread; refused (false) while other clock work runs.
    bool StartClockWork(ClockWork kind, std::function<void(std::stop_token)> work);
    void FinishClockWork();
    bool RefuseWhileBusy();

    void RunTest();
    void RunAuto(std::stop_token stop);
    bool AutoPhase(std::uint32_t& core, std::uint32_t& memory, std::uint32_t step,
                   bool moveDisplay, std::stop_token stop);
    void RunDefault();

    // Display values, safe to use from the worker: the widgets are updated on the UI thread.
    std::int32_t CoreShown() const { return CoreDisplay.load(); }
    std::int32_t MemoryShown() const { return MemoryDisplay.load(); }
    void ShowCoreMHz(std::int32_t value);
    void ShowMemoryMHz(std::int32_t value);
    void ShowTrying(std::uint32_t coreMHz, std::uint32_t memoryMHz);
    void ShowBusy(const QString& text);
    // Starts the advanced utility and closes; after the clock work when Advanced came during it.
    void HandOver();
    void PostToUi(std::function<void()> action);

    GravikServices& Services;
    std::unique_ptr<gravik::Test3DStarter> Test3D;
    std::unique_ptr<GpuLibrary> Library;
    gravik::TAboutBox* AboutBox = nullptr;
    std::function<std::unique_ptr<gravik::TAboutBox>()> AboutBoxMaker;
    std::unique_ptr<gravik::TAboutBox> MadeAboutBox;
    bool Shown = false;

    std::atomic<std::int32_t> CoreDisplay{0};
    std::atomic<std::int32_t> MemoryDisplay{0};
    std::jthread Worker;
    ClockWork RunningWork = ClockWork::Test;
    bool CloseWhenIdle = false;
    bool HandOverWhenIdle = false;
    std::set<std::string> ReportedPictures;  // missing pictures already reported, lower case
    bool AutoReleasedWhileRunning = false;
    bool MemoryDoubled = false;  // set once by the board check, before any clock work
};
