// The renderer's framework: the window with its menu and keys, the Direct3D object and device,
// the main loop that renders whenever nothing else is waiting, pause and single step on the
// application clock, the windowed/fullscreen switch, device resets on resize, lost-device
// recovery, the two statistics lines and the error messages. A scene derives from it and
// overrides the hooks.
//
// Fullscreen is a borderless window covering the screen at the desktop's mode (the X server's
// mode is never switched, so nothing needs restoring after a crash); the menu is hidden there.
#pragma once

#include "fur/AppTimer.h"
#include "fur/DeviceEnumerator.h"
#include "platform/forms/Dialogs.h"

#include <QRect>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QWidget;

namespace fur {

inline constexpr HRESULT RENDER_E_NO_DIRECT3D = MakeResult(0x82000001u);
inline constexpr HRESULT RENDER_E_NO_DEVICES = MakeResult(0x82000003u);
inline constexpr HRESULT RENDER_E_REFCOUNT = MakeResult(0x8200000Au);
inline constexpr HRESULT RENDER_E_MEDIA = MakeResult(0x8200000Bu);
inline constexpr HRESULT RENDER_E_RESET = MakeResult(0x8200000Cu);
inline constexpr HRESULT RENDER_E_NULL_REFERENCE = MakeResult(0x8200000Du);

// Menu commands.
inline constexpr UINT IDM_CHANGEDEVICE = 40002;
inline constexpr UINT IDM_TOGGLEFULLSCREEN = 40003;
inline constexpr UINT IDM_TOGGLESTART = 40004;
inline constexpr UINT IDM_SINGLESTEP = 40005;
inline constexpr UINT IDM_EXIT = 40006;
inline constexpr UINT IDM_BASE = 146;
inline constexpr UINT IDM_SHELLS = 147;
inline constexpr UINT IDM_FINS = 148;

enum class ErrorKind { Fatal, ReferenceSwitch, Warning };

// The message shown for a code, before the kind's ending is added.
std::string ErrorMessage(HRESULT code);
// The accelerator table: the command a key press stands for.
std::optional<UINT> AcceleratorCommand(int key, bool alt);
// "fps=… median_ms=… p99_ms=… frames=…" for frame times in milliseconds over `seconds`.
std::string BenchmarkLine(std::vector<double> frameMilliseconds, double seconds);

struct RenderServices {
    platform::Dialogs& Dialogs;
    std::function<double(TimerCommand)> Timer;
    std::function<Direct3D*()> CreateDirect3D;
};

class RenderWindow;

class RenderApp {
public:
    explicit RenderApp(RenderServices services);
    // A scene's destructor calls OnClose first, so its own hooks release what it made.
    virtual ~RenderApp();
    RenderApp(const RenderApp&) = delete;
    RenderApp& operator=(const RenderApp&) = delete;

    HRESULT Create();
    // Until the window closes; the close's exit code (0).
    int Run();
    void Pause(bool pause);

    // Renders with the animation running for `seconds`, then closes the window and prints the
    // frame-time figures to `out`. Nobody is there to answer a message box: every report goes to
    // `err` as one line instead.
    void SetBenchmark(double seconds, std::ostream& out, std::ostream& err);
    // A fatal error was reported: the program must end with a failure.
    bool FatalError() const { return FatalErrorReported; }
    // How long the size must rest before a drag counts as ended (a window manager tells no
    // drag's end to an X client).
    void SetSizeMoveSettle(int milliseconds);

    // What the window's events and menu lead to (public so tests can drive them directly).
    virtual void OnCommand(UINT id);
    void OnClose();
    void OnPaint();
    void OnSizeChanged();     // every resize: a drag starts, or goes on
    void OnSizeMoveEnded();   // the drag is over (no resize for a moment)
    void OnMinimized(bool minimized);
    void OnWindowMoved();  // the window manager or the user moved the window
    void OnMenuLoop(bool entered);
    HRESULT RenderFrame();

    bool IsActive() const { return Active; }
    bool IsWindowed() const { return Windowed; }
    bool IsFrameMoving() const { return FrameMoving; }
    bool DeviceIsLost() const { return DeviceLost; }
    bool WindowClosed() const { return Closed; }
    QWidget* MainWindow() const;
    QWindow* RenderSurface() const;
    QAction* MenuAction(UINT id) const;
    const std::string& Title() const { return WindowTitle; }
    const char* FrameStatsText() const { return FrameStats; }
    const char* DeviceStatsText() const { return DeviceStats; }
    Device* CurrentDevice() const { return Dev; }
    const DeviceSettings& CurrentSettings() const { return Settings; }
    HRESULT ReportError(HRESULT code, ErrorKind kind);
    // A message box, or one line on the benchmark's error stream.
    void ShowReport(const std::string& text, platform::MessageIcon icon);

protected:
    virtual HRESULT AcceptDevice(const Caps& caps, DWORD behaviorFlags, Format adapterFormat,
                                 Format backBufferFormat);
    virtual HRESULT InitScene() { return S_OK; }
    virtual HRESULT CreateDeviceResources() { return S_OK; }
    virtual HRESULT RestoreDeviceResources() { return S_OK; }
    virtual HRESULT Animate() { return S_OK; }
    virtual HRESULT RenderScene() { return S_OK; }
    virtual HRESULT ReleaseVideoResources() { return S_OK; }
    virtual HRESULT DestroyDeviceResources() { return S_OK; }
    virtual HRESULT ShutdownScene() { return S_OK; }

    void SetMenuCheck(UINT id, bool checked);
    void UpdateFrameStats();
    HRESULT ToggleFullscreen();
    HRESULT ChooseDeviceInteractively();

    RenderServices Services;
    DeviceEnumerator Enumerator;
    DeviceSettings Settings;
    PresentParameters PresentParams;
    Direct3D* D3D = nullptr;
    Device* Dev = nullptr;
    Caps DeviceCaps;
    SurfaceDesc BackBufferDesc;
    DWORD CreateFlags = 0;
    float Time = 0.0f;
    float ElapsedTime = 0.0f;
    float Fps = 0.0f;
    char DeviceStats[90] = {};
    char FrameStats[90] = {};
    std::string WindowTitle = "D3D9 Application";
    UINT CreationWidth = 400;
    UINT CreationHeight = 300;

private:
    HRESULT ChooseInitialSettings();
    HRESULT StartDevice();
    void FillPresentParameters();
    HRESULT ResetDevice();
    void ReadBackBufferDesc();
    HRESULT FailSwitch(HRESULT hr);
    void StopDevice();
    void ApplyWindowStyle();
    void OnPossibleResize();
    void BuildDeviceStats(DeviceType type, DWORD flags, const AdapterIdentifier& identifier);
    void CloseWindow();
    void RecordBenchmarkFrame();
    void RestoreWindowedRect();

    std::unique_ptr<RenderWindow> Window;
    bool Windowed = true;
    bool Active = false;
    bool DeviceLost = false;
    bool Minimized = false;
    bool Maximized = false;
    bool IgnoreSizeChange = false;
    bool DeviceObjectsInited = false;
    bool DeviceObjectsRestored = false;
    bool FrameMoving = true;
    bool SingleStep = false;
    bool InSizeMove = false;
    bool Closed = false;
    bool Quit = false;
    bool FatalErrorReported = false;
    int PauseCount = 0;
    int SizeMoveSettleMs = 250;
    QRect WindowedRect;   // the main window's frame while windowed
    QSize ClientSize;     // the render surface's size as last seen
    float LastStatsTime = 0.0f;
    DWORD FramesSinceStats = 0;

    struct Benchmark {
        double Seconds = 0;
        std::ostream* Out = nullptr;
        std::ostream* Err = nullptr;
        std::optional<std::chrono::steady_clock::time_point> Start, LastFrame;
        std::vector<double> FrameMilliseconds;
    };
    std::optional<Benchmark> Bench;
};

}  // namespace fur
