#include "fur/FurApp.h"

#include "platform/render/GlDirect3D.h"

#include "doubles/ManualClock.h"
#include "doubles/RecordingDialogs.h"
#include "support/GuiApp.h"

#include <QAction>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace fur;
using namespace std::chrono_literals;

namespace {

// A program folder of its own (a copy of the built media) as the current directory, and render
// settings of its own.
class FurAppTest : public testing::Test {
protected:
    void SetUp() override
    {
        doubles::EnsureGuiApplication();
        Root = fs::temp_directory_path() /
               ("fur-app-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Root);
        fs::create_directories(Root / "program");
        fs::copy(fs::path(GVK_DIST_DIR) / "Media", Root / "program" / "Media");
        Saved = fs::current_path();
        fs::current_path(Root / "program");
        ::setenv("XDG_CONFIG_HOME", (Root / "config").c_str(), 1);
    }
    void TearDown() override
    {
        App.reset();
        fs::current_path(Saved);
        ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(Root);
    }

    void MakeApp()
    {
        App = std::make_unique<FurApp>(RenderServices{
            Dialogs, [this](TimerCommand command) { return Timer(command); },
            [] { return platform::render::Direct3DCreate(platform::render::D3D_SDK_VERSION); }});
        App->SetSizeMoveSettle(60'000);
    }

    std::vector<std::uint32_t> Frame()
    {
        Clock.Advance(20ms);
        EXPECT_EQ(App->RenderFrame(), S_OK);
        Surface* back = nullptr;
        EXPECT_EQ(App->CurrentDevice()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
        LockedRect locked;
        EXPECT_EQ(back->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
        auto* bits = static_cast<const std::uint32_t*>(locked.Bits);
        std::vector<std::uint32_t> pixels(bits, bits + 400 * 300);
        back->UnlockRect();
        back->Release();
        for (auto& pixel : pixels)
            pixel &= 0xFFFFFF;
        return pixels;
    }

    fs::path Root, Saved;
    doubles::ManualClock Clock;
    AppTimerState Timer{Clock, true};
    doubles::RecordingDialogs Dialogs;
    std::unique_ptr<FurApp> App;
};

constexpr std::uint32_t Blue = 0x0000FF;
const std::string Exit = "\n\nThis sample will now exit.";

TEST_F(FurAppTest, TheFurCubeStandsInFrontOfTheBlueBackground)
{
    MakeApp();
    ASSERT_EQ(App->Create(), S_OK) << testing::PrintToString(Dialogs.Texts());
    EXPECT_EQ(App->MainWindow()->windowTitle().toStdString(), "Fur: Fur rendering using shells and fins");
    auto pixels = Frame();
    EXPECT_NE(pixels[150 * 400 + 200], Blue);  // the cube's middle
    EXPECT_EQ(pixels[299 * 400 + 399], Blue);  // a corner
    EXPECT_EQ(pixels[299 * 400 + 0], Blue);
    EXPECT_TRUE(Dialogs.Calls().empty());
}

bool Yellowish(std::uint32_t pixel)
{
    const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    return r > 128 && g > 128 && b < r && b < g;
}

TEST_F(FurAppTest, AllPassesOffDrawOnlyTheBackgroundAndTheText)
{
    MakeApp();
    ASSERT_EQ(App->Create(), S_OK);
    for (UINT id : {IDM_BASE, IDM_SHELLS, IDM_FINS}) {
        App->OnCommand(id);
        EXPECT_FALSE(App->MenuAction(id)->isChecked()) << id;
    }
    EXPECT_FALSE(App->BaseOn() || App->ShellsOn() || App->FinsOn());
    Clock.Advance(2s);
    auto pixels = Frame();
    int text = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            std::uint32_t pixel = pixels[y * 400 + x];
            if (pixel == Blue)
                continue;
            ASSERT_LT(y, 40) << "something drawn at " << x << "," << y;
            text += Yellowish(pixel);
        }
    EXPECT_GT(text, 50);  // both statistics lines

    App->OnCommand(IDM_SHELLS);
    EXPECT_TRUE(App->MenuAction(IDM_SHELLS)->isChecked());
    EXPECT_NE(Frame()[150 * 400 + 200], Blue);
}

TEST_F(FurAppTest, AMissingShellTextureEndsTheStartWithTheMediaMessage)
{
    fs::remove(Root / "program" / "Media" / "fur_15.dds");
    MakeApp();
    EXPECT_EQ(App->Create(), RENDER_E_MEDIA);
    EXPECT_EQ(Dialogs.Texts(), std::vector<std::string>{"Could not load required media." + Exit});
    EXPECT_TRUE(App->WindowClosed());
}

struct EffectCase {
    const char* Name;
    bool SdkFolderConfigured;
    const char* EffectText;  // null: no effect file
    HRESULT Result;
    const char* Message;
};

class FurEffectTest : public FurAppTest, public testing::WithParamInterface<EffectCase> {};

TEST_P(FurEffectTest, EffectProblemsGiveTheirCodes)
{
    const EffectCase& c = GetParam();
    fs::path effect = Root / "program" / "Media" / "Fur.fx";
    fs::remove(effect);
    if (c.EffectText)
        std::ofstream(effect) << c.EffectText;
    if (c.SdkFolderConfigured) {
        fs::create_directories(Root / "config" / "gravik");
        fs::create_directories(Root / "sdk");
        std::ofstream(Root / "config" / "gravik" / "render.ini")
            << "[DirectX SDK]\nDX9SDK Samples Path=" << (Root / "sdk").string() << "\n";
    }
    MakeApp();
    EXPECT_EQ(App->Create(), c.Result);
    EXPECT_EQ(Dialogs.Texts(), std::vector<std::string>{c.Message + Exit});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FurEffectTest,
    testing::Values(
        EffectCase{"MissingWithSdkFolder", true, nullptr, HRESULT_FILE_NOT_FOUND,
                   "Could not load required media."},
        EffectCase{"MissingWithoutSdkFolder", false, nullptr, E_FAIL,
                   "Generic application error. Enable\ndebug output for detailed information."},
        EffectCase{"Unreadable", false, "effect 1\ntechnique Base\n", D3DXERR_INVALIDDATA,
                   "Generic application error. Enable\ndebug output for detailed information."}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
