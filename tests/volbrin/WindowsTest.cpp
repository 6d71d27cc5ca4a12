// The three windows on the real simulated board: start-up, showing, panels, buttons and close.
#include "WindowsFixture.h"
#include "doubles/BusHolder.h"
#include "doubles/OtherUser.h"
#include "platform/os/Paths.h"
#include "SteppedClock.h"
#include "volbrin/Controlunit.h"
#include "volbrin/Dtmunit.h"
#include "volbrin/Mainunit.h"

#include "common/shapeform/Shapeform.h"
#include "platform/forms/AnalogDisplay.h"
#include "platform/forms/ImageButton.h"
#include "platform/forms/LedRound.h"
#include "platform/forms/Slider.h"
#include "platform/os/FileDescriptor.h"
#include "volbrin/Nvvoltageunit.h"

#include <QApplication>
#include <QLabel>

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/file.h>

#include <fstream>
#include <functional>
#include <map>
#include <thread>

namespace {

// The caption is added beside the skin's controls: none of them moves, none lies under it.
void ExpectCaptionCoversNoControl(QWidget& window, const std::function<void()>& addCaption)
{
    std::map<QWidget*, QRect> before;
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        before[child] = child->geometry();
    addCaption();
    auto* caption = window.findChild<QLabel*>("SimulatedCaption");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), "SIMULATED BOARD");
    EXPECT_TRUE(window.rect().contains(caption->geometry()));
    for (const auto& [child, geometry] : before) {
        EXPECT_EQ(child->geometry(), geometry) << child->objectName().toStdString();
        // The skin itself lies under everything, and the discs orbit the whole ring, passing
        // under any place on it.
        if (geometry != window.rect() && !child->objectName().startsWith("Circle")) {
            EXPECT_FALSE(geometry.intersects(caption->geometry()))
                << child->metaObject()->className() << " " << child->objectName().toStdString() << " at "
                << geometry.x() << "," << geometry.y() << " " << geometry.width() << "x" << geometry.height();
        }
    }
}


using WindowsTest = VolbrinWindowsTest;

// Records the paths it loads and loads them with `inner`.
class RecordingLoader final : public platform::ModuleLoader {
public:
    explicit RecordingLoader(platform::ModuleLoader& inner) : Inner(inner) {}
    std::unique_ptr<platform::Module> Load(const std::filesystem::path& absolutePath) override
    {
        Paths.push_back(absolutePath);
        return Inner.Load(absolutePath);
    }
    std::vector<std::filesystem::path> Paths;

private:
    platform::ModuleLoader& Inner;
};

constexpr const char* WithTable = "[Fuzzy]\nGPUClock=450\nMEMClock=360\n";

TEST_F(WindowsTest, ShowingFillsTheReadoutsAndHidesWhatTheBoardLacks)
{
    struct Case {
        const char* Board;
        bool Regulators, Sensor;
    };
    for (const Case c : {Case{"", true, true}, Case{"[Regulators]\nPresent=0\n", false, true},
                         Case{"[Thermal]\nSensor=0\n", true, false}}) {
        SCOPED_TRACE(c.Board);
        WriteBoard(c.Board);
        std::filesystem::remove(Folder / "state.ini");
        Create(false);
        Show();
        EXPECT_EQ(Main->GPUClkLab->text(), "400");
        EXPECT_EQ(Main->MEM2ClkLab->text(), "700");
        EXPECT_TRUE(Main->MEM2ClkLab->isVisible());
        EXPECT_FALSE(Main->MEMClkLab->isVisible());
        EXPECT_EQ(Mode().MEMClkider->Max(), 1100);  // the doubled maximum
        EXPECT_EQ(Main->iAnalogGPUVoltage->isVisible(), c.Regulators);
        EXPECT_EQ(Main->GPUVoltageImg->isVisible(), c.Regulators);
        EXPECT_EQ(Main->DTMImg->isVisible(), c.Sensor);
        EXPECT_EQ(Main->Operations().HasTempThread(), c.Sensor);
        if (c.Regulators) {
            EXPECT_EQ(Main->iAnalogGPUVoltage->text(), "1.061 V");
        }
        if (!c.Sensor) {
            EXPECT_EQ(DTM().GPUTempLab->text(), "0");
        }
        Close();
        Panels.reset();
        Main.reset();
    }
}

TEST_F(WindowsTest, DefaultCodesAreStoredAtTheFirstStartOnly)
{
    WriteSettings("[Default]\nGPUVoltage=0\n");  // 0 counts as absent
    WriteBoard("[Regulators]\nCoreStartCode=40\nMemoryStartCode=41\n");
    Create();
    Show();
    EXPECT_EQ(Ini().ReadFloat("Default", "GPUVoltage", -1), 40);
    EXPECT_EQ(Ini().ReadFloat("Default", "MEMVoltage", -1), 41);
    Close();
    Panels.reset();
    Main.reset();

    std::filesystem::remove(Folder / "state.ini");
    WriteBoard("[Regulators]\nCoreStartCode=20\nMemoryStartCode=21\n");
    Create();
    Show();
    EXPECT_EQ(Ini().ReadFloat("Default", "GPUVoltage", -1), 40);
    EXPECT_EQ(Ini().ReadFloat("Default", "MEMVoltage", -1), 41);
}

TEST_F(WindowsTest, StartUpModeByTheStoredPanelAndMode)
{
    struct Case {
        const char *Active, *ActiveMode;
        bool ModePanelState::*Lit;
        bool Protect, Dtm, DTMThread;
    };
    const Case cases[] = {
        {"dem", "saving", &ModePanelState::iLedSave, true, false, false},
        {"DEM", "Default", &ModePanelState::iLedDef, true, false, false},
        {"Dem", "FUZZY", &ModePanelState::iLedFuzzy, true, false, false},
        {"DEM", "user", &ModePanelState::iLedUser, true, false, false},
        {"DEM", "Turbo", &ModePanelState::iLedDef, true, false, false},
        {"DTM", "protect", &ModePanelState::iLedDef, true, false, false},
        {"dtm", "Fuzzy", &ModePanelState::iLedDef, false, true, true},
        {"", "", &ModePanelState::iLedDef, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Active) + "/" + c.ActiveMode);
        WriteSettings(std::string(WithTable) + "[Active]\nActive=" + c.Active +
                      "\nActiveMode=" + c.ActiveMode + "\n");
        Create();
        Show();
        const PanelState s = Main->Model().Read();
        EXPECT_TRUE(s.Mode.*c.Lit);
        EXPECT_EQ(s.DTM.ProtectiLed, c.Protect);
        EXPECT_EQ(s.DTM.DTMiLed, c.Dtm);
        EXPECT_EQ(Main->Operations().HasDTMThread(), c.DTMThread);
        if (c.Lit == &ModePanelState::iLedFuzzy) {
            EXPECT_TRUE(s.Mode.FuzzySelected);
        }
        Close();
        Panels.reset();
        Main.reset();
    }
}

TEST_F(WindowsTest, UncleanExitIsReportedAtStartAndAtARestoreFromTheTray)
{
    WriteSettings(std::string(WithTable) + "[Default]\nShutdown=1\n[Active]\nActiveMode=User\n");
    Create();
    Show();
    EXPECT_EQ(Dialogs.Texts(), std::vector<std::string>{"Please double check you over clock value !"});
    EXPECT_EQ(Dialogs.Calls()[0].Caption, "Information");
    EXPECT_TRUE(Main->Model().Read().Mode.iLedDef);  // the mode it crashed in stays off
    EXPECT_EQ(Ini().ReadString("Active", "ActiveMode", ""), "Default");
    EXPECT_TRUE(Ini().ReadBool("Default", "Shutdown", false));
    EXPECT_TRUE(std::filesystem::exists(Marker()));

    Main->HideImgClick();
    EXPECT_FALSE(Main->isVisible());
    Main->TrayIconClick();
    Main->WaitForBoardWork();
    EXPECT_TRUE(Main->isVisible());
    EXPECT_EQ(Dialogs.Texts().size(), 2u);
    EXPECT_TRUE(Main->Model().Read().Mode.iLedDef);
    EXPECT_FALSE(Ini().ReadBool("APPCTRL", "Hidden", true));
    EXPECT_EQ(HookCalls(), (std::vector<std::string>{"SetHook", "SetHook"}));

    Close();
    EXPECT_EQ(HookCalls(), (std::vector<std::string>{"SetHook", "SetHook", "RemoveHook"}));
    EXPECT_FALSE(Ini().ReadBool("Default", "Shutdown", true));
    EXPECT_FALSE(std::filesystem::exists(Marker()));
    EXPECT_FALSE(Main->Operations().HasTempThread());
}

// After an unclean exit nothing of the mode the run crashed in reaches the board again: only the
// Default codes are written, no pair above the defaults is set, and it stays so while the workers
// run (ten seconds of their time), at the start and at a restore from the tray.
TEST_F(WindowsTest, AfterAnUncleanExitOnlyTheDefaultsReachTheBoard)
{
    SteppedClock time;
    ClockInUse = &time;
    WriteBoard("[Stability]\nCoreStableMHz=600\nMemoryStableMHz=550\n");
    HoldTemperature(40);  // cool: DTM would bring the fuzzy clocks back
    const std::string stored =
        "[Default]\nShutdown=1\nGPUVoltage=30\nMEMVoltage=33\n"
        "[Save]\nGPUVoltage=40\nMEMVoltage=45\n"
        "[UserMode]\nGPUClock=430\nMEMClock=380\nGPUVoltage=20\nMEMVoltage=22\n"
        "[Fuzzy]\nGPUClock=450\nMEMClock=360\nGPUVoltage=18\nMEMVoltage=19\n";
    const std::pair<const char*, const char*> cases[] = {
        {"DEM", "User"}, {"DEM", "Fuzzy"}, {"DEM", "Saving"}, {"DTM", "DTM"},
        {"DTM", "Fuzzy"}, {"DTM", "Protect"}, {"dtm", "user"},
    };
    for (const auto& [active, activeMode] : cases) {
        SCOPED_TRACE(std::string(active) + "/" + activeMode);
        std::filesystem::remove(Folder / "state.ini");
        ClearLog();
        WriteSettings(stored + "[Active]\nActive=" + active + "\nActiveMode=" + activeMode + "\n");
        Dialogs.Clear();
        Create();
        Show();
        EXPECT_EQ(Dialogs.Texts().front(), "Please double check you over clock value !");
        for (int second = 0; second < 10; ++second) {
            time.Advance(std::chrono::seconds(1));
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        Main->HideImgClick();
        Main->TrayIconClick();
        Main->WaitForBoardWork();
        for (int second = 0; second < 10; ++second) {
            time.Advance(std::chrono::seconds(1));
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        Close();
        EXPECT_THAT(CodesWritten(CoreRegulatorAddress), testing::Each(30));
        EXPECT_THAT(CodesWritten(MemoryRegulatorAddress), testing::Each(33));
        EXPECT_FALSE(CodesWritten(CoreRegulatorAddress).empty());
        EXPECT_EQ(RaisedSets(), std::vector<std::string>{});
        EXPECT_EQ(Main->GPUClkLab->text(), "400");
        EXPECT_FALSE(Main->Operations().HasDTMThread());
        Panels.reset();
        Main.reset();
    }
}

// A run that could not record itself in a read-only settings file is still caught by the running
// marker at the next start.
TEST_F(WindowsTest, TheRunningMarkerCatchesACrashTheSettingsCouldNotRecord)
{
    WriteBoard("[Stability]\nCoreStableMHz=600\nMemoryStableMHz=550\n");
    WriteSettings("[Default]\nShutdown=0\nGPUVoltage=30\nMEMVoltage=33\n[UserMode]\nGPUClock=460\n"
                  "MEMClock=400\nGPUVoltage=20\nMEMVoltage=22\n[Active]\nActive=DEM\nActiveMode=User\n");
    std::filesystem::permissions(Folder / "Gravik.ini", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::group_read |
                                                            std::filesystem::perms::others_read);
    Create();
    Show();
    EXPECT_TRUE(Dialogs.Texts().empty());
    EXPECT_EQ(Main->GPUClkLab->text(), "460");  // the trial pair, in force when the run dies
    EXPECT_FALSE(Ini().ReadBool("Default", "Shutdown", false));  // the file could not say so
    Crash();

    Create();
    Show();
    EXPECT_EQ(Dialogs.Texts(), std::vector<std::string>{"Please double check you over clock value !"});
    EXPECT_EQ(Main->GPUClkLab->text(), "400");
    EXPECT_TRUE(Main->Model().Read().Mode.iLedDef);
    Close();
    EXPECT_FALSE(std::filesystem::exists(Marker()));
}

// A settings file that is there but cannot be read leaves the board as it is (no fallback codes,
// no mode), says why once, and the showing goes on as soon as the file can be read.
TEST_F(WindowsTest, AnUnreadableSettingsFileLeavesTheBoardAlone)
{
    // (A file without read permission is the same case; root reads it anyway, so the settings
    // tests cover that one as an ordinary user.)
    enum class Cause { LockHeld, NotAFile };
    const std::string stored = "[Default]\nGPUVoltage=32\nMEMVoltage=34\n[Active]\nActiveMode=Default\n";
    for (const Cause cause : {Cause::LockHeld, Cause::NotAFile}) {
        SCOPED_TRACE(cause == Cause::LockHeld ? "lock held" : "not a file");
        std::filesystem::remove(Folder / "state.ini");
        platform::FileDescriptor lock;
        if (cause == Cause::LockHeld) {
            WriteSettings(stored);
            lock = platform::FileDescriptor(::open((Folder / "Gravik.ini.lock").c_str(), O_RDWR | O_CREAT, 0600));
            ASSERT_EQ(::flock(lock.Get(), LOCK_EX), 0);
        } else {
            std::filesystem::remove(Folder / "Gravik.ini");
            std::filesystem::create_directory(Folder / "Gravik.ini");
        }
        ClearLog();
        doubles::ManualClock instant;  // the wait for the lock passes at once
        testing::internal::CaptureStderr();
        Create(true, {.BaseFolder = {}, .DecimalSeparator = {}, .Clock = &instant});
        Show();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("Gravik.ini cannot be read"), std::string::npos) << said;
        EXPECT_EQ(CodesWritten(CoreRegulatorAddress), std::vector<int>{});
        EXPECT_EQ(RaisedSets(), std::vector<std::string>{});
        EXPECT_EQ(CountOf("nvuClockSet3D"), 0);
        EXPECT_EQ(Main->GPUClkLab->text(), "400");  // what the board reports
        EXPECT_TRUE(Dialogs.Texts().empty());

        // Free again: the showing finishes with the stored codes.
        if (cause == Cause::LockHeld) {
            lock = platform::FileDescriptor();
        } else {
            std::filesystem::remove(Folder / "Gravik.ini");
            WriteSettings(stored);
        }
        EXPECT_TRUE(Until([&] { return !CodesWritten(CoreRegulatorAddress).empty() && !Main->BoardWorkRunning(); }));
        EXPECT_THAT(CodesWritten(CoreRegulatorAddress), testing::Each(32));
        EXPECT_TRUE(Ini().ReadBool("Default", "Shutdown", false));
        Close();
        Panels.reset();
        Main.reset();
    }
}

// Started from a shell in some folder, with an autostart entry naming a folder that is gone: every
// name resolves in the program's own folder, nothing is loaded from the caller's.
TEST_F(WindowsTest, AMissingRunFolderFallsBackToTheProgramFolder)
{
    const std::filesystem::path caller = Folder / "caller";
    std::filesystem::create_directory(caller);
    for (const char* library : {"nvgpio.so", "DX3DAPI.so"})
        std::filesystem::create_symlink(std::filesystem::path(GVK_DIST_DIR) / library, caller / library);
    Registry.PutValue("DovIrevEdu", (Folder / "moved-away" / "Volbrin").string());
    std::filesystem::current_path(caller);
    ProgramFolderInUse = Folder;
    RecordingLoader loader(Loader);
    LoaderInUse = &loader;

    testing::internal::CaptureStderr();
    Create();
    Show();
    Close();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::filesystem::current_path(), Folder);
    ASSERT_FALSE(loader.Paths.empty());
    for (const std::filesystem::path& path : loader.Paths)
        EXPECT_EQ(path.parent_path(), Folder) << path;
    EXPECT_NE(said.find("moved-away"), std::string::npos) << said;
    EXPECT_EQ(said.find("moved-away"), said.rfind("moved-away")) << said;
    EXPECT_FALSE(Main->ShapeForm1->Picture().isNull());
}

namespace fs = std::filesystem;

// A folder for entries the user's own: below the home folder, which only the user (or root) can
// change; empty when the home folder is not like that here.
fs::path OwnScratchFolder()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || !platform::OnlyOwnerMayChange(home))
        return {};
    std::string pattern = (fs::path(home) / ".gvk-entry-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    ::chmod(pattern.c_str(), 0755);
    return pattern;
}

// A stale autostart entry whose folder now holds someone else's libraries: the libraries always
// come from the program folder, and the entry's folder becomes the working folder only when
// nobody but the user can change it or a folder above it.
TEST_F(WindowsTest, LibrariesComeFromTheProgramFolderWhateverFolderTheEntryNames)
{
    const fs::path base = OwnScratchFolder();
    struct Case {
        const char* Name;
        const char* Entry;  // below `base`
        mode_t Mode;        // of the entry's folder; 0: not made
        bool OtherOwner;
        bool Entered;
    };
    const Case cases[] = {
        {"missing", "gone", 0, false, false},
        {"another user's", "other", 0755, true, false},
        {"world-writable", "open", 0777, false, false},
        {"in a sticky shared folder", "shared/mine", 0755, false, false},
        {"the user's own", "mine", 0755, false, true},
    };
    if (base.empty())
        GTEST_SKIP() << "the home folder can be changed by others here";
    fs::create_directory(base / "shared");
    ::chmod((base / "shared").c_str(), 01777);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.OtherOwner && ::geteuid() != 0) {
            std::printf("skipped \"%s\": making another user's folder needs root\n", c.Name);
            continue;
        }
        const fs::path entry = base / c.Entry;
        if (c.Mode != 0) {
            fs::create_directories(entry);
            for (const char* planted : {"nvgpio.so", "DX3DAPI.so", "Image"})
                fs::create_symlink(fs::path(GVK_DIST_DIR) / planted, entry / planted);
            ::chmod(entry.c_str(), c.Mode);
            if (c.OtherOwner)
                GiveToUnprivileged(entry);
        }
        Registry.PutValue("DovIrevEdu", (entry / "Volbrin").string());
        RecordingLoader loader(Loader);
        LoaderInUse = &loader;
        Create();
        Show();
        Close();
        Panels.reset();
        Main.reset();
        EXPECT_EQ(fs::current_path(), c.Entered ? fs::canonical(entry) : Folder);
        ASSERT_FALSE(loader.Paths.empty());
        for (const fs::path& path : loader.Paths)
            EXPECT_EQ(path.parent_path(), Folder) << path;
    }
    fs::current_path(Folder);
    fs::remove_all(base);
}

// Another program stopped while it holds the bus lock (Ctrl-Z on a logger): the showing still
// ends, with the regulators taken as not answering; and a close during a wait for a bus held
// elsewhere ends that wait instead of waiting on.
TEST_F(WindowsTest, ABusHeldElsewhereHoldsUpNeitherTheShowingNorTheClose)
{
    doubles::BusHolder holder(Folder / "gravik-i2c.lock");
    ASSERT_TRUE(holder.Holding);
    holder.Stop();
    Create();
    Show();
    EXPECT_EQ(Main->Operations().VoltageControl, nullptr);
    EXPECT_FALSE(Main->iAnalogGPUVoltage->isVisible());
    Close();
    Panels.reset();
    Main.reset();

    // A holder that goes on (and would keep the bus past the close): only the close ends the wait.
    holder.Let();
    doubles::BusHolder busy(Folder / "gravik-i2c.lock");
    ASSERT_TRUE(busy.Holding);
    ClearLog();
    Create();
    Main->show();
    // The showing binds the bus right before its first transaction.
    ASSERT_TRUE(Until([&] {
        for (const std::string& call : Log())
            if (call.rfind("nvuI2CInit", 0) == 0)
                return true;
        return false;
    }));
    Main->close();  // the board work is under way: the close waits for it, and it for the bus
    Main->WaitForBoardWork();
    Main->close();
    EXPECT_FALSE(Main->isVisible());
    EXPECT_TRUE(Dialogs.Texts().empty());
}

// The DTM example on the real board: fuzzy table 450/360 MHz over 400/350, Limit 100, Gap 80,
// Bottom 75; then Protect above its limit of 100.
TEST_F(WindowsTest, DTMThrottlesAndProtectFallsToSavingOnTheBoard)
{
    SteppedClock time;
    ClockInUse = &time;
    using namespace std::chrono_literals;
    WriteBoard("[Stability]\nCoreStableMHz=600\nMemoryStableMHz=550\n");
    HoldTemperature(78);
    WriteSettings(std::string(WithTable) + "[Active]\nActive=DTM\nActiveMode=DTM\n");
    Create();
    Show();
    ASSERT_TRUE(Until([&] { return Main->Model().Read().Main.GPUTemperature == 78; }));
    time.Advance(5s);
    EXPECT_TRUE(Until([&] { return Main->GPUClkLab->text() == "435"; })) << Main->GPUClkLab->text().toStdString();

    DTM().ProtectiLedClick();
    HoldTemperature(101);
    time.Advance(2s);
    ASSERT_TRUE(Until([&] { return Main->Model().Read().Main.GPUTemperature == 101; }));
    time.Advance(5s);
    EXPECT_TRUE(Until([&] { return Main->GPUClkLab->text() == "400"; })) << Main->GPUClkLab->text().toStdString();
    EXPECT_EQ(Ini().ReadString("Active", "ActiveMode", ""), "Protect");
    Close();
}

TEST_F(WindowsTest, StartedFromAnotherFolderWorksInTheRunValuesFolder)
{
    std::filesystem::current_path("/");
    Create();
    EXPECT_EQ(std::filesystem::current_path(), Folder);
    EXPECT_FALSE(Main->ShapeForm1->Picture().isNull());
    EXPECT_FALSE(Mode().TestImg->Picture().isNull());
    EXPECT_TRUE(Dialogs.Texts().empty());
}

TEST_F(WindowsTest, TheDiscsRunOnTheirCircle)
{
    EXPECT_EQ(DiscPosition(90).Left, 312);
    EXPECT_EQ(DiscPosition(90).Top, 225);
    EXPECT_EQ(DiscPosition(91).Left, 311);
    EXPECT_EQ(DiscPosition(91).Top, 227);
    Create();
    Main->TimerTimer();
    EXPECT_EQ(Main->CircleBlueImg->pos(), QPoint(311, 227));
    EXPECT_EQ(Main->CircleRedImg->pos(), QPoint(DiscPosition(211).Left, DiscPosition(211).Top));
}

TEST_F(WindowsTest, DraggingMovesThePanelsAlongAndOpeningPlacesThem)
{
    WriteSettings(WithTable);
    Create();
    Show();
    const QPoint main = Main->pos(), mode = Mode().pos(), dtm = DTM().pos();
    Main->ShapeForm1MouseDown(Qt::LeftButton, QPoint(200, 20));
    Main->ShapeForm1MouseMove(Qt::LeftButton, QPoint(230, 5));
    EXPECT_EQ(Main->pos() - main, QPoint(30, -15));
    EXPECT_EQ(Mode().pos() - mode, QPoint(30, -15));
    EXPECT_EQ(DTM().pos() - dtm, QPoint(30, -15));
    EXPECT_FALSE(Main->Timer->isActive());

    const QPoint opened = Main->pos();
    Main->DEMImgClick();
    Main->WaitForPanels();
    EXPECT_TRUE(Mode().isVisible());
    EXPECT_TRUE(DTM().isVisible());
    EXPECT_EQ(Mode().pos(), opened + QPoint(-220, 132));
    EXPECT_EQ(DTM().pos(), opened + QPoint(Main->width() - DTM().width() - 10 + 220, 132));
    EXPECT_EQ(Main->pos(), opened + QPoint(0, -154));
    EXPECT_TRUE(Mode().isEnabled());
    EXPECT_FALSE(DTM().isEnabled());
    EXPECT_EQ(Ini().ReadString("Active", "Active", ""), "DEM");
}

TEST_F(WindowsTest, OKAsksInUserModeAndHandsOverWhateverTheAnswer)
{
    for (auto answer : {platform::MessageAnswer::Yes, platform::MessageAnswer::No}) {
        SCOPED_TRACE(answer == platform::MessageAnswer::Yes ? "Yes" : "No");
        WriteSettings(std::string(WithTable) + "[Active]\nActiveMode=User\n");
        Create();
        Show();
        Dialogs.Clear();
        Dialogs.QueueAnswer(answer);
        Main->OKImgClick();
        Main->WaitForBoardWork();
        ASSERT_FALSE(Dialogs.Calls().empty());
        EXPECT_EQ(Dialogs.Calls()[0].Text, "Do you want to set new volue ?");
        EXPECT_EQ(Dialogs.Calls()[0].Caption, "QUESTION");
        EXPECT_EQ(Dialogs.Calls()[0].Buttons, platform::MessageButtons::YesNo);
        EXPECT_EQ(Ini().ReadString("UserMode", "GPUClock", "none") != "none",
                  answer == platform::MessageAnswer::Yes);
        EXPECT_EQ(Processes.StartedPrograms().back(), ".\\Gravik.exe");
        EXPECT_FALSE(Main->isVisible());
        EXPECT_FALSE(Ini().ReadBool("Default", "Shutdown", true));
        Panels.reset();
        Main.reset();
        std::filesystem::remove(Folder / "Gravik.ini");
    }
}

TEST_F(WindowsTest, HideWithoutANotificationAreaMinimisesAndSaysSoOnce)
{
    TrayAvailable = false;
    WriteSettings(WithTable);
    Create();
    Show();
    Dialogs.Clear();
    Main->HideImgClick();
    Main->TrayIconClick();
    Main->HideImgClick();
    EXPECT_TRUE(Main->MinimisedInsteadOfTray);
    EXPECT_EQ(Dialogs.Texts().size(), 1u);
    EXPECT_TRUE(Main->isVisible());
}

TEST_F(WindowsTest, WithoutANotificationAreaRestoringShowsThePanelsAgain)
{
    TrayAvailable = false;
    WriteSettings(WithTable);
    Create();
    Show();
    Main->DEMImgClick();
    Main->WaitForPanels();
    ASSERT_TRUE(Mode().isVisible() && DTM().isVisible());
    Main->HideImgClick();
    EXPECT_TRUE(Main->isMinimized());
    EXPECT_FALSE(Mode().isVisible() || DTM().isVisible());

    Main->showNormal();  // what the task bar's restore does to the window
    QCoreApplication::processEvents();
    EXPECT_TRUE(Mode().isVisible());
    EXPECT_TRUE(DTM().isVisible());
    EXPECT_TRUE(Mode().isEnabled());
    EXPECT_FALSE(DTM().isEnabled());
}

// On a board outside the list the memory clock is shown doubled until a User Apply clears that;
// from then on the readout, the slider and its range are in single MHz, and a second Apply
// sends what the display shows.
TEST_F(WindowsTest, UserApplyTwiceOnAnUnlistedBoardKeepsOneMemoryUnit)
{
    WriteBoard("[Stability]\nCoreStableMHz=600\nMemoryStableMHz=550\n");
    WriteSettings(std::string(WithTable) + "[Active]\nActive=DEM\nActiveMode=User\n");
    Create(false);
    Show();
    auto boardMemoryMHz = [&] {
        BoardGuard guard(Board);
        Main->Operations().ClockControl->ReadClocks3D();
        return static_cast<int>(Main->Operations().ClockControl->MemoryClock3D() / 1'000'000);
    };
    auto expectMemoryShown = [&](int factor, int boardMHz) {
        SCOPED_TRACE("shown " + std::to_string(factor) + " x " + std::to_string(boardMHz));
        QCoreApplication::processEvents();
        EXPECT_EQ(boardMemoryMHz(), boardMHz);
        ASSERT_TRUE(Main->MEM2ClkLab->isVisible());
        EXPECT_EQ(Main->MEM2ClkLab->text().toInt(), factor * boardMHz);
        EXPECT_EQ(Main->MEMClkLab->text().toInt(), factor * boardMHz);
        EXPECT_EQ(Mode().MEMClkider->Position(), factor * boardMHz);
        EXPECT_EQ(Mode().MEMClkider->Min(), factor * 350);
        EXPECT_EQ(Mode().MEMClkider->Max(), factor * 550);
    };
    expectMemoryShown(2, 350);

    Mode().GPUClkider->SetPosition(420);
    Mode().MEMClkider->SetPosition(740);
    Mode().TestImgClick();
    Main->WaitForBoardWork();
    expectMemoryShown(1, 370);

    Mode().TestImgClick();
    Main->WaitForBoardWork();
    expectMemoryShown(1, 370);

    Mode().MEMClkider->SetPosition(380);
    Mode().TestImgClick();
    Main->WaitForBoardWork();
    expectMemoryShown(1, 380);
    EXPECT_EQ(Dialogs.Texts(), std::vector<std::string>(3, " Test GPU and Memory PASS !"));
    EXPECT_EQ(Ini().ReadString("UserMode", "MEMClock", ""), "380");
}

TEST_F(WindowsTest, TheGaugeGrowsOneDegreePerTwoCelsius)
{
    // Pixels of the fill: blue to red, never green (the track is black, the glow white to red).
    auto fill = [](const QImage& gauge, bool reddish) {
        int count = 0;
        for (int y = 0; y < gauge.height(); ++y)
            for (int x = 0; x < gauge.width(); ++x) {
                const QRgb p = gauge.pixel(x, y);
                if (qAlpha(p) != 0 && qGreen(p) == 0 && (qRed(p) > qBlue(p)) == reddish &&
                    qRed(p) + qBlue(p) > 0)
                    ++count;
            }
        return count;
    };
    EXPECT_EQ(fill(TemperatureGauge(1), false) + fill(TemperatureGauge(1), true), 0);
    EXPECT_EQ(fill(TemperatureGauge(-4), false), 0);
    EXPECT_GT(fill(TemperatureGauge(2), false), 0);
    EXPECT_EQ(fill(TemperatureGauge(2), true), 0);
    EXPECT_GT(fill(TemperatureGauge(160), true), fill(TemperatureGauge(100), true));
}

TEST_F(WindowsTest, LoadHintsReadsTheLanguageSection)
{
    WriteSettings(std::string(WithTable) + "[ENU]\nExit=Leave\nVTest=Try it\nGPUClockDown=Cool\n");
    Create();
    Show();
    EXPECT_EQ(Main->LanguageSection, "ENU");
    EXPECT_EQ(Main->CloseImg->toolTip(), "Leave");
    EXPECT_EQ(Mode().TestImg->toolTip(), "Try it");
    EXPECT_EQ(Mode().iLedUser->toolTip(), "");
    EXPECT_EQ(DTM().ProtectiLed->toolTip(), "Cool");
}

// The program gives no panels: the window builds them once its first paint is out, with the
// model's state and the hints, and adds the tray icon then; a click that needs them earlier
// builds them at once.
TEST_F(WindowsTest, WithoutGivenPanelsTheWindowBuildsThemAfterItsFirstPaint)
{
    WriteSettings(std::string(WithTable) + "[ENU]\nVTest=Try it\nGPUClockDown=Cool\n");
    GivePanels = false;
    Create();
    EXPECT_EQ(Main->ModePanel(), nullptr);
    Main->show();
    EXPECT_EQ(Main->TrayAdds, 0) << "the icon waits for the first paint";
    ASSERT_TRUE(Until([&] { return Main->ModePanel() != nullptr && Main->DTMPanel() != nullptr; }));
    EXPECT_EQ(Main->TrayAdds, 1);
    Main->WaitForBoardWork();
    QCoreApplication::processEvents();
    EXPECT_EQ(Main->ModePanel()->TestImg->toolTip(), "Try it");
    EXPECT_EQ(Main->DTMPanel()->ProtectiLed->toolTip(), "Cool");
    EXPECT_EQ(Main->ModePanel()->GPUClkider->Position(),
              Main->Model().Read().Mode.Slider(SliderId::GPUClkider).Position);
    Main->DEMImgClick();
    Main->WaitForPanels();
    EXPECT_TRUE(Main->ModePanel()->isVisible());
    EXPECT_TRUE(Main->DTMPanel()->isVisible());
}

// Spins, without serving events (which would paint the window), until a worker waits on `time`.
bool WorkerWaitsOn(const SteppedClock& time)
{
    for (int spins = 0; time.Waiters() == 0; ++spins) {
        if (spins > 10'000'000)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The showing's board work starts once the first paint is out; a window that gets no paint
// waits no longer than the limit, on the worker's clock.
TEST_F(WindowsTest, TheShowingReadsTheBoardOnceTheFirstPaintIsOutOrTheWaitEnds)
{
    SteppedClock time;
    ClockInUse = &time;
    for (const bool painted : {true, false}) {
        SCOPED_TRACE(painted ? "painted" : "not painted");
        ClearLog();
        Create();
        Main->setUpdatesEnabled(painted);  // a window with updates off gets no paint event
        Main->show();
        ASSERT_TRUE(WorkerWaitsOn(time));
        EXPECT_TRUE(Log().empty()) << Log().front();
        if (!painted) {
            for (int i = 0; i < 20; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            EXPECT_EQ(time.Waiters(), 1);
            EXPECT_TRUE(Log().empty());
            time.Advance(TVoltageForm::FirstPaintWaitLimit);
            Main->setUpdatesEnabled(true);
        }
        Main->WaitForBoardWork();
        EXPECT_GT(CountOf("nvuClockGet3D"), 0);
        EXPECT_EQ(Main->GPUClkLab->text(), "400");
        Close();
        Panels.reset();
        Main.reset();
    }
}

// The busy text shows only for board work that lasts: not when the work starts (so not in the
// first paint, while the showing's work waits for it), and once the delay has passed.
TEST_F(WindowsTest, TheBusyTextShowsOnlyForBoardWorkThatLasts)
{
    SteppedClock time;
    ClockInUse = &time;
    Create();
    Main->setUpdatesEnabled(false);  // no paint: the showing's work waits on the clock
    Main->SetBusyDelay(std::chrono::hours(1));  // however slowly the worker gets to its wait
    Main->show();
    ASSERT_TRUE(WorkerWaitsOn(time));
    QCoreApplication::processEvents();
    EXPECT_FALSE(Main->BusyLabel->isVisible());
    EXPECT_NE(Main->cursor().shape(), Qt::BusyCursor);

    Main->SetBusyDelay(std::chrono::milliseconds(0));  // restarts the delay, now at once
    ASSERT_TRUE(Until([&] { return Main->BusyLabel->isVisible(); }));
    EXPECT_EQ(Main->BusyLabel->text(), "Reading the board...");
    EXPECT_THAT(Main->BusyLabel->styleSheet().toStdString(), testing::HasSubstr("border-radius"));
    EXPECT_EQ(Main->cursor().shape(), Qt::BusyCursor);

    time.Advance(TVoltageForm::FirstPaintWaitLimit);
    Main->setUpdatesEnabled(true);
    Main->WaitForBoardWork();
    EXPECT_FALSE(Main->BusyLabel->isVisible());
    EXPECT_NE(Main->cursor().shape(), Qt::BusyCursor);
    Close();  // while the workers' clock lives
    Panels.reset();
    Main.reset();
}

// Once the first paint is out the window first waits for the display server to handle the
// frame, and only then builds its panels (and lets the showing's board work go on).
TEST_F(WindowsTest, AfterTheFirstPaintTheDisplayIsWaitedForFirst)
{
    GivePanels = false;
    int waits = 0;
    bool panelsBuiltBefore = false;
    DisplayWait = [&] {
        ++waits;
        panelsBuiltBefore = Main->ModePanel() != nullptr;
    };
    Create();
    Main->show();
    ASSERT_TRUE(Until([&] { return Main->ModePanel() != nullptr; }));
    EXPECT_EQ(waits, 1);
    EXPECT_FALSE(panelsBuiltBefore);
    Main->WaitForBoardWork();
    Main->update();
    QCoreApplication::processEvents();
    EXPECT_EQ(waits, 1) << "later paints wait for nothing";
}

TEST_F(WindowsTest, ADemClickBeforeTheFirstPaintBuildsThePanelsAtOnce)
{
    GivePanels = false;
    Create();
    Main->DEMImgClick();
    ASSERT_NE(Main->ModePanel(), nullptr);
    Main->WaitForPanels();
    EXPECT_TRUE(Main->ModePanel()->isVisible());
}

TEST_F(WindowsTest, TheBoardIsNamedInTheTrayTipAndASimulatedOneInTheTitleAndACaption)
{
    Create(false);
    Show();
    Main->ShowBoard("AMD Radeon RX 6800 (card1, amdgpu)", false);
    EXPECT_EQ(Main->TrayToolTip(), "Kelvorn VGA Over Clock Utility\nAMD Radeon RX 6800 (card1, amdgpu)");
    EXPECT_EQ(Main->windowTitle(), "Volbrin");
    EXPECT_EQ(Main->findChild<QLabel*>("SimulatedCaption"), nullptr);
    ExpectCaptionCoversNoControl(*Main, [&] { Main->ShowBoard("Simulated board", true); });
    EXPECT_EQ(Main->windowTitle(), "Volbrin - Simulated board");
    EXPECT_EQ(Main->TrayToolTip(), "Kelvorn VGA Over Clock Utility\nSimulated board");
}

}  // namespace
