/*
 * Drives one Direct3D device through a fixed life cycle. Create makes the Direct3D object,
 * enumerates devices, shows the window, picks settings and starts the device. StartDevice creates
 * the device and runs the scene's create and restore hooks, while ResetDevice and StopDevice undo
 * them in reverse order, guarded by DeviceObjectsInited and DeviceObjectsRestored. Run pumps Qt
 * events and calls RenderFrame whenever the app is active. A nested pause count, shared by drags,
 * minimizing, menus and mode switches, decides Active and starts or stops the application timer.
 * ReportError turns codes into messages and lets at most one fatal error through, closing the
 * window when it does.
 */
#include "RenderApp.h"

#include "DeviceText.h"
#include "RenderWindow.h"
#include "SettingsDialog.h"
#include "SetupPicks.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace fur {

namespace {

// The endings are appended to the code's message according to the ErrorKind.
const char* const FatalEnding = "\n\nThis sample will now exit.";
const char* const ReferenceEnding =
    "\n\nSwitching to the reference rasterizer,\na software device that implements the entire\n"
    "Direct3D feature set, but runs very slowly.";

}  // namespace

// Media failures and file-not-found share one message, because FindMediaFile reports a missing
// file as HRESULT_FILE_NOT_FOUND. Any code not listed gets the generic text.
std::string ErrorMessage(HRESULT code)
{
    switch (code) {
    case RENDER_E_NO_DIRECT3D:
        return "Could not initialize Direct3D. You may\nwant to check that the latest version of\n"
               "DirectX is correctly installed on your\nsystem.  Also make sure that this program\n"
               "was compiled with header files that match\nthe installed DirectX DLLs.";
    case RENDER_E_NO_DEVICES:
        return "Could not find any compatible Direct3D\ndevices.";
    case RENDER_E_REFCOUNT:
        return "A D3D object has a non-zero reference\ncount (meaning things were not properly\n"
               "cleaned up).";
    case RENDER_E_MEDIA:
    case HRESULT_FILE_NOT_FOUND:
        return "Could not load required media.";
    case RENDER_E_RESET:
        return "Could not reset the Direct3D device.";
    case RENDER_E_NULL_REFERENCE:
        return "Warning: Nothing will be rendered.\nThe reference rendering device was selected, "
               "but your\ncomputer only has a reduced-functionality reference device\ninstalled.  "
               "Install the DirectX SDK to get the full\nreference device.\n";
    case E_OUTOFMEMORY:
        return "Not enough memory.";
    case D3DERR_OUTOFVIDEOMEMORY:
        return "Not enough video memory.";
    case D3DERR_DRIVERINTERNALERROR:
        return "A serious problem occured inside the display driver.";
    default:
        return "Generic application error. Enable\ndebug output for detailed information.";
    }
}

// Enter with Alt toggles fullscreen and without Alt toggles the animation. X counts only with Alt,
// and every other key maps to nothing.
std::optional<UINT> AcceleratorCommand(int key, bool alt)
{
    switch (key) {
    case Qt::Key_Escape:
        return IDM_EXIT;
    case Qt::Key_F2:
        return IDM_CHANGEDEVICE;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return alt ? IDM_TOGGLEFULLSCREEN : IDM_TOGGLESTART;
    case Qt::Key_Space:
        return IDM_SINGLESTEP;
    case Qt::Key_X:
        return alt ? std::optional<UINT>(IDM_EXIT) : std::nullopt;
    default:
        return std::nullopt;
    }
}

// The frame times are taken by value, so sorting them leaves the caller's vector alone. An even
// count averages the two middle times: {1, 2, 3, 4} gives a median of 2.5.
std::string BenchmarkLine(std::vector<double> frameMilliseconds, double seconds)
{
    const std::size_t frames = frameMilliseconds.size();
    double median = 0, p99 = 0;
    if (frames) {
        std::ranges::sort(frameMilliseconds);
        median = frames % 2 ? frameMilliseconds[frames / 2]
                            : (frameMilliseconds[frames / 2 - 1] + frameMilliseconds[frames / 2]) / 2;
        // The nearest-rank percentile: the smallest time at or above 99 % of the frames.
        std::size_t rank = std::size_t(std::ceil(0.99 * double(frames)));
        // With 10 frames the rank is ceil(9.9) = 10, so the index is 9, the slowest frame. With
        // 150 frames the rank is ceil(148.5) = 149, so the index is 148.
        p99 = frameMilliseconds[std::max<std::size_t>(rank, 1) - 1];
    }
    // A zero or negative duration gives 0 fps instead of dividing.
    const double fps = seconds > 0 ? double(frames) / seconds : 0.0;
    char line[160];
    std::snprintf(line, sizeof line, "fps=%.2f median_ms=%.2f p99_ms=%.2f frames=%zu", fps, median,
                  p99, frames);
    return line;
}

RenderApp::RenderApp(RenderServices services) : Services(std::move(services))
{
    // The enumerator's minimums. Because no depth buffer is used, FillPresentParameters skips the
    // automatic depth stencil.
    Enumerator.AppMinFullscreenWidth = 640;
    Enumerator.AppMinFullscreenHeight = 480;
    Enumerator.AppMinColorChannelBits = 5;
    Enumerator.AppMinAlphaChannelBits = 0;
    Enumerator.AppMinDepthBits = 15;
    Enumerator.AppMinStencilBits = 0;
    Enumerator.AppUsesDepthBuffer = false;
    Enumerator.AppUsesMixedVP = false;
    Enumerator.AppRequiresWindowed = false;
    Enumerator.AppRequiresFullscreen = false;
    // PauseCount starts at 1, so the app stays inactive until Create's final Pause(false). A
    // failed Create leaves it paused.
    Pause(true);  // until Create has finished
}

RenderApp::~RenderApp()
{
    // A program that ends without its window closing (a test, a failed start) still lets go.
    StopDevice();
    SafeRelease(D3D);
}

// The base class accepts every device the enumerator offers.
HRESULT RenderApp::AcceptDevice(const Caps&, DWORD, Format, Format)
{
    return S_OK;
}

QWidget* RenderApp::MainWindow() const
{
    return Window.get();
}

QWindow* RenderApp::RenderSurface() const
{
    return Window ? Window->Surface() : nullptr;
}

QAction* RenderApp::MenuAction(UINT id) const
{
    return Window ? Window->Action(id) : nullptr;
}

void RenderApp::SetMenuCheck(UINT id, bool checked)
{
    if (QAction* action = MenuAction(id))
        action->setChecked(checked);
}

void RenderApp::SetSizeMoveSettle(int milliseconds)
{
    SizeMoveSettleMs = milliseconds;
    if (Window)
        Window->SetSizeMoveSettle(milliseconds);
}

void RenderApp::SetBenchmark(double seconds, std::ostream& out, std::ostream& err)
{
    Bench = Benchmark{seconds, &out, &err, {}, {}, {}};
}

HRESULT RenderApp::Create()
{
    // Every failure in Create releases the Direct3D object and is reported as fatal.
    auto fail = [this](HRESULT hr) {
        SafeRelease(D3D);
        return ReportError(hr, ErrorKind::Fatal);
    };
    D3D = Services.CreateDirect3D ? Services.CreateDirect3D() : nullptr;
    if (!D3D)
        return fail(RENDER_E_NO_DIRECT3D);
    Enumerator.D3D = D3D;
    // The enumerator asks the scene about each device through AcceptDevice, with the
    // vertex-processing type translated into behaviour flags.
    Enumerator.ConfirmDeviceCallback = [this](const Caps& caps, VertexProcessingType type,
                                              Format adapterFormat, Format backBufferFormat) {
        return SUCCEEDED(AcceptDevice(caps, BehaviorFlagsFromVertexProcessing(type), adapterFormat,
                                      backBufferFormat));
    };
    HRESULT hr = Enumerator.Enumerate();
    if (FAILED(hr))
        return fail(hr);

    Window = std::make_unique<RenderWindow>(*this, QString::fromStdString(WindowTitle),
                                            QSize(int(CreationWidth), int(CreationHeight)));
    Window->SetSizeMoveSettle(SizeMoveSettleMs);
    // Resize events caused by the first show must not count as the start of a drag, which would
    // pause the app.
    IgnoreSizeChange = true;  // showing the window sizes it: no drag
    Window->show();
    IgnoreSizeChange = false;
    // The native surface must exist before StartDevice passes RenderSurface() to CreateDevice.
    Window->Surface()->create();
    WindowedRect = Window->geometry();
    // In windowed mode the back buffer is sized from ClientSize.
    ClientSize = QSize(int(CreationWidth), int(CreationHeight));

    if (FAILED(hr = ChooseInitialSettings()))
        return fail(hr);
    Services.Timer(TimerCommand::Start);
    if (FAILED(hr = InitScene()) || FAILED(hr = StartDevice()))
        return fail(hr);
    // Balances the constructor's Pause(true), making the app active.
    Pause(false);
    return S_OK;
}

HRESULT RenderApp::ChooseInitialSettings()
{
    // A windowed setup is preferred when both picks succeed; fullscreen is chosen only when no
    // windowed setup exists.
    bool fullscreen = PickFullscreenSetup(Enumerator, Settings, false, false);
    bool windowed = PickWindowedSetup(Enumerator, Settings, false, false);
    if (windowed)
        Settings.IsWindowed = true;
    else if (fullscreen)
        Settings.IsWindowed = false;
    else
        return RENDER_E_NO_DEVICES;
    return S_OK;
}

void RenderApp::ApplyWindowStyle()
{
    if (!Window)
        return;
    if (Windowed) {
        Window->SetMenuShown(true);
        Window->unsetCursor();
        if (Window->isFullScreen())
            Window->showNormal();
    } else {
        // The windowed frame is saved only when the window is not already fullscreen, so a
        // repeated call keeps it instead of the screen's rectangle.
        if (!Window->isFullScreen())
            WindowedRect = Window->geometry();
        Window->SetMenuShown(false);
        Window->setCursor(Qt::BlankCursor);  // no cursor over a fullscreen picture
        Window->showFullScreen();
    }
}

void RenderApp::RestoreWindowedRect()
{
    if (Window && Windowed)
        Window->setGeometry(WindowedRect);
}

void RenderApp::FillPresentParameters()
{
    const DeviceSetup& setup = Settings.Active();
    // Clearing everything first stops fields from an earlier mode, such as Flags or the depth
    // format, from carrying over.
    PresentParams = {};
    PresentParams.Windowed = Settings.IsWindowed;
    PresentParams.BackBufferCount = 1;
    PresentParams.MultiSampleType = setup.MultisampleType;
    PresentParams.MultiSampleQuality = setup.MultisampleQuality;
    PresentParams.SwapEffect = D3DSWAPEFFECT_DISCARD;
    PresentParams.EnableAutoDepthStencil = Enumerator.AppUsesDepthBuffer;
    PresentParams.DeviceWindow = RenderSurface();
    if (Enumerator.AppUsesDepthBuffer) {
        PresentParams.Flags = D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL;
        PresentParams.AutoDepthStencilFormat = setup.DepthStencilFormat;
    }
    PresentParams.BackBufferFormat = setup.ComboInfo->BackBufferFormat;
    if (Settings.IsWindowed) {
        // ClientSize is in device-independent pixels, so it is scaled to physical pixels: 400×300
        // at a ratio of 2 gives 800×600, and each side is at least 1.
        QSize size = ClientSize * (RenderSurface() ? RenderSurface()->devicePixelRatio() : 1.0);
        PresentParams.BackBufferWidth = UINT(std::max(1, size.width()));
        PresentParams.BackBufferHeight = UINT(std::max(1, size.height()));
        PresentParams.FullScreenRefreshRateInHz = 0;
    } else {
        PresentParams.BackBufferWidth = setup.DisplayMode.Width;
        PresentParams.BackBufferHeight = setup.DisplayMode.Height;
        PresentParams.FullScreenRefreshRateInHz = setup.DisplayMode.RefreshRate;
    }
    PresentParams.PresentationInterval = setup.PresentInterval;
}

void RenderApp::BuildDeviceStats(DeviceType type, DWORD flags, const AdapterIdentifier& identifier)
{
    std::string text = DeviceTypeShortText(type);
    const bool hal = type == D3DDEVTYPE_HAL;
    // "Pure" counts only together with hardware vertex processing. Device types other than HAL are
    // labelled "simulated".
    if ((flags & D3DCREATE_HARDWARE_VERTEXPROCESSING) && (flags & D3DCREATE_PUREDEVICE))
        text += hal ? " (pure hw vp)" : " (simulated pure hw vp)";
    else if (flags & D3DCREATE_HARDWARE_VERTEXPROCESSING)
        text += hal ? " (hw vp)" : " (simulated hw vp)";
    else if (flags & D3DCREATE_MIXED_VERTEXPROCESSING)
        text += hal ? " (mixed vp)" : " (simulated mixed vp)";
    else if (flags & D3DCREATE_SOFTWARE_VERTEXPROCESSING)
        text += " (sw vp)";
    if (hal)
        text += ": " + identifier.Description;
    // Cut to 89 characters, so the text and its NUL fit in the 90-byte DeviceStats.
    std::snprintf(DeviceStats, sizeof DeviceStats, "%s", text.substr(0, 89).c_str());
}

HRESULT RenderApp::StartDevice()
{
    DeviceSetup& setup = Settings.Active();
    // Windowed follows the settings before the window is styled, so the window matches the mode
    // the device is created in.
    Windowed = Settings.IsWindowed;
    ApplyWindowStyle();
    FillPresentParameters();
    // Only a warning is shown; device creation goes on.
    if (setup.DeviceInfo->Caps.PrimitiveMiscCaps & D3DPMISCCAPS_NULLREFERENCE)
        ReportError(RENDER_E_NULL_REFERENCE, ErrorKind::Warning);
    const DWORD flags = BehaviorFlagsFromVertexProcessing(setup.VertexProcessingType);
    HRESULT hr = D3D->CreateDevice(setup.ComboInfo->AdapterOrdinal, setup.DeviceInfo->DevType,
                                   RenderSurface(), flags, &PresentParams, &Dev);
    if (SUCCEEDED(hr)) {
        RestoreWindowedRect();
        Dev->GetDeviceCaps(&DeviceCaps);
        CreateFlags = flags;
        BuildDeviceStats(setup.DeviceInfo->DevType, flags, setup.AdapterInfo->AdapterIdentifier);
        ReadBackBufferDesc();
        // The cursor is never confined: X grabs would take the pointer from the whole desktop.
        hr = CreateDeviceResources();
        // If creation fails, the destroy hook runs directly while DeviceObjectsInited stays false,
        // so StopDevice does not run it a second time.
        if (FAILED(hr)) {
            DestroyDeviceResources();
        } else {
            DeviceObjectsInited = true;
            hr = RestoreDeviceResources();
            if (FAILED(hr)) {
                ReleaseVideoResources();
            } else {
                DeviceObjectsRestored = true;
                return S_OK;
            }
        }
        // Releases the half-started device before deciding whether to retry.
        StopDevice();
    }
    // A fallback is attempted only when the failure is not missing media, the device was HAL, and
    // a windowed setup can be picked again. A retry whose device is not HAL returns its result
    // without falling back further.
    if (hr == RENDER_E_MEDIA || hr == HRESULT_FILE_NOT_FOUND ||
        setup.DeviceInfo->DevType != D3DDEVTYPE_HAL ||
        !PickWindowedSetup(Enumerator, Settings, false, true))
        return hr;
    Windowed = true;
    ApplyWindowStyle();
    RestoreWindowedRect();
    ReportError(hr, ErrorKind::ReferenceSwitch);
    return StartDevice();
}

void RenderApp::ReadBackBufferDesc()
{
    Surface* back = nullptr;
    // If the back buffer cannot be fetched, BackBufferDesc keeps its previous values.
    if (SUCCEEDED(Dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) {
        back->GetDesc(&BackBufferDesc);
        back->Release();
    }
}

// A mode switch or device change that failed: back to the window, and the fatal message.
HRESULT RenderApp::FailSwitch(HRESULT hr)
{
    // A failed switch away from the window returns to windowed mode, updating both flags.
    if (!Windowed) {
        Windowed = Settings.IsWindowed = true;
        ApplyWindowStyle();
        RestoreWindowedRect();
    }
    // Out of video memory keeps its own message; every other failure is reported as a reset
    // failure.
    return ReportError(hr == D3DERR_OUTOFVIDEOMEMORY ? hr : RENDER_E_RESET, ErrorKind::Fatal);
}

HRESULT RenderApp::ResetDevice()
{
    // Direct3D 9 needs default-pool resources released before Reset, so the release hook runs
    // first.
    if (DeviceObjectsRestored) {
        DeviceObjectsRestored = false;
        ReleaseVideoResources();
    }
    HRESULT hr = Dev->Reset(&PresentParams);
    // DeviceObjectsRestored is already false here, so the next attempt does not release the
    // resources twice.
    if (FAILED(hr))
        return hr;
    ReadBackBufferDesc();
    hr = RestoreDeviceResources();
    if (FAILED(hr)) {
        ReleaseVideoResources();
        return hr;
    }
    DeviceObjectsRestored = true;
    // While the animation is stopped, one frame is stepped so the scene is drawn with the restored
    // resources. The timer is started and stopped again at once, leaving it stopped.
    if (!FrameMoving) {
        SingleStep = true;
        Services.Timer(TimerCommand::Start);
        Services.Timer(TimerCommand::Stop);
    }
    return S_OK;
}

void RenderApp::StopDevice()
{
    if (!Dev)
        return;
    if (DeviceObjectsRestored) {
        DeviceObjectsRestored = false;
        ReleaseVideoResources();
    }
    if (DeviceObjectsInited) {
        DeviceObjectsInited = false;
        DestroyDeviceResources();
    }
    // Dev is cleared before Release, so a re-entrant StopDevice, for example through a fatal
    // report that closes the window, returns at once.
    Device* device = std::exchange(Dev, nullptr);
    // References left after the release mean the scene still holds device objects.
    if (device->Release() > 0)
        ReportError(RENDER_E_REFCOUNT, ErrorKind::Fatal);
}

void RenderApp::Pause(bool pause)
{
    // Pauses nest, so each Pause(true) needs a matching Pause(false): a drag during a menu makes
    // the count 2. The timer stops only on the change from 0 to 1 and restarts when the count
    // returns to 0, both only while animating.
    PauseCount += pause ? 1 : -1;
    Active = PauseCount == 0;
    if (pause && PauseCount == 1 && FrameMoving)
        Services.Timer(TimerCommand::Stop);
    if (PauseCount == 0 && FrameMoving)
        Services.Timer(TimerCommand::Start);
}

int RenderApp::Run()
{
    while (!Quit) {
        // Paused: wait for the next event without spinning; active: take what is waiting and
        // draw a frame whenever nothing is.
        QCoreApplication::processEvents(Active ? QEventLoop::AllEvents
                                               : QEventLoop::WaitForMoreEvents);
        if (Quit)
            break;
        // While the device is lost, each pass sleeps 100 ms so that polling TestCooperativeLevel
        // does not spin.
        if (DeviceLost)
            QThread::msleep(100);
        // A frame that fails (a reset after a lost device that does not succeed) ends the
        // program, and says why instead of vanishing.
        if (Active && !Closed) {
            if (HRESULT hr = RenderFrame(); FAILED(hr)) {
                ReportError(hr, ErrorKind::Fatal);
                CloseWindow();
            }
        }
    }
    return 0;
}

HRESULT RenderApp::RenderFrame()
{
    if (!Dev)
        return S_OK;
    // A device that is still lost skips the frame and reports success. A device that needs a reset
    // is reset, and any other result is returned as a failure.
    if (DeviceLost) {
        HRESULT hr = Dev->TestCooperativeLevel();
        if (hr == D3DERR_DEVICELOST)
            return S_OK;
        if (hr == D3DERR_DEVICENOTRESET) {
            // The windowed back buffer follows the desktop's current format, which may have
            // changed while the device was lost.
            if (Windowed) {
                D3D->GetAdapterDisplayMode(Settings.Windowed.AdapterInfo->AdapterOrdinal,
                                           &Settings.Windowed.DisplayMode);
                PresentParams.BackBufferFormat = Settings.Windowed.DisplayMode.Format;
            }
            hr = ResetDevice();
            if (FAILED(hr) && hr != D3DERR_OUTOFVIDEOMEMORY)
                hr = RENDER_E_RESET;
        }
        if (FAILED(hr))
            return hr;
        DeviceLost = false;
    }
    const double appTime = Services.Timer(TimerCommand::AppTime);
    const double elapsed = Services.Timer(TimerCommand::ElapsedTime);
    // With the animation running but no time elapsed, the whole frame is skipped: nothing is drawn
    // or presented.
    if (elapsed == 0.0 && FrameMoving)
        return S_OK;
    // SingleStep animates exactly one frame even while stopped, then clears itself.
    if (FrameMoving || SingleStep) {
        Time = float(appTime);
        ElapsedTime = float(elapsed);
        if (HRESULT hr = Animate(); FAILED(hr))
            return hr;
        SingleStep = false;
    }
    if (HRESULT hr = RenderScene(); FAILED(hr))
        return hr;
    UpdateFrameStats();
    // Only a lost device is noted from Present's result.
    if (Dev->Present() == D3DERR_DEVICELOST)
        DeviceLost = true;
    RecordBenchmarkFrame();
    return S_OK;
}

void RenderApp::RecordBenchmarkFrame()
{
    if (!Bench)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The first frame only sets the start time. The intervals run between presents, so N frames
    // give N−1 times.
    if (!Bench->Start) {
        Bench->Start = Bench->LastFrame = now;
        return;
    }
    Bench->FrameMilliseconds.push_back(
        std::chrono::duration<double, std::milli>(now - *Bench->LastFrame).count());
    Bench->LastFrame = now;
    const double measured = std::chrono::duration<double>(now - *Bench->Start).count();
    // The benchmark is dropped before the window closes, so no later frames are recorded and later
    // reports go back to message boxes.
    if (measured >= Bench->Seconds) {
        *Bench->Out << BenchmarkLine(Bench->FrameMilliseconds, measured) << std::endl;
        Bench.reset();
        CloseWindow();
    }
}

void RenderApp::UpdateFrameStats()
{
    ++FramesSinceStats;
    const float now = float(Services.Timer(TimerCommand::AbsoluteTime));
    // The figures are recomputed about once a second: 120 frames over 1.5 s gives 80 fps.
    if (now - LastStatsTime <= 1.0f)
        return;
    Fps = float(FramesSinceStats) / (now - LastStatsTime);
    LastStatsTime = now;
    FramesSinceStats = 0;
    const DeviceSetup& setup = Settings.Active();
    char format[101];
    // One format is shown when the adapter and back buffer agree; otherwise both are shown.
    if (setup.DisplayMode.Format == BackBufferDesc.Format)
        std::snprintf(format, sizeof format, "%s", FormatText(setup.DisplayMode.Format, false));
    else
        std::snprintf(format, sizeof format, "backbuf %s, adapter %s",
                      FormatText(BackBufferDesc.Format, false),
                      FormatText(setup.DisplayMode.Format, false));
    char depth[64] = "";
    if (Enumerator.AppUsesDepthBuffer)
        std::snprintf(depth, sizeof depth, " (%s)", FormatText(setup.DepthStencilFormat, false));
    char multisample[32] = "";
    // Nonmaskable multisampling is named as such; counts from 2 to 16 are shown as "N×".
    if (setup.MultisampleType == D3DMULTISAMPLE_NONMASKABLE)
        std::snprintf(multisample, sizeof multisample, " (Nonmaskable Multisample)");
    else if (setup.MultisampleType >= 2 && setup.MultisampleType <= 16)
        std::snprintf(multisample, sizeof multisample, " (%ux Multisample)",
                      unsigned(setup.MultisampleType));
    char text[400];
    std::snprintf(text, sizeof text, "%.02f fps (%dx%d), %s%s%s", double(Fps),
                  int(BackBufferDesc.Width), int(BackBufferDesc.Height), format, depth, multisample);
    // %.89s keeps the text within the 90-byte FrameStats.
    std::snprintf(FrameStats, sizeof FrameStats, "%.89s", text);
}

void RenderApp::OnSizeChanged()
{
    // Only windowed drags pause the app, and changes the code makes itself are ignored.
    if (Closed || Minimized || !Windowed || IgnoreSizeChange)
        return;
    // Only the first resize of a drag pauses, so the pauses do not stack. OnSizeMoveEnded balances
    // it.
    if (!InSizeMove) {  // the first resize of a drag
        InSizeMove = true;
        Pause(true);
    }
}

void RenderApp::OnSizeMoveEnded()
{
    if (!InSizeMove)
        return;
    InSizeMove = false;
    Pause(false);
    // The device is reset only once the drag is over, not on every intermediate size.
    OnPossibleResize();
}

void RenderApp::OnPossibleResize()
{
    if (IgnoreSizeChange || !Window || Closed)
        return;
    const QSize client = Window->ClientSize();
    // The frame is saved even when the size is unchanged, so a plain move is remembered too.
    if (Windowed)
        WindowedRect = Window->geometry();
    // An empty client area is ignored, so the back buffer never gets a zero size.
    if (client == ClientSize || client.isEmpty())
        return;
    ClientSize = client;
    Pause(true);
    // A fullscreen back buffer keeps the display mode's size, so only a windowed device is reset.
    if (Dev && Windowed) {
        FillPresentParameters();
        HRESULT hr = ResetDevice();
        if (FAILED(hr))
            ReportError(hr == D3DERR_OUTOFVIDEOMEMORY ? hr : RENDER_E_RESET, ErrorKind::Fatal);
    }
    Pause(false);
}

// The window manager places the window only after it is shown, and the user may move it: the
// rectangle a device change or the way back from fullscreen restores must follow. A size change
// is taken at the end of its drag (OnPossibleResize); a move of another size is the way to or
// from fullscreen, not a place to keep.
void RenderApp::OnWindowMoved()
{
    if (Closed || !Window || !Windowed || Minimized || IgnoreSizeChange ||
        Window->windowState() != Qt::WindowNoState)
        return;
    const QRect now = Window->geometry();
    // Only moves that keep the size update the saved position; a size change is a switch to or
    // from fullscreen.
    if (now.size() == WindowedRect.size())
        WindowedRect.moveTopLeft(now.topLeft());
}

void RenderApp::OnMinimized(bool minimized)
{
    // A repeated report of the same state is ignored, which keeps the pause count balanced.
    if (Closed || minimized == Minimized)
        return;
    Minimized = minimized;
    Pause(minimized);
    // The window may come back at a different size.
    if (!minimized)
        OnPossibleResize();
}

void RenderApp::OnMenuLoop(bool entered)
{
    if (!Closed)
        Pause(entered);
}

HRESULT RenderApp::ToggleFullscreen()
{
    // The adapter and device type are noted before the switch, because the windowed and fullscreen
    // settings may name different devices.
    const FormatCombo* before = Settings.Active().ComboInfo;
    const UINT adapter = before->AdapterOrdinal;
    const DeviceType type = before->DevType;
    Pause(true);
    IgnoreSizeChange = true;
    Windowed = !Windowed;
    Settings.IsWindowed = Windowed;
    ApplyWindowStyle();
    if (Windowed)
        RestoreWindowedRect();
    // Lets the window manager apply the new geometry before the client size is read. User input is
    // held back so no command runs in the middle of the switch.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (Window)
        ClientSize = Window->ClientSize();
    const FormatCombo* after = Settings.Active().ComboInfo;
    HRESULT hr;
    // The same adapter and device type need only a Reset; otherwise a new device is created.
    if (after && after->AdapterOrdinal == adapter && after->DevType == type) {
        FillPresentParameters();
        hr = ResetDevice();
    } else {
        StopDevice();
        hr = StartDevice();
    }
    IgnoreSizeChange = false;
    if (FAILED(hr))
        return FailSwitch(hr);
    RestoreWindowedRect();
    Pause(false);
    return S_OK;
}

HRESULT RenderApp::ChooseDeviceInteractively()
{
    // The dialog runs in a window, so fullscreen is left first.
    if (!Windowed && FAILED(ToggleFullscreen())) {
        ReportError(RENDER_E_RESET, ErrorKind::Fatal);
        return E_FAIL;
    }
    SettingsDialog dialog(Enumerator, Settings, Window.get());
    // If the dialog is cancelled, or the window closed while it was open, the current device
    // stays.
    if (dialog.ShowDialog(Window.get()) != IDOK || Closed)
        return S_OK;
    Settings = dialog.Settings();
    Windowed = Settings.IsWindowed;
    StopDevice();
    HRESULT hr = StartDevice();
    if (FAILED(hr))
        return FailSwitch(hr);
    if (!FrameMoving) {
        SingleStep = true;
        Services.Timer(TimerCommand::Start);
        Services.Timer(TimerCommand::Stop);
    }
    return S_OK;
}

void RenderApp::OnCommand(UINT id)
{
    if (Closed)
        return;
    switch (id) {
    case IDM_CHANGEDEVICE:
        // Paused around the dialog so no frames render while it is open.
        Pause(true);
        ChooseDeviceInteractively();
        Pause(false);
        break;
    case IDM_TOGGLEFULLSCREEN:
        Pause(true);
        if (FAILED(ToggleFullscreen()))
            ReportError(RENDER_E_RESET, ErrorKind::Fatal);
        Pause(false);
        break;
    case IDM_TOGGLESTART:
        FrameMoving = !FrameMoving;
        Services.Timer(FrameMoving ? TimerCommand::Start : TimerCommand::Stop);
        break;
    case IDM_SINGLESTEP:
        // If the animation is running, the timer stops; if it is already stopped, the timer
        // advances one step. Either way one frame is then animated.
        Services.Timer(FrameMoving ? TimerCommand::Stop : TimerCommand::Advance);
        FrameMoving = false;
        SingleStep = true;
        break;
    case IDM_EXIT:
        CloseWindow();
        break;
    default:
        break;
    }
}

void RenderApp::OnPaint()
{
    // Paints only when inactive, windowed and fully restored, because an active loop draws its own
    // frames.
    if (Closed || !Dev || Active || !Windowed || !DeviceObjectsInited || !DeviceObjectsRestored)
        return;
    RenderScene();
    Dev->Present();
}

void RenderApp::CloseWindow()
{
    // The window is closed at most once.
    if (Window && !Closed)
        Window->close();
}

// Everything the device drew with goes before the window: after this no path draws.
void RenderApp::OnClose()
{
    // The device and Direct3D object go before ShutdownScene, and Quit ends Run's loop.
    if (Closed)
        return;
    Closed = true;
    StopDevice();
    SafeRelease(D3D);
    ShutdownScene();
    Quit = true;
    if (Window)
        Window->hide();
}

HRESULT RenderApp::ReportError(HRESULT code, ErrorKind kind)
{
    // After the first fatal error, later reports are silent, so only one message appears.
    if (FatalErrorReported)
        return code;
    std::string text = ErrorMessage(code);
    // A driver-internal error is always fatal, whatever kind was asked for.
    if (code == D3DERR_DRIVERINTERNALERROR)
        kind = ErrorKind::Fatal;
    switch (kind) {
    case ErrorKind::Fatal:
        text += FatalEnding;
        FatalErrorReported = true;
        ShowReport(text, platform::MessageIcon::Error);
        CloseWindow();
        // Without a window (Create failed before making it), Run is told to quit directly.
        if (!Window)
            Quit = true;
        break;
    case ErrorKind::ReferenceSwitch:
        text += ReferenceEnding;
        ShowReport(text, platform::MessageIcon::Warning);
        break;
    case ErrorKind::Warning:
        ShowReport(text, platform::MessageIcon::Warning);
        break;
    }
    return code;
}

void RenderApp::ShowReport(const std::string& text, platform::MessageIcon icon)
{
    if (!Bench) {
        Services.Dialogs.MessageBox(text, WindowTitle, icon, platform::MessageButtons::Ok);
        return;
    }
    // A benchmark runs unattended (scripts, CI): a box would wait for ever.
    std::string line = text;
    // The message becomes a single line on the benchmark's error stream.
    std::replace(line.begin(), line.end(), '\n', ' ');
    *Bench->Err << WindowTitle << ": " << line << std::endl;
}

}  // namespace fur
