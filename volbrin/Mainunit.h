// The advanced utility's main window: a skin with the 3D clocks and the supply voltages, three
// animated discs and five image buttons (OK, Close, Hide, DEM, DTM). It owns the two panels'
// behaviour, the notification-area icon, the hook library and the hand-over to the clock utility.
// Board work never runs on the user-interface thread: handlers start it on the operation thread
// (one at a time) and the windows follow the panel model.
#pragma once

#include "Boardstate.h"
#include "Modeoperations.h"
#include "Panelmodel.h"
#include "common/settings/IniFile.h"

#include <QPoint>
#include <QTimer>
#include <QRect>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QMenu;
class TShapeForm;
class TControlForm;
class TDTMForm;
namespace platform {
class DeviceList;
class Dialogs;
class ImageButton;
class ImageControl;
class Module;
class ModuleLoader;
class Processes;
class Registry;
class TiAnalogDisplay;
class TrayIcon;
}  // namespace platform

struct VolbrinServices {
    platform::ModuleLoader& Loader;
    platform::Dialogs& Dialogs;
    platform::Clock& Clock;
    platform::Registry& Registry;
    platform::DeviceList& Devices;
    platform::Processes& Processes;
    std::uint16_t LanguageId;
    std::ostream& Debugger;
    BoardState& Board;
    common::IniFileOptions Settings = {};
    // Whether a compositor draws window opacity; without one the inactive panel is dimmed.
    // Asked once, when the panels are first drawn; empty: one does.
    std::function<bool()> Compositing;
    // Whether the desktop has a notification area (the tray icon is used only then).
    std::function<bool()> TrayAvailable;
    // The folder of the program's own files; empty: the running executable's folder.
    std::filesystem::path ProgramFolder = {};
    // Present while a run has not closed in order, whatever becomes of the settings file;
    // empty: none kept.
    std::filesystem::path RunningMarker = {};
    // Returns once the display server has handled what the program sent (a frame just flushed
    // is on the display); empty: a round trip on the program's own X connection.
    std::function<void()> WaitForDisplay = {};
};

// Where the disc of animation step k is placed, in client pixels.
struct DiscPlace {
    int Left;
    int Top;
};
DiscPlace DiscPosition(int32_t k);
// A disc picture: blue-to-white rings on a transparent ground.
QImage DiscPicture();

class TVoltageForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int ClientWidth = 398;
    static constexpr int ClientHeight = 376;
    // How long the showing's board work waits at most for a first paint that does not come.
    static constexpr std::chrono::milliseconds FirstPaintWaitLimit{250};

    explicit TVoltageForm(VolbrinServices& services, QWidget* parent = nullptr);
    ~TVoltageForm() override;

    // Panels given here are the ones used (tests). Without them the window builds its own once
    // its first paint is out, so they never hold up the start, or at once when needed earlier.
    void SetPanels(TControlForm* modePanel, TDTMForm* dtmPanel);
    void EnsurePanels();

    // Start-up and showing.
    void EnsureTrueColorDisplay();
    void FormCreate();
    void FormShow();
    void FormClose();
    // The orderly close now, even when the event loop is ending: board work is stopped and
    // awaited first.
    void CloseInOrder();

    // Handlers.
    void TimerTimer();
    void ShapeForm1MouseDown(Qt::MouseButton button, QPoint clientPos);
    void ShapeForm1MouseMove(Qt::MouseButtons buttons, QPoint clientPos);
    void OKImgClick();
    void CloseImgClick();
    void HideImgClick();
    void DEMImgClick();
    void DTMImgClick();
    // The release of the left button over the notification-area icon.
    void TrayIconClick();
    // The icon's right-button menu: "Monitor", "Show", "Quit".
    QMenu* TrayMenu() const { return TrayContextMenu; }
    // The board in use in the notification area's tool tip; a simulated board also in the title
    // and a caption under the readouts, where no control of the skin sits.
    void ShowBoard(const std::string& boardName, bool simulated);
    QString TrayToolTip() const { return TrayTipText; }
    static constexpr QRect SimulatedCaptionRect{130, 330, 140, 13};

    void AddTrayIcon();
    void RemoveTrayIcon();
    void LoadHints();

    // Board work: `work` runs on the operation thread; refused with a beep (false) while other
    // board work runs. `done` (optional) runs on the user-interface thread afterwards.
    bool RunBoardWork(std::string busyText, std::function<void(std::stop_token)> work,
                      std::function<void()> done = {});
    bool BoardWorkRunning() const { return OperationThread.joinable(); }
    // Asks a running search to stop after its current try.
    void CancelBoardWork();
    // Processes events until the board work has ended (tests and close).
    void WaitForBoardWork();
    // Processes events until the panels' animation has ended (tests).
    void WaitForPanels();
    // How long board work runs before the busy cursor and text show (tests shorten it).
    void SetBusyDelay(std::chrono::milliseconds delay) { BusyDelay.setInterval(delay); }
    bool PanelsAnimating() const { return AnimationTimer.isActive(); }

    // Makes the windows show what the model holds (user-interface thread).
    void SyncFromModel();

    TModeOperations& Operations() { return Ops; }
    TPanelModel& Model() { return PanelModel; }
    TControlForm* ModePanel() const { return ControlForm; }
    TDTMForm* DTMPanel() const { return DTMForm; }

    int32_t AnimationStep = 90;
    QPoint DragPoint;
    std::string LanguageSection;
    int TrayAdds = 0;         // AddTrayIcon calls, for tests
    bool MinimisedInsteadOfTray = false;

    // Controls.
    QTimer* Timer;
    platform::ImageControl* CircleBlueImg;
    platform::ImageControl* CircleYellowImg;
    platform::ImageControl* CircleRedImg;
    platform::TiAnalogDisplay* iAnalogGPUVoltage;
    platform::TiAnalogDisplay* iAnalogMEMVoltage;
    platform::ImageControl* Image2;
    platform::ImageControl* Image3;
    platform::ImageButton* DEMImg;
    QLabel* GPUClkLab;
    QLabel* MEMClkLab;
    platform::ImageButton* DTMImg;
    platform::ImageButton* CloseImg;
    QLabel* Label1;
    QLabel* Label2;
    platform::ImageControl* GPUVoltageImg;
    platform::ImageControl* MEMVoltageImg;
    platform::ImageButton* OKImg;
    platform::ImageButton* HideImg;
    TShapeForm* ShapeForm1;
    platform::ImageControl* Image1;
    QLabel* MEM2ClkLab;
    QLabel* BusyLabel;

signals:
    // The window has closed for good (FormClose has run).
    void Closed();
    // "Monitor" in the tray icon's menu.
    void MonitorRequested();
    // The first paint has gone out to the display; what it does not show follows.
    void FirstPaintOut();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CreateControls();
    void CreatePictures();
    void CreateTexts();
    void ConnectHandlers();
    void ConnectButtonPictures();
    void LoadPicture(platform::ImageControl* control, const char* fileName);
    void ShowBusyText(const std::string& text);
    void ReadRunValue();
    void CheckBoard();
    void WaitForFirstPaint(std::stop_token stop);
    void ShowingSequence(std::stop_token stop);
    void ApplyStoredSettings(bool markerFound, std::stop_token stop);
    void RetryStoredSettings();
    void ApplyStartupMode(const std::string& active, const std::string& activeMode,
                          std::stop_token stop);
    void SetHook();
    void RemoveHook();
    void HandOver();
    void AfterFirstPaint();
    void OpenPanels(bool dem);
    void AnimationStepTimer();
    void FinishOpenPanels();
    void SetActivePanel(bool modePanelActive, int modeAlpha, int dtmAlpha);
    void ReapplyLitMode(std::stop_token stop);
    void ShowPanels();
    void HidePanels();
    void PostSync();
    void FinishBoardWork();
    bool RefuseWhileBusy();
    common::IniFile Settings() const;
    bool Compositing();

    VolbrinServices& Services;
    TPanelModel PanelModel;
    // Requested at the close, so no wait for the I2C bus holds it up.
    std::stop_source BusWaits;
    HardwareServices Hardware;
    TModeOperations Ops;
    TControlForm* ControlForm = nullptr;
    TDTMForm* DTMForm = nullptr;
    std::unique_ptr<TControlForm> OwnModePanel;
    std::unique_ptr<TDTMForm> OwnDTMPanel;
    bool FirstPaintQueued = false;
    // Requested once the first paint is out (used as a one-time event that a wait can combine
    // with a stop request).
    std::stop_source FirstPaintPassed;
    std::optional<bool> CompositingSeen;
    bool HintsLoaded = false;
    platform::TrayIcon* Tray;
    QString TrayTipText;
    QMenu* TrayContextMenu;
    std::vector<std::unique_ptr<platform::Module>> HookLibraries;
    std::unique_ptr<platform::Module> HookLibrary;

    std::jthread OperationThread;
    std::function<void()> WorkDone;
    std::atomic<bool> SyncPending{false};
    bool CloseWhenIdle = false;
    bool Closing = false;
    // Close and OK: the clock utility starts when the close has ended the board work.
    bool HandOverOnClose = false;
    bool FirstShow = true;
    bool TrayMessageShown = false;

    // How often an unreadable settings file is tried again.
    static constexpr int SettingsRetryInterval = 500;
    QTimer SettingsRetry;
    std::atomic<bool> SettingsPending{false};
    std::atomic<bool> PendingUncleanExit{false};

    QTimer AnimationTimer;
    // Board work that ends quickly shows neither the busy cursor nor its text in the skin: no
    // flicker, and the reading of the board at every start keeps them out of the first paint.
    static constexpr int BusyDelayMs = 150;
    QTimer BusyDelay;
    int AnimationAlpha = 150;
    bool AnimatingDem = true;
};
