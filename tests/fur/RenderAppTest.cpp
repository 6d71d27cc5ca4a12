/*
 * Drives RenderApp through a counting scene, a fake Direct3D and a scripted device. A manual clock
 * and recorded dialogs stand in for real time and message boxes. Each CountingScene override
 * counts one framework callback, so tests can check how many create, restore, release, destroy,
 * animate and render calls happened. The fixture's device factory wraps every GL device it makes
 * in a ScriptedDevice that shares one DeviceScript, which lets a test queue Present, cooperative
 * level and Reset results. The start-failure cases run twice, once with dialogs and once in
 * benchmark mode. Separate tests cover error texts, accelerators and the benchmark line.
 */
#include "fur/RenderApp.h"
#include "fur/SettingsDialog.h"

#include "platform/render/GlDevice.h"

#include "doubles/ManualClock.h"
#include "doubles/RecordingDialogs.h"
#include "fake/FakeDirect3D.h"
#include "fake/ScriptedDevice.h"
#include "support/GuiApp.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QCoreApplication>
#include <QThread>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <memory>
#include <set>

using namespace fur;
using namespace std::chrono_literals;
using doubles::DeviceScript;

namespace {

// A scene that clears and counts what the framework asks of it.
class CountingScene final : public RenderApp {
public:
    using RenderApp::RenderApp;

    // One counter per callback. Tests compare their values before and after a step rather than
    // relying on absolute numbers.
    int Animations = 0, Renders = 0, Restores = 0, Releases = 0, Creates = 0, Destroys = 0,
        Shutdowns = 0;
    // Stays at -1 until the first Animate copies the app's Time, so tests can read the scene time
    // of the last moved frame.
    float LastTime = -1.0f;

    // These accessors expose protected members, so a test can force a stats refresh and edit the
    // settings and enumerator the stats line is built from.
    void UpdateStats() { UpdateFrameStats(); }
    DeviceSettings& MutableSettings() { return Settings; }
    DeviceEnumerator& MutableEnumerator() { return Enumerator; }

protected:
    HRESULT CreateDeviceResources() override { return ++Creates, S_OK; }
    HRESULT RestoreDeviceResources() override { return ++Restores, S_OK; }
    HRESULT ReleaseVideoResources() override { return ++Releases, S_OK; }
    HRESULT DestroyDeviceResources() override { return ++Destroys, S_OK; }
    HRESULT ShutdownScene() override { return ++Shutdowns, S_OK; }
    HRESULT Animate() override
    {
        ++Animations;
        LastTime = Time;
        return S_OK;
    }
    HRESULT RenderScene() override
    {
        ++Renders;
        // Drawing goes through the device, so a lost or scripted device is touched on every
        // rendered frame. The result of Clear becomes the result of RenderScene.
        return Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    }
};

class RenderAppTest : public testing::Test {
protected:
    void SetUp() override
    {
        doubles::EnsureGuiApplication();
        Fake = new doubles::FakeDirect3D;
        Fake->Adapters.push_back(doubles::StandardAdapter());
        Fake->DeviceFactory = [this](UINT, DeviceType type, QWindow* window, DWORD flags,
                                     PresentParameters* parameters, Device** device) {
            // Device types not in CreatableTypes fail as not available. This is how the start
            // cases make hardware creation fail.
            if (!CreatableTypes.contains(type))
                return D3DERR_NOTAVAILABLE;
            Device* real = nullptr;
            // The GL device gets caps for the requested type. It is then wrapped around the shared
            // Script, so results a test queues after creation still reach it.
            HRESULT hr = CreateGlDevice(Fake, doubles::HardwareCaps(type), window, flags,
                                        parameters, &real);
            if (SUCCEEDED(hr))
                *device = new doubles::ScriptedDevice(real, Script);
            return hr;
        };
        // The app gets the recording dialogs, a timer running on the manual clock, and a factory
        // that returns the current fake, which is null once a start case has released it.
        App = std::make_unique<CountingScene>(RenderServices{
            Dialogs, [this](TimerCommand command) { return Timer(command); },
            [this]() -> Direct3D* { return Fake; }});
        App->SetSizeMoveSettle(60'000);  // the tests end drags themselves
    }

    void TearDown() override { App.reset(); }

    void Create() { ASSERT_EQ(App->Create(), S_OK); }
    // Lets the X server's answers to window changes arrive.
    static void Settle()
    {
        // Twenty rounds of event processing, 5 ms apart, give about 100 ms in all.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
    }

    doubles::ManualClock Clock;
    // The timer reads only the manual clock, so scene time moves only when a test calls Advance.
    AppTimerState Timer{Clock, true};
    doubles::RecordingDialogs Dialogs;
    doubles::FakeDirect3D* Fake = nullptr;  // owned by the app once created
    // Only HAL devices can be created unless a test changes this set.
    std::set<DeviceType> CreatableTypes{D3DDEVTYPE_HAL};
    std::shared_ptr<DeviceScript> Script = std::make_shared<DeviceScript>();
    std::unique_ptr<CountingScene> App;
};

TEST_F(RenderAppTest, CreateOpensTheWindowAt400By300AndRendersOnce)
{
    Create();
    EXPECT_TRUE(App->IsActive());
    EXPECT_TRUE(App->IsWindowed());
    EXPECT_EQ(App->RenderSurface()->size(), QSize(400, 300));
    EXPECT_EQ(App->MainWindow()->windowTitle().toStdString(), "D3D9 Application");
    EXPECT_EQ(App->MainWindow()->minimumSize(), QSize(100, 100));
    // The text names the device type, the vertex processing mode and the fake adapter's
    // description.
    EXPECT_STREQ(App->DeviceStatsText(), "HAL (pure hw vp): Fake Adapter");
    EXPECT_EQ(App->Creates, 1);
    EXPECT_EQ(App->Restores, 1);
    // One 10 ms step before the first frame gives exactly one animate and one render.
    Clock.Advance(10ms);
    EXPECT_EQ(App->RenderFrame(), S_OK);
    EXPECT_EQ(App->Renders, 1);
    EXPECT_EQ(App->Animations, 1);
    EXPECT_STREQ(App->FrameStatsText(), "");  // the first second has not passed yet
    EXPECT_TRUE(Dialogs.Calls().empty());
}

TEST_F(RenderAppTest, FrameStatisticsAfterASecondAndTheCutAt89Characters)
{
    Create();
    // Each frame advances the clock by 50 ms, which is 20 frames per second of clock time.
    for (int frame = 0; frame < 30; ++frame) {
        Clock.Advance(50ms);
        App->RenderFrame();
    }
    // 21 frames counted when the second had passed; then 9 more.
    EXPECT_STREQ(App->FrameStatsText(), "20.00 fps (400x300), X8R8G8B8");

    // The longest line: back buffer and adapter formats differ, a depth buffer, multisampling.
    DeviceSetup& setup = App->MutableSettings().Windowed;
    // Each change adds a part to the stats line. The display format now differs from the X8R8G8B8
    // back buffer, a depth format is added, and a multisample type is added. AppUsesDepthBuffer is
    // set so the depth part appears.
    setup.DisplayMode.Format = D3DFMT_A2R10G10B10;
    setup.DepthStencilFormat = D3DFMT_D24X4S4;
    setup.MultisampleType = D3DMULTISAMPLE_NONMASKABLE;
    App->MutableEnumerator().AppUsesDepthBuffer = true;
    // Two seconds pass so that UpdateStats computes a new rate. The fps digits are taken from the
    // shown text because they depend on the frames counted so far.
    Clock.Advance(2s);
    App->UpdateStats();
    std::string shown = App->FrameStatsText();
    ASSERT_EQ(shown.size(), 89u);
    const std::string full = shown.substr(0, shown.find(" fps")) +
                             " fps (400x300), backbuf X8R8G8B8, adapter A2R10G10B10 (D24X4S4) "
                             "(Nonmaskable Multisample)";
    EXPECT_GT(full.size(), 89u);
    // The line is cut to exactly 89 characters, with no marker added where it was cut.
    EXPECT_EQ(shown, full.substr(0, 89));
}

TEST_F(RenderAppTest, PausesNestAndTheClockStandsWhilePaused)
{
    Create();
    Clock.Advance(1s);
    App->RenderFrame();
    const float before = App->LastTime;
    // Pauses nest: two pauses need two resumes, so after only one resume the app is still
    // inactive.
    App->Pause(true);
    App->Pause(true);
    App->Pause(false);
    EXPECT_FALSE(App->IsActive());
    // The 5 s spent paused never reach scene time. Only the 100 ms after the last resume is added.
    Clock.Advance(5s);
    App->Pause(false);
    EXPECT_TRUE(App->IsActive());
    Clock.Advance(100ms);
    App->RenderFrame();
    EXPECT_NEAR(App->LastTime - before, 0.1f, 1e-4f);
}

TEST_F(RenderAppTest, StoppedAnimationKeepsPresentingAndSingleStepsMoveATenth)
{
    Create();
    Clock.Advance(1s);
    App->RenderFrame();
    const float start = App->LastTime;
    App->OnCommand(IDM_TOGGLESTART);  // Enter: stop
    EXPECT_FALSE(App->IsFrameMoving());
    // While stopped, each frame is still rendered but Animate is not called, and the 3 s that pass
    // are not counted.
    const int animations = App->Animations, renders = App->Renders;
    Clock.Advance(3s);
    App->RenderFrame();
    App->RenderFrame();
    EXPECT_EQ(App->Animations, animations);
    EXPECT_EQ(App->Renders, renders + 2);

    App->OnCommand(IDM_SINGLESTEP);  // Space: a tenth of a second
    App->RenderFrame();
    // Each single step adds exactly 0.1 s to scene time, whatever the clock has done.
    EXPECT_NEAR(App->LastTime - start, 0.1f, 1e-4f);
    App->OnCommand(IDM_SINGLESTEP);
    App->RenderFrame();
    EXPECT_NEAR(App->LastTime - start, 0.2f, 1e-4f);

    App->OnCommand(IDM_TOGGLESTART);  // Enter again: resumes from the frozen time
    Clock.Advance(500ms);
    App->RenderFrame();
    // 0.2 s from the two steps plus the 0.5 s advance gives 0.7. The 3 s spent stopped are still
    // excluded.
    EXPECT_NEAR(App->LastTime - start, 0.7f, 1e-4f);
}

TEST_F(RenderAppTest, LostDeviceIsResetAndRenderingGoesOn)
{
    Create();
    Clock.Advance(10ms);
    // The next Present reports a lost device, and the app marks itself lost.
    Script->PresentResults = {D3DERR_DEVICELOST};
    App->RenderFrame();
    EXPECT_TRUE(App->DeviceIsLost());

    // The next two cooperative level checks report still lost, then ready to reset.
    Script->CooperativeLevelResults = {D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET};
    const int renders = App->Renders;
    Clock.Advance(10ms);
    EXPECT_EQ(App->RenderFrame(), S_OK);  // still lost: nothing drawn
    EXPECT_EQ(App->Renders, renders);
    EXPECT_EQ(Script->Resets, 0);
    Clock.Advance(10ms);
    // On reset the scene first releases its video resources. The device is reset once and
    // resources are restored a second time, after the first restore in Create. Only then is the
    // frame drawn.
    EXPECT_EQ(App->RenderFrame(), S_OK);  // may be reset now
    EXPECT_EQ(Script->Resets, 1);
    EXPECT_EQ(App->Releases, 1);
    EXPECT_EQ(App->Restores, 2);
    EXPECT_FALSE(App->DeviceIsLost());
    EXPECT_EQ(App->Renders, renders + 1);
}

TEST_F(RenderAppTest, AResetThatFailsAfterALostDeviceIsReportedAndClosesTheWindow)
{
    Create();
    Script->PresentResults = {D3DERR_DEVICELOST};
    Clock.Advance(10ms);
    App->RenderFrame();
    Script->CooperativeLevelResults = {D3DERR_DEVICENOTRESET};
    // Reset itself fails. Run, not RenderFrame, is used because the loop is what ends when the
    // window closes. The one fatal box carries the reset text plus the exit suffix.
    Script->ResetResults = {D3DERR_INVALIDCALL};
    Clock.Advance(10ms);
    App->Run();
    EXPECT_TRUE(App->WindowClosed());
    EXPECT_EQ(Dialogs.Texts(), std::vector<std::string>{
                                   "Could not reset the Direct3D device.\n\nThis sample will now exit."});
    EXPECT_EQ(App->CurrentDevice(), nullptr);
}

TEST_F(RenderAppTest, ADragResetsTheDeviceOnceAtItsEnd)
{
    Create();
    const QSize frame = App->MainWindow()->size();
    // Two resizes make up one drag. Because SetUp set the settle time to 60 s, only
    // OnSizeMoveEnded ends the drag.
    App->MainWindow()->resize(frame + QSize(60, 40));
    Settle();
    App->MainWindow()->resize(frame + QSize(100, 50));
    Settle();
    EXPECT_FALSE(App->IsActive());  // paused while the size moves
    EXPECT_EQ(Script->Resets, 0);
    App->OnSizeMoveEnded();
    EXPECT_TRUE(App->IsActive());
    EXPECT_EQ(Script->Resets, 1);
    // A second end with no drag in between resets nothing.
    App->OnSizeMoveEnded();
    EXPECT_EQ(Script->Resets, 1);
    Clock.Advance(2s);
    App->RenderFrame();
    // The window grew by 100 by 50, so the 400 by 300 back buffer becomes 500 by 350.
    EXPECT_TRUE(std::string(App->FrameStatsText()).find("(500x350)") != std::string::npos)
        << App->FrameStatsText();
}

TEST_F(RenderAppTest, AltEnterTwiceReturnsToTheSameWindow)
{
    Create();
    Settle();
    const QRect before = App->MainWindow()->geometry();
    // Each toggle resets the device once. The windowed geometry is remembered while fullscreen and
    // restored exactly afterwards.
    App->OnCommand(IDM_TOGGLEFULLSCREEN);
    Settle();
    EXPECT_FALSE(App->IsWindowed());
    App->OnCommand(IDM_TOGGLEFULLSCREEN);
    Settle();
    EXPECT_TRUE(App->IsWindowed());
    EXPECT_EQ(App->MainWindow()->geometry(), before);
    EXPECT_EQ(Script->Resets, 2);
    EXPECT_TRUE(App->IsActive());
    EXPECT_TRUE(Dialogs.Calls().empty());
}

// The window manager places the window after it is shown and the user moves it: a device change
// (F2, OK) puts it back where it is, not where it was first shown.
TEST_F(RenderAppTest, ADeviceChangeLeavesTheWindowWhereItWasMoved)
{
    Create();
    Settle();
    QWidget* window = App->MainWindow();
    const QRect shown = window->geometry();
    window->move(window->pos() + QPoint(37, 23));
    Settle();
    const QRect moved = window->geometry();
    ASSERT_EQ(moved, shown.translated(37, 23));

    // Queued to run inside the dialog's own event loop and press OK, because OnCommand does not
    // return while the modal dialog is open.
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->done(IDOK);
    });
    App->OnCommand(IDM_CHANGEDEVICE);
    Settle();

    EXPECT_EQ(window->geometry(), moved);
    EXPECT_TRUE(App->IsWindowed());
    EXPECT_TRUE(Dialogs.Calls().empty());
}

TEST_F(RenderAppTest, AfterTheCloseNothingDraws)
{
    Create();
    // IDM_EXIT tears everything down at once: shutdown and destroy run once each and the device is
    // dropped.
    App->OnCommand(IDM_EXIT);
    EXPECT_TRUE(App->WindowClosed());
    EXPECT_EQ(App->CurrentDevice(), nullptr);
    EXPECT_EQ(App->Shutdowns, 1);
    EXPECT_EQ(App->Destroys, 1);
    const int renders = App->Renders;
    Clock.Advance(1s);
    // Every entry point is called after the close. None of them may draw, and Run sees the closed
    // window and returns 0 at once.
    App->OnPaint();
    App->RenderFrame();
    App->OnCommand(IDM_TOGGLEFULLSCREEN);
    App->OnSizeMoveEnded();
    EXPECT_EQ(App->Renders, renders);
    EXPECT_EQ(App->Run(), 0);  // the loop ends at once
}

// One start case. It says whether Direct3D, devices, hardware creation and a reference device are
// present or missing, lists the dialog texts expected in order, and gives the result Create should
// return.
struct StartFailure {
    const char* Name;
    bool NoDirect3D, NoDevices, HalFails, HasReference;
    std::vector<std::string> Texts;
    HRESULT Result;
};

class RenderAppStartTest : public RenderAppTest, public testing::WithParamInterface<StartFailure> {};

TEST_P(RenderAppStartTest, StartFailuresSayWhatHappened)
{
    const StartFailure& c = GetParam();
    // The fake starts with one adapter. A case may clear its devices, add a reference device, make
    // HAL creation fail, or release the fake so the factory returns null.
    auto& adapter = Fake->Adapters.front();
    if (c.NoDevices)
        adapter.Devices.clear();
    if (c.HasReference)
        adapter.Devices[D3DDEVTYPE_REF] = doubles::HardwareCaps(D3DDEVTYPE_REF);
    CreatableTypes = {D3DDEVTYPE_REF};
    if (!c.HalFails)
        CreatableTypes.insert(D3DDEVTYPE_HAL);
    if (c.NoDirect3D) {
        Fake->Release();
        Fake = nullptr;
    }
    EXPECT_EQ(App->Create(), c.Result);
    EXPECT_EQ(Dialogs.Texts(), c.Texts);
    // A start that succeeds through the reference fallback shows a warning. A failed start shows
    // an error box whose caption is the window title.
    if (c.Result == S_OK) {
        EXPECT_STREQ(App->DeviceStatsText(), "REF (simulated pure hw vp)");
        EXPECT_EQ(Dialogs.Calls().front().Icon, platform::MessageIcon::Warning);
    } else {
        EXPECT_EQ(Dialogs.Calls().front().Icon, platform::MessageIcon::Error);
        EXPECT_EQ(Dialogs.Calls().front().Caption, "D3D9 Application");
    }
}

// Unattended, as a script runs `Fur --benchmark`: the same reports as single lines on the error
// stream, no box waiting for an answer, and the same outcome.
TEST_P(RenderAppStartTest, InABenchmarkGoToTheErrorStreamWithoutABox)
{
    const StartFailure& c = GetParam();
    auto& adapter = Fake->Adapters.front();
    if (c.NoDevices)
        adapter.Devices.clear();
    if (c.HasReference)
        adapter.Devices[D3DDEVTYPE_REF] = doubles::HardwareCaps(D3DDEVTYPE_REF);
    CreatableTypes = {D3DDEVTYPE_REF};
    if (!c.HalFails)
        CreatableTypes.insert(D3DDEVTYPE_HAL);
    if (c.NoDirect3D) {
        Fake->Release();
        Fake = nullptr;
    }
    std::ostringstream out, err;
    // In benchmark mode, reports go to the err stream in place of dialogs, and nothing is written
    // to out during a start.
    App->SetBenchmark(1.0, out, err);

    EXPECT_EQ(App->Create(), c.Result);
    EXPECT_TRUE(Dialogs.Calls().empty());
    std::string expected;
    // Each dialog text becomes one line: newlines turn into spaces and the caption is put in
    // front. For example, "...Direct3D\ndevices.\n\nThis sample will now exit." becomes "D3D9
    // Application: ...Direct3D devices.  This sample will now exit." followed by a newline.
    for (std::string text : c.Texts) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        expected += "D3D9 Application: " + text + "\n";
    }
    EXPECT_EQ(err.str(), expected);
    EXPECT_EQ(out.str(), "");
    // The fatal flag is set exactly when Create failed, including the NoDevices and NoDirect3D
    // cases.
    EXPECT_EQ(App->FatalError(), c.Result != S_OK);
}

// The suffix added to fatal texts, and the text used for codes with no message of their own.
const std::string Exit = "\n\nThis sample will now exit.";
const std::string Generic = "Generic application error. Enable\ndebug output for detailed information.";

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderAppStartTest,
    testing::Values(
        StartFailure{"NoDirect3D", true, false, false, false,
                     {"Could not initialize Direct3D. You may\nwant to check that the latest "
                      "version of\nDirectX is correctly installed on your\nsystem.  Also make sure "
                      "that this program\nwas compiled with header files that match\nthe installed "
                      "DirectX DLLs." + Exit},
                     RENDER_E_NO_DIRECT3D},
        StartFailure{"NoDevices", false, true, false, false,
                     {"Could not find any compatible Direct3D\ndevices." + Exit}, RENDER_E_NO_DEVICES},
        StartFailure{"HardwareFailsWithoutReference", false, false, true, false,
                     {Generic + Exit}, D3DERR_NOTAVAILABLE},
        StartFailure{"HardwareFailsAndTheReferenceTakesOver", false, false, true, true,
                     {Generic + "\n\nSwitching to the reference rasterizer,\na software device that "
                                "implements the entire\nDirect3D feature set, but runs very slowly."},
                     S_OK}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(RenderAppErrors, MessagesByCode)
{
    const std::pair<HRESULT, const char*> cases[] = {
        {RENDER_E_REFCOUNT, "A D3D object has a non-zero reference\ncount (meaning things were not "
                            "properly\ncleaned up)."},
        {RENDER_E_MEDIA, "Could not load required media."},
        {HRESULT_FILE_NOT_FOUND, "Could not load required media."},
        {RENDER_E_RESET, "Could not reset the Direct3D device."},
        {E_OUTOFMEMORY, "Not enough memory."},
        {D3DERR_OUTOFVIDEOMEMORY, "Not enough video memory."},
        {D3DERR_DRIVERINTERNALERROR, "A serious problem occured inside the display driver."},
        {E_FAIL, "Generic application error. Enable\ndebug output for detailed information."},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(ErrorMessage(code), text) << std::hex << code;
    // This message has several lines, and only its first line is fixed here.
    EXPECT_TRUE(ErrorMessage(RENDER_E_NULL_REFERENCE).starts_with("Warning: Nothing will be rendered.\n"));
}

TEST_F(RenderAppTest, ASecondFatalErrorShowsNothingAndADriverErrorIsAlwaysFatal)
{
    Create();
    // A driver error is made fatal even when it is reported as a warning. The later fatal reset
    // error then shows no second box.
    App->ReportError(D3DERR_DRIVERINTERNALERROR, ErrorKind::Warning);
    App->ReportError(RENDER_E_RESET, ErrorKind::Fatal);
    EXPECT_EQ(Dialogs.Texts(), std::vector<std::string>{
                                   "A serious problem occured inside the display driver." + Exit});
    EXPECT_TRUE(App->WindowClosed());
}

TEST(RenderAppKeys, AcceleratorTable)
{
    // The bool means Alt is held. Return alone toggles animation, while Alt with Return or Enter
    // toggles fullscreen. X quits only with Alt.
    EXPECT_EQ(AcceleratorCommand(Qt::Key_Escape, false), IDM_EXIT);
    EXPECT_EQ(AcceleratorCommand(Qt::Key_F2, false), IDM_CHANGEDEVICE);
    EXPECT_EQ(AcceleratorCommand(Qt::Key_Return, false), IDM_TOGGLESTART);
    EXPECT_EQ(AcceleratorCommand(Qt::Key_Return, true), IDM_TOGGLEFULLSCREEN);
    EXPECT_EQ(AcceleratorCommand(Qt::Key_Enter, true), IDM_TOGGLEFULLSCREEN);
    EXPECT_EQ(AcceleratorCommand(Qt::Key_Space, false), IDM_SINGLESTEP);
    EXPECT_EQ(AcceleratorCommand(Qt::Key_X, true), IDM_EXIT);
    EXPECT_EQ(AcceleratorCommand(Qt::Key_X, false), std::nullopt);
    EXPECT_EQ(AcceleratorCommand(Qt::Key_A, false), std::nullopt);
}

TEST(RenderAppBenchmark, LineFormat)
{
    // Frame times are in milliseconds. Three frames in 1.0 s give 3.00 fps. Sorted as 10, 20, 30,
    // the median is 20, and p99 falls on the largest value, 30.
    EXPECT_EQ(BenchmarkLine({30, 10, 20}, 1.0), "fps=3.00 median_ms=20.00 p99_ms=30.00 frames=3");
    // With no frames, every field is zero.
    EXPECT_EQ(BenchmarkLine({}, 1.0), "fps=0.00 median_ms=0.00 p99_ms=0.00 frames=0");
    std::vector<double> hundred;
    for (int i = 1; i <= 100; ++i)
        hundred.push_back(i);
    // Frames of 1 to 100 ms over 4 s give 25 fps. The median averages the middle pair, 50 and 51,
    // to get 50.50, and p99 lands on the 99th value.
    EXPECT_EQ(BenchmarkLine(hundred, 4.0), "fps=25.00 median_ms=50.50 p99_ms=99.00 frames=100");
}

}  // namespace
