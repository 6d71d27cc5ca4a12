// The remaining buttons through the main window: Boot on a real autostart folder, Save and Open
// of clock profiles, Advanced, Web, About and Test 3D.
#include "GravikFixture.h"

#include "gravik/About.h"
#include "gravik/Test3dthread.h"
#include "platform/forms/SevenSegmentInteger.h"
#include "platform/os/XdgAutostartRegistry.h"

#include <QApplication>
#include <QPushButton>

#include <fstream>
#include <numeric>
#include <optional>
#include <sstream>

namespace gravik_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using F = TGPUInfoForm;
using Texts = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The lines of a desktop entry that start with `key=`, without the key.
Texts EntryLines(const fs::path& file, const std::string& key)
{
    std::istringstream text(ReadFile(file));
    Texts values;
    for (std::string line; std::getline(text, line);)
        if (line.rfind(key + "=", 0) == 0)
            values.push_back(line.substr(key.size() + 1));
    return values;
}

// --- Boot ----------------------------------------------------------------------------------

struct BootCase {
    const char* Name;
    const char* ProgramFolder;  // under the temporary folder; "" for the folder itself
    // The Exec and Path values as the entry file must hold them, "{dir}" for the temporary
    // folder (quoted and escaped by the desktop-entry rules).
    const char* ExecLine;
    const char* PathLine;
};

void PrintTo(const BootCase& c, std::ostream* os) { *os << c.Name; }

class BootTest : public GravikFormTest {
protected:
    ~BootTest() override { DestroyWindow(); }

    void CreateWithAutostartFolder(const fs::path& folder)
    {
        Autostart.emplace(folder);
        BootServices = std::make_unique<GravikServices>(GravikServices{
            Loader, Dialogs, Clock, *Autostart, Devices, Processes, Windows, 0x0409});
        ASSERT_TRUE(Create(*BootServices));
        ASSERT_FALSE(Form().BootRegistered);
    }
    std::optional<std::string> RunValue()
    {
        auto key = platform::XdgAutostartRegistry(AutostartFolder).OpenRunKey();
        return key ? key->QueryValue("DovIrevEdu") : std::nullopt;
    }

    fs::path AutostartFolder = Folder.path() / "config" / "autostart";
    fs::path EntryFile = AutostartFolder / "DovIrevEdu.desktop";
    std::optional<platform::XdgAutostartRegistry> Autostart;
    std::unique_ptr<GravikServices> BootServices;
};

class BootTwice : public BootTest, public testing::WithParamInterface<BootCase> {};

std::string WithFolder(std::string text, const fs::path& folder)
{
    const std::string canonical = fs::canonical(folder).string();
    for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}"))
        text.replace(at, 5, canonical);
    return text;
}

TEST_P(BootTwice, FirstClickWritesTheEntrySecondRemovesIt)
{
    const BootCase& c = GetParam();
    const fs::path programFolder = Folder.path() / c.ProgramFolder;
    WritePictures(programFolder);
    testing_support::CurrentDirectoryGuard inProgramFolder(programFolder);
    CreateWithAutostartFolder(AutostartFolder);  // missing: the first click creates it

    Form().BootImgClick();

    EXPECT_TRUE(Form().BootRegistered);
    EXPECT_EQ(PictureOf(&F::BootImg), "set-1.bmp");
    EXPECT_EQ(RunValue(), (fs::canonical(programFolder) / "Volbrin").string());
    EXPECT_EQ(EntryLines(EntryFile, "Exec"), Texts{WithFolder(c.ExecLine, Folder.path())});
    EXPECT_EQ(EntryLines(EntryFile, "Path"), Texts{WithFolder(c.PathLine, Folder.path())});
    EXPECT_EQ(EntryLines(EntryFile, "Type"), Texts{"Application"});
    {
        // The next start, from anywhere, finds its folder through the entry.
        fs::create_directories(Folder.path() / "elsewhere");
        testing_support::CurrentDirectoryGuard elsewhere(Folder.path() / "elsewhere");
        TGPUInfoForm next(*BootServices);
        ASSERT_TRUE(next.FormCreate());
        EXPECT_TRUE(next.BootRegistered);
        EXPECT_EQ(fs::current_path(), fs::canonical(programFolder));
    }

    Form().BootImgClick();

    EXPECT_FALSE(Form().BootRegistered);
    EXPECT_EQ(PictureOf(&F::BootImg), "set-2.bmp");
    EXPECT_EQ(RunValue(), std::nullopt);
    EXPECT_FALSE(fs::exists(EntryFile));
    EXPECT_TRUE(Dialogs.Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Gravik, BootTwice,
    testing::Values(
        BootCase{"Plain", "", R"("{dir}/Volbrin")", "{dir}"},
        BootCase{"Space", "My Clock", R"("{dir}/My Clock/Volbrin")", "{dir}/My Clock"},
        // Quote, dollar and backslash are escaped for Exec, then the backslash once more as a
        // string value; a percent sign is doubled.
        BootCase{"Quoting", "a \"b\" $HOME 100%",
                 R"("{dir}/a \\"b\\" \\$HOME 100%%/Volbrin")",
                 "{dir}/a \"b\" $HOME 100%"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(BootTest, UncreatableFolderIsReportedWithFlagAndPictureToggled)
{
    const fs::path blocker = Folder.Write("config", "a file where the folder should be");
    CreateWithAutostartFolder(blocker / "autostart");

    for (bool registered : {true, false}) {
        Dialogs.Clear();
        Form().BootImgClick();

        EXPECT_EQ(Form().BootRegistered, registered);
        EXPECT_EQ(PictureOf(&F::BootImg), registered ? "set-1.bmp" : "set-2.bmp");
        EXPECT_EQ(Messages(), Texts{"Create the registry Key ! error !"});
    }
    EXPECT_TRUE(fs::is_regular_file(blocker));
}

// --- Save and Open ---------------------------------------------------------------------------

// A file dialog that leaves the current directory in the folder it browsed, as a desktop's
// dialog may, then answers from the recording double's script.
class WanderingDialogs final : public platform::Dialogs {
public:
    WanderingDialogs(doubles::RecordingDialogs& inner, fs::path browsed)
        : Inner(inner), Browsed(std::move(browsed))
    {
    }
    void ShowMessage(const std::string& text) override { Inner.ShowMessage(text); }
    platform::MessageAnswer MessageBox(const std::string& text,
                                       const std::optional<std::string>& caption,
                                       platform::MessageIcon icon,
                                       platform::MessageButtons buttons) override
    {
        return Inner.MessageBox(text, caption, icon, buttons);
    }
    void ShowError(const std::string& text) override { Inner.ShowError(text); }
    std::optional<std::string> OpenFileName(const platform::FileDialogOptions& options) override
    {
        fs::current_path(Browsed);
        return Inner.OpenFileName(options);
    }
    std::optional<std::string> SaveFileName(const platform::FileDialogOptions& options) override
    {
        fs::current_path(Browsed);
        return Inner.SaveFileName(options);
    }

private:
    doubles::RecordingDialogs& Inner;
    fs::path Browsed;
};

class ProfileTest : public GravikFormTest {
protected:
    ~ProfileTest() override { DestroyWindow(); }

    void SetUp() override
    {
        // An unlisted board: the memory clock is shown doubled.
        Sysfs.Remove("0000:01:00.0");
        Sysfs.Add("0000:01:00.0", {.Vendor = 0x1002});
        Gpu.SetInternalTest(false);
        Gpu.SetStableUpTo(MHz(460), MHz(400));
        fs::create_directories(Other);
        CreateAndShow(ProfileServices);
        ShowClocks(420, 370);
        Gpu.ClearCalls();
        Dialogs.Clear();
    }

    std::pair<std::int32_t, std::int32_t> Displays()
    {
        return {Form().NvClk3DInteger->Value(), Form().MClk3DInteger->Value()};
    }
    // The program folder is current again and the pictures still load from it.
    void ExpectBackInProgramFolder()
    {
        EXPECT_EQ(fs::canonical(fs::current_path()), fs::canonical(Folder.path()));
        Form().BootImgClick();
        EXPECT_EQ(PictureOf(&F::BootImg), "set-1.bmp");
    }
    std::vector<doubles::DialogCall> FileDialogs() const
    {
        std::vector<doubles::DialogCall> calls;
        for (const auto& call : Dialogs.Calls())
            if (call.Kind == doubles::DialogCall::CallKind::OpenFile ||
                call.Kind == doubles::DialogCall::CallKind::SaveFile)
                calls.push_back(call);
        return calls;
    }
    void ExpectProfileDialog(doubles::DialogCall::CallKind kind)
    {
        const auto calls = FileDialogs();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].Kind, kind);
        EXPECT_EQ(calls[0].Options.Filter, "VGA Over Clock Files(*.voc)|*.voc");
        EXPECT_EQ(calls[0].Options.DefaultExt, "voc");
        EXPECT_EQ(calls[0].Options.InitialDir, ".");
    }

    fs::path Other = Folder.path() / "profiles";
    WanderingDialogs Wandering{Dialogs, Other};
    GravikServices ProfileServices{Loader, Wandering, Clock, Registry, Devices,
                                   Processes, Windows,  0x0409};
};

TEST_F(ProfileTest, SaveWritesTheShownCoreAndTheUndoubledMemory)
{
    ShowClocks(450, 375);
    ASSERT_EQ(Form().MClk3DX2->Value(), 750);
    ASSERT_FALSE(Form().MClk3DX2->isHidden());
    Dialogs.QueueFileName((Other / "fast.voc").string());

    Form().SaveFileImgClick();

    ExpectProfileDialog(doubles::DialogCall::CallKind::SaveFile);
    EXPECT_EQ(ReadFile(Other / "fast.voc"), "450\r\n375\r\n");
    EXPECT_TRUE(Gpu.Calls().empty());
    ExpectBackInProgramFolder();
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ProfileTest, UnwritableFileIsReportedAndTheDirectoryPutBack)
{
    Dialogs.QueueFileName((Other / "missing" / "fast.voc").string());

    Form().SaveFileImgClick();

    const Texts errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("fast.voc"), std::string::npos) << errors[0];
    EXPECT_FALSE(fs::exists(Other / "missing"));
    ExpectBackInProgramFolder();
}

TEST_F(ProfileTest, OpenShowsTheProfileThenTestsAndAppliesIt)
{
    // LF line ends and no final break are read as well as CR LF.
    Folder.Write("profiles/fast.voc", "450\n375");
    Dialogs.QueueFileName((Other / "fast.voc").string());

    RunToEnd(&F::OpenFileImgClick);

    ExpectProfileDialog(doubles::DialogCall::CallKind::OpenFile);
    EXPECT_EQ(Displays(), std::make_pair(450, 375));
    EXPECT_EQ(Form().MClk3DX2->Value(), 750);
    EXPECT_EQ(PairsSet(Gpu.CallsOf("nvuClockSet3D"), 0), (Pairs{{450, 375}}));  // the trial
    EXPECT_EQ(PairsSet(Gpu.CallsOf("nvuClockSet3D"), 3), (Pairs{{450, 375}}));  // applied
    EXPECT_EQ(Messages(), Texts{"TEST Pass and Set VGA Clock !"});
    ExpectBackInProgramFolder();
}

TEST_F(ProfileTest, OpenReadsHexadecimalClocks)
{
    Folder.Write("profiles/hex.voc", "$1C2\r\n0x177\r\n");
    Dialogs.QueueFileName((Other / "hex.voc").string());

    RunToEnd(&F::OpenFileImgClick);

    EXPECT_EQ(Displays(), std::make_pair(450, 375));
    EXPECT_EQ(PairsSet(Gpu.CallsOf("nvuClockSet3D"), 0), (Pairs{{450, 375}}));
    EXPECT_EQ(Messages(), Texts{"TEST Pass and Set VGA Clock !"});
    EXPECT_TRUE(Errors().empty());
    ExpectBackInProgramFolder();
}

struct BadProfileCase {
    const char* Name;
    std::optional<std::string> Bytes;  // std::nullopt: no file; "" with no name: cancelled
    bool Named;
    const char* ExpectedMessage;  // ShowMessage text, or nullptr
    const char* ErrorPart;        // a part of the error-box text, or nullptr for no error
};

void PrintTo(const BadProfileCase& c, std::ostream* os) { *os << c.Name; }

class BadProfile : public ProfileTest, public testing::WithParamInterface<BadProfileCase> {};

TEST_P(BadProfile, LeavesTheDisplaysAndTestsNothing)
{
    const BadProfileCase& c = GetParam();
    if (c.Bytes)
        Folder.Write("profiles/bad.voc", *c.Bytes);
    Dialogs.QueueFileName(c.Named ? std::optional((Other / "bad.voc").string()) : std::nullopt);

    RunToEnd(&F::OpenFileImgClick);

    EXPECT_EQ(Displays(), std::make_pair(420, 370));
    EXPECT_EQ(Form().MClk3DX2->Value(), 740);
    EXPECT_TRUE(Gpu.Calls().empty());
    EXPECT_EQ(Messages(), c.ExpectedMessage ? Texts{c.ExpectedMessage} : Texts{});
    const Texts errors = Errors();
    if (c.ErrorPart) {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.ErrorPart), std::string::npos) << errors[0];
    } else {
        EXPECT_TRUE(errors.empty());
    }
    ExpectBackInProgramFolder();
}

INSTANTIATE_TEST_SUITE_P(
    Gravik, BadProfile,
    testing::Values(
        BadProfileCase{"ThirdLineEmpty", "450\r\n375\r\n\r\n", true, "Open File Error !", nullptr},
        BadProfileCase{"OneLine", "450\r\n", true, "Open File Error !", nullptr},
        BadProfileCase{"NotAnInteger", "450\r\n375 MHz\r\n", true, nullptr, "line 2"},
        BadProfileCase{"Binary", "450\r\n37\0 5\r\n"s, true, nullptr, "binary"},
        BadProfileCase{"Missing", std::nullopt, true, nullptr, "bad.voc"},
        BadProfileCase{"Cancelled", std::nullopt, false, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- Advanced, Web, About, Test 3D ---------------------------------------------------------

class HandOverTest : public GravikFormTest, public testing::WithParamInterface<bool> {};

TEST_P(HandOverTest, AdvancedStartsTheAdvancedUtilityAndCloses)
{
    Processes.SetStartResult(GetParam());  // a failed start changes nothing
    CreateAndShow();
    Gpu.ClearCalls();

    Form().AdvenImgClick();
    QApplication::processEvents();

    EXPECT_EQ(Processes.StartedPrograms(), Texts{".\\Volbrin.EXE"});
    EXPECT_FALSE(Form().isVisible());
    EXPECT_EQ(Gpu.Calls(), Texts{"nvuClockUnInit = 0"});
    EXPECT_EQ(Loader.OpenCount(), 0);
    EXPECT_TRUE(Dialogs.Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Gravik, HandOverTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Started" : "NotStarted"; });

class OtherButtonsTest : public GravikFormTest {
protected:
    void SetUp() override
    {
        CreateAndShow();
        Gpu.ClearCalls();
        Dialogs.Clear();
    }
};

TEST_F(OtherButtonsTest, WebOpensTheMakersPageSilently)
{
    Processes.SetOpenResult(false);

    Form().WebImgClick();

    EXPECT_EQ(Processes.OpenedUrls(), Texts{"http://www.kelvorn.example/vga/index.php"});
    EXPECT_TRUE(Processes.StartedPrograms().empty());
    EXPECT_TRUE(Form().isVisible());
    EXPECT_TRUE(Dialogs.Calls().empty());
}

TEST_F(OtherButtonsTest, AboutShowsTheSameBoxEachTimeAndOkHidesIt)
{
    gravik::TAboutBox box(Folder.path());
    Form().SetAboutBox(&box);
    const auto aboutBoxes = [] {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += qobject_cast<gravik::TAboutBox*>(widget) != nullptr;
        return count;
    };

    for (int shown = 0; shown < 2; ++shown) {
        Form().AboutImgClick();
        QApplication::processEvents();
        EXPECT_TRUE(box.isVisible());
        EXPECT_FALSE(box.isModal());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(aboutBoxes(), 1);

        box.OKButton->click();
        EXPECT_FALSE(box.isVisible());
    }
    EXPECT_TRUE(Form().isVisible());
}

// The box is made at the first click only (start-up does not pay for its fonts), then reused.
TEST_F(OtherButtonsTest, AboutBoxIsMadeAtTheFirstClickOnly)
{
    int made = 0;
    Form().SetAboutBoxMaker([&] {
        ++made;
        return std::make_unique<gravik::TAboutBox>(Folder.path());
    });
    EXPECT_EQ(made, 0);

    for (int click = 0; click < 2; ++click) {
        Form().AboutImgClick();
        QApplication::processEvents();
    }

    EXPECT_EQ(made, 1);
    int visibleBoxes = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        visibleBoxes += qobject_cast<gravik::TAboutBox*>(widget) != nullptr && widget->isVisible();
    EXPECT_EQ(visibleBoxes, 1);
}

TEST_F(OtherButtonsTest, Test3DRunsOneSequenceOnTheClock)
{
    Windows.OpenWindow(gravik::FurWindowTitle);  // the renderer's window; the other never shows
    const auto sleptBefore = Clock.RecordedSleeps().size();

    Form().Test3DImgClick();
    gravik::Test3DStarter& runner = Form().Test3DRunner();
    EXPECT_TRUE(runner.IsRunning());
    ASSERT_NE(runner.TestThread(), nullptr);
    runner.TestThread()->wait();
    QApplication::processEvents();

    EXPECT_FALSE(runner.IsRunning());
    EXPECT_EQ(Processes.StartedPrograms(), (Texts{".\\Fur.exe", ".\\pointsprites.exe"}));
    EXPECT_EQ(Windows.CloseRequests(),
              (Texts{gravik::FurWindowTitle, gravik::PointSpritesWindowTitle}));
    EXPECT_EQ(Windows.ClosedWindows(), Texts{gravik::FurWindowTitle});
    const auto sleeps = Clock.RecordedSleeps();
    EXPECT_EQ(std::accumulate(sleeps.begin() + sleptBefore, sleeps.end(), 0ms), 10'500ms);
    EXPECT_TRUE(Gpu.Calls().empty());
    EXPECT_TRUE(Dialogs.Calls().empty());
}

}  // namespace
}  // namespace gravik_test
