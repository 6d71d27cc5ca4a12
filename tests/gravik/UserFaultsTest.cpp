// Faults found by using the clock utility as a new user: the busy label inside the skin, Save and
// Advanced during clock work, the start-up folder, missing pictures, the board check's messages.
#include "GravikFixture.h"

#include "platform/forms/SevenSegmentInteger.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QRegion>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

namespace gravik_test {
namespace {

using F = TGPUInfoForm;
using Texts = std::vector<std::string>;

// Holds the clock work inside one try until the test lets it go.
class HeldTry {
public:
    explicit HeldTry(doubles::FakeGpuLibrary& gpu, std::uint32_t heldCoreHz)
    {
        gpu.SetInternalTest(true);
        gpu.SetStability([this, heldCoreHz](std::uint32_t core, std::uint32_t) {
            if (core == heldCoreHz) {
                Reached.set_value();
                Released.wait();
            }
            return true;
        });
    }
    void WaitUntilReached() { Reached.get_future().wait(); }
    void Release() { Gate.set_value(); }

private:
    std::promise<void> Reached;
    std::promise<void> Gate;
    std::shared_future<void> Released = Gate.get_future().share();
};

class UserFaultsTest : public GravikFormTest {};

// --- The busy label lies wholly inside the real skin and its texts fit -----------------------

TEST_F(UserFaultsTest, BusyLabelLiesInsideTheSkinAndItsTextsFit)
{
    // The real skin of the program folder, whose cut-away corners and edges make the mask.
    std::filesystem::copy_file(std::filesystem::path(GVK_DIST_DIR) / "Image" / "back.bmp",
                               Folder.path() / "Image" / "back.bmp",
                               std::filesystem::copy_options::overwrite_existing);
    Sysfs.Remove("0000:01:00.0");  // memory shown doubled: the longest numbers
    HeldTry held(Gpu, MHz(4260));
    Gpu.SetClocks3D(MHz(4250), MHz(4240));
    CreateAndShow();

    Form().AutoImgClick();
    held.WaitUntilReached();
    QApplication::processEvents();
    QLabel* label = Form().BusyLabel;
    ASSERT_TRUE(label->isVisible());
    const std::string autoText = label->text().toStdString();
    EXPECT_NE(autoText.find("4260 / 8500 MHz"), std::string::npos) << autoText;
    EXPECT_NE(autoText.find("Esc"), std::string::npos) << autoText;

    // Whole inside the skin's shape, and covering no button.
    const QRegion shape = Form().mask();
    ASSERT_FALSE(shape.isEmpty());
    EXPECT_EQ(shape.intersected(label->geometry()), QRegion(label->geometry()));
    for (const auto& [button, name] : Buttons())
        EXPECT_FALSE(label->geometry().intersects((Form().*button)->geometry())) << name;

    // Every text it shows fits, the longest ones included.
    label->ensurePolished();
    const QFontMetrics metrics(label->font());
    const QRect room = label->contentsRect();
    for (const QString& text :
         {label->text(), QStringLiteral("Finishing the clock work before closing..."),
          QStringLiteral("Finishing the clock work, then Advanced starts..."),
          QStringLiteral("Setting the default clocks...")}) {
        const QRect needed = metrics.boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, text);
        EXPECT_TRUE(room.contains(needed)) << text.toStdString() << ": needs "
                                           << needed.width() << "x" << needed.height();
    }

    Form().CancelAuto();
    held.Release();
    Form().WaitForClockWork();
}

// --- During Auto the busy text and the displays show the same pair ---------------------------

TEST_F(UserFaultsTest, AutoShowsThePairUnderTestInTheTextAndTheDisplays)
{
    Sysfs.Remove("0000:01:00.0");  // memory shown doubled, so both memory displays are checked
    std::promise<void> reached;
    std::promise<void> gate;
    std::shared_future<void> released = gate.get_future().share();
    int tries = 0;
    Gpu.SetInternalTest(true);
    // Passes up to 437/387; the seventh try (435/385, in the 5 MHz phase, after the 10 MHz phase
    // moved the core display alone) is held.
    Gpu.SetStability([&](std::uint32_t core, std::uint32_t memory) {
        if (++tries == 7) {
            reached.set_value();
            released.wait();
        }
        return core <= MHz(437) && memory <= MHz(387);
    });
    CreateAndShow();

    Form().AutoImgClick();
    reached.get_future().wait();
    QApplication::processEvents();

    const std::string text = Form().BusyLabel->text().toStdString();
    EXPECT_NE(text.find("435 / 770 MHz"), std::string::npos) << text;
    EXPECT_EQ(Form().NvClk3DInteger->Value(), 435);
    EXPECT_EQ(Form().MClk3DInteger->Value(), 385);
    EXPECT_EQ(Form().MClk3DX2->Value(), 770);

    gate.set_value();
    Form().WaitForClockWork();
    QApplication::processEvents();
    EXPECT_EQ(Form().NvClk3DInteger->Value(), 437);
    EXPECT_EQ(Form().MClk3DX2->Value(), 774);
}

// --- A read-only program folder: the profile dialogs start at home, then where used last -------

// Sets environment variables for the test's life and puts the old values back.
class EnvironmentGuard {
public:
    EnvironmentGuard(std::initializer_list<std::pair<const char*, std::string>> values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            Saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name, value.c_str(), 1);
        }
    }
    ~EnvironmentGuard()
    {
        for (const auto& [name, value] : Saved)
            value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> Saved;
};

TEST_F(UserFaultsTest, ProfileDialogsLeaveAReadOnlyProgramFolderForHomeOrTheFolderUsedLast)
{
    namespace fs = std::filesystem;
    testing_support::TempFolder home;
    EnvironmentGuard environment{{"HOME", home.path().string()},
                                 {"XDG_CONFIG_HOME", (home.path() / ".config").string()}};
    CreateAndShow();
    const auto startFolders = [this] {
        std::vector<std::string> folders;
        for (const auto& call : Dialogs.Calls())
            folders.push_back(call.Options.InitialDir);
        Dialogs.Clear();
        return folders;
    };

    // A writable program folder keeps the dialogs there.
    Dialogs.Clear();
    Form().SaveFileImgClick();
    Form().OpenFileImgClick();
    EXPECT_EQ(startFolders(), Texts({".", "."}));

    fs::permissions(Folder.path(), fs::perms::owner_write | fs::perms::group_write |
                                       fs::perms::others_write, fs::perm_options::remove);
    struct Writable {
        fs::path At;
        ~Writable() { fs::permissions(At, fs::perms::owner_write, fs::perm_options::add); }
    } writableAgain{Folder.path()};

    Form().SaveFileImgClick();
    EXPECT_EQ(startFolders(), Texts({home.path().string()}));

    const fs::path profiles = home.path() / "profiles";
    fs::create_directories(profiles);
    Dialogs.QueueFileName((profiles / "fast.voc").string());
    Form().SaveFileImgClick();
    EXPECT_TRUE(fs::exists(profiles / "fast.voc"));
    Dialogs.Clear();
    Form().OpenFileImgClick();
    Form().SaveFileImgClick();
    EXPECT_EQ(startFolders(), Texts({profiles.string(), profiles.string()}));

    // A remembered folder that has gone leaves the dialogs at home again.
    fs::remove_all(profiles);
    Form().OpenFileImgClick();
    EXPECT_EQ(startFolders(), Texts({home.path().string()}));
}

// --- Save is refused during clock work --------------------------------------------------------

TEST_F(UserFaultsTest, SaveIsRefusedWhileAutoRuns)
{
    HeldTry held(Gpu, MHz(420));
    CreateAndShow();
    Dialogs.Clear();

    Form().AutoImgClick();
    held.WaitUntilReached();
    Form().SaveFileImgClick();
    Form().OpenFileImgClick();
    EXPECT_TRUE(Dialogs.Calls().empty());  // neither file dialog came up

    Form().CancelAuto();
    held.Release();
    Form().WaitForClockWork();
    QApplication::processEvents();

    // Once the work has ended Save works again.
    Dialogs.QueueFileName((Folder.path() / "after.voc").string());
    Form().SaveFileImgClick();
    std::ifstream saved(Folder.path() / "after.voc", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "420\r\n370\r\n");
}

// --- Advanced during Auto: stop, wait for the current try, then hand over ---------------------

TEST_F(UserFaultsTest, AdvancedDuringAutoHandsOverAfterTheCurrentTry)
{
    HeldTry held(Gpu, MHz(420));
    CreateAndShow();
    Gpu.ClearCalls();

    Form().AutoImgClick();
    held.WaitUntilReached();
    Form().AdvenImgClick();
    QApplication::processEvents();
    // The try in progress still drives the board: nothing started, the window still there.
    EXPECT_TRUE(Processes.StartedPrograms().empty());
    EXPECT_TRUE(Form().isVisible());

    held.Release();
    Form().WaitForClockWork();
    QApplication::processEvents();

    EXPECT_EQ(Processes.StartedPrograms(), Texts{".\\Volbrin.EXE"});
    EXPECT_FALSE(Form().isVisible());
    // The search stopped after the held try: nothing tried after it, and the library was
    // released before the hand-over's close was done.
    const auto tried = PairsSet(Gpu.CallsOf("nvuClockSet3D"), 2);
    ASSERT_FALSE(tried.empty());
    EXPECT_EQ(tried.back(), std::make_pair(420u, 370u));
    EXPECT_EQ(Gpu.Calls().back(), "nvuClockUnInit = 0");
    EXPECT_TRUE(Dialogs.Calls().empty());
}

// --- Without a Run value the program's own folder becomes current ------------------------------

TEST_F(UserFaultsTest, WithoutRunValueTheProgramFolderBecomesCurrent)
{
    const auto programFolder = Folder.path() / "program";
    std::filesystem::create_directories(programFolder);
    WritePictures(programFolder);
    std::filesystem::remove_all(Folder.path() / "Image");  // nothing to find where we stand
    testing_support::CurrentDirectoryGuard elsewhere(Sysfs.Root());
    GravikServices services = Services;
    services.ProgramFolder = programFolder;

    ASSERT_TRUE(Create(services));

    EXPECT_EQ(std::filesystem::canonical(std::filesystem::current_path()),
              std::filesystem::canonical(programFolder));
    EXPECT_EQ(PictureName(Form().ShapeImage->Picture()), "back.bmp");
    EXPECT_TRUE(Dialogs.Calls().empty());
    DestroyWindow();
}

TEST_F(UserFaultsTest, RunValueFolderWinsOverTheProgramFolder)
{
    const auto registered = Folder.path() / "registered";
    std::filesystem::create_directories(registered);
    Registry.PutValue("DovIrevEdu", (registered / "Volbrin").string());
    GravikServices services = Services;
    services.ProgramFolder = Folder.path() / "elsewhere";
    std::filesystem::create_directories(services.ProgramFolder);

    ASSERT_TRUE(Create(services));

    EXPECT_EQ(std::filesystem::canonical(std::filesystem::current_path()),
              std::filesystem::canonical(registered));
    DestroyWindow();
}

// --- A missing picture is reported once per run and the window stays usable -------------------

// A mouse move delivered to the control itself. QTest::mouseMove moves the display's pointer
// and leaves the move to the X server, which may deliver it after the check, or to another test's
// window over this one.
void MoveOver(QWidget* control, QPoint position)
{
    QMouseEvent move(QEvent::MouseMove, position, control->mapToGlobal(position), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(control, &move);
}

TEST_F(UserFaultsTest, MissingPictureIsReportedOnceAndTheOthersStillLoad)
{
    CreateAndShow();
    std::filesystem::remove(Folder.path() / "Image" / "save-1.bmp");
    ResetPictures();

    for (int move = 0; move < 5; ++move) {
        MoveOver(Form().ShapeImage, QPoint(20 + move, 20));
        MoveOver(Form().CloseImg, QPoint(3, 3 + move % 2));
    }

    const Texts errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("save-1.bmp"), std::string::npos) << errors[0];
    // The pictures after the missing one still load; the control keeps what it had.
    EXPECT_EQ(PictureOf(&F::OpenFileImg), "open-1.bmp");
    EXPECT_EQ(PictureOf(&F::MClkdelImg), "mrightb_1.bmp");
    EXPECT_EQ(PictureOf(&F::SaveFileImg), "sentinel");

    // Still usable: Exit closes the window.
    Form().CloseImgClick();
    QApplication::processEvents();
    EXPECT_FALSE(Form().isVisible());
}

// --- An unreadable device list: one message for the board check ------------------------------

TEST_F(UserFaultsTest, UnreadableDeviceListShowsScanDeviceErrorOnce)
{
    std::filesystem::remove_all(Sysfs.Root() / "bus");

    ASSERT_TRUE(Create());

    ASSERT_EQ(Dialogs.Texts(), Texts{"Scan Device Error"});
    EXPECT_TRUE(Form().MClk3DInteger->isHidden());
    EXPECT_FALSE(Form().MClk3DX2->isHidden());
}

}  // namespace
}  // namespace gravik_test
