// Start-up of the clock utility's main window: library, Run value, skin, hints, board check.
#include "GravikFixture.h"

#include "platform/forms/SevenSegmentInteger.h"
#include "platform/os/Paths.h"

#include <QApplication>

namespace gravik_test {
namespace {

using F = TGPUInfoForm;
using Texts = std::vector<std::string>;

class StartupTest : public GravikFormTest {};

TEST_F(StartupTest, MissingLibraryEndsLikeAFailedInitialisation)
{
    Loader.Unregister("nvgpio.so");

    EXPECT_FALSE(Create());
    EXPECT_EQ(Messages(), (Texts{"Cannot load nvgpio.dll\n", "Can not load nVIDIA Over Clock Function !"}));
    EXPECT_TRUE(Gpu.Calls().empty());
    // Looked for in the program folder only, by absolute path.
    EXPECT_EQ(Loader.LoadedPaths(),
              std::vector<std::filesystem::path>{platform::ProgramFolder() / "nvgpio.so"});
}

TEST_F(StartupTest, FailingInitialisationReleasesTheLibrary)
{
    Gpu.FailAlways("nvuClockInit", 3);

    EXPECT_FALSE(Create());
    EXPECT_EQ(Messages(), Texts{"Can not load nVIDIA Over Clock Function !"});
    EXPECT_EQ(Gpu.Calls(), Texts{"nvuClockInit 0 = 3"});
    EXPECT_EQ(Loader.OpenCount(), 0);
}

TEST_F(StartupTest, ClosingUninitialisesAndReleasesTheLibrary)
{
    CreateAndShow();
    EXPECT_EQ(Loader.OpenCount(), 1);
    Gpu.ClearCalls();

    Form().close();

    EXPECT_EQ(Gpu.Calls(), Texts{"nvuClockUnInit = 0"});
    EXPECT_EQ(Loader.OpenCount(), 0);
}

struct RunValueCase {
    const char* Name;
    std::optional<std::string> Value;  // "{folder}" stands for the temporary folder
    const char* ExpectedDirectory;     // relative to the temporary folder
    bool ExpectedRegistered;
    const char* ExpectedBootPicture;
};

void PrintTo(const RunValueCase& c, std::ostream* os) { *os << c.Name; }

class RunValue : public StartupTest, public testing::WithParamInterface<RunValueCase> {};

TEST_P(RunValue, ChoosesTheCurrentDirectoryAndTheRegistrationState)
{
    const RunValueCase& c = GetParam();
    // The program folder with its pictures; the starting folder keeps a copy only when the
    // directory is expected to stay.
    std::filesystem::create_directories(Folder.path() / "prog");
    std::filesystem::copy(Folder.path() / "Image", Folder.path() / "prog" / "Image");
    if (std::string(c.ExpectedDirectory) == "prog")
        std::filesystem::remove_all(Folder.path() / "Image");
    if (c.Value) {
        std::string value = *c.Value;
        if (auto at = value.find("{folder}"); at != std::string::npos)
            value.replace(at, 8, Folder.path().string());
        Registry.PutValue("DovIrevEdu", value);
    }

    ASSERT_TRUE(Create());

    EXPECT_EQ(std::filesystem::canonical(std::filesystem::current_path()),
              std::filesystem::canonical(Folder.path() / c.ExpectedDirectory));
    EXPECT_EQ(Form().BootRegistered, c.ExpectedRegistered);
    EXPECT_EQ(PictureOf(&F::BootImg), c.ExpectedBootPicture);
    EXPECT_EQ(PictureName(Form().ShapeImage->Picture()), "back.bmp");
    EXPECT_TRUE(Dialogs.Calls().empty());
    EXPECT_EQ(Registry.OpenKeys(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Gravik, RunValue,
    testing::Values(
        RunValueCase{"FullPath", "{folder}/prog/Volbrin", "prog", true, "set-1.bmp"},
        // Not cut; changing to it fails silently.
        RunValueCase{"NoSeparator", "Volbrin", "", true, "set-1.bmp"},
        RunValueCase{"Absent", std::nullopt, "", false, "none"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(StartupTest, HintsComeFromTheLanguageSection)
{
    Folder.Write("Gravik.ini",
                 "[ENU]\nExit=Exit the program\nSave=Save it\nOpen=Open it\nAuto=Auto\n"
                 "Test=Test\nReset=Reset\nBoot=Boot\n"
                 "[DEU]\nexit=Beenden\nSave=Speichern\nOpen=Öffnen\nAuto=Automatisch\n"
                 "Test=Prüfen\nReset=Zurücksetzen\n");
    Services.LanguageId = 0x0C07;  // German (Austria)

    ASSERT_TRUE(Create());

    EXPECT_EQ(Form().LanguageSection, "DEU");
    const std::vector<std::pair<ButtonField, std::string>> expected{
        {&F::CloseImg, "Beenden"},     {&F::SaveFileImg, "Speichern"},
        {&F::OpenFileImg, "Öffnen"},   {&F::AutoImg, "Automatisch"},
        {&F::TestImg, "Prüfen"},       {&F::DefaultImg, "Zurücksetzen"},
        {&F::BootImg, ""},  // missing key: empty hint
        {&F::Test3DImg, "3D Program TEST"}, {&F::AdvenImg, "Advanced Dynatrel"},
        {&F::AboutImg, "About"},  // design hints
    };
    for (const auto& [button, hint] : expected)
        EXPECT_EQ((Form().*button)->Hint(), hint);
    EXPECT_TRUE(Dialogs.Calls().empty());
}

TEST_F(StartupTest, WithoutSettingsFileTheHintsAreEmpty)
{
    ASSERT_TRUE(Create());

    for (ButtonField button : {&F::CloseImg, &F::SaveFileImg, &F::OpenFileImg, &F::AutoImg,
                               &F::TestImg, &F::DefaultImg, &F::BootImg})
        EXPECT_EQ((Form().*button)->Hint(), "");
    EXPECT_TRUE(Dialogs.Calls().empty());
}

// A missing skin is shown and the start-up goes on: the library stays bound, hints and board
// check still run.
TEST_F(StartupTest, MissingSkinIsReportedAndStartUpGoesOn)
{
    std::filesystem::remove(Folder.path() / "Image" / "back.bmp");
    Folder.Write("Gravik.ini", "[ENU]\nExit=Leave\n");

    ASSERT_TRUE(Create());

    const Texts errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("back.bmp"), std::string::npos) << errors[0];
    EXPECT_EQ(Form().CloseImg->Hint(), "Leave");
    EXPECT_FALSE(Form().MClk3DInteger->isHidden());
    Form().show();
    Form().WaitForClockWork();
    QApplication::processEvents();
    EXPECT_EQ(Form().NvClk3DInteger->Value(), 400);
}

struct BoardCase {
    const char* Name;
    std::optional<detection_test::FakePciDevice> Device;
    bool Listed;
};

void PrintTo(const BoardCase& c, std::ostream* os) { *os << c.Name; }

class BoardCheck : public StartupTest, public testing::WithParamInterface<BoardCase> {};

TEST_P(BoardCheck, ListedBoardShowsTheMemoryClockAsReported)
{
    const BoardCase& c = GetParam();
    Sysfs.Remove("0000:01:00.0");
    if (c.Device)
        Sysfs.Add("0000:01:00.0", *c.Device);

    CreateAndShow();

    EXPECT_EQ(Form().MClk3DInteger->isHidden(), !c.Listed);
    EXPECT_EQ(Form().MClk3DX2->isHidden(), c.Listed);
    EXPECT_EQ(Form().MClk3DInteger->Value(), 350);
    EXPECT_EQ(Form().MClk3DX2->Value(), 700);
    EXPECT_TRUE(Dialogs.Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Gravik, BoardCheck,
    testing::Values(BoardCase{"Listed0040", detection_test::FakePciDevice{}, true},
                    BoardCase{"Listed0193", detection_test::FakePciDevice{.DeviceId = 0x0193}, true},
                    BoardCase{"OtherVendor", detection_test::FakePciDevice{.Vendor = 0x1002}, false},
                    BoardCase{"UnlistedDevice", detection_test::FakePciDevice{.DeviceId = 0x1234},
                              false},
                    BoardCase{"NoDevice", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace gravik_test
