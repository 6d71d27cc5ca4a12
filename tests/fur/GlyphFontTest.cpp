#include "fur/GlyphFont.h"

#include "platform/render/GlDevice.h"
#include "platform/render/GlDirect3D.h"

#include "support/GuiApp.h"

#include <QFont>
#include <QFontInfo>
#include <gtest/gtest.h>

#include <vector>

using namespace fur;

namespace {

struct Box {
    int Left = 1 << 30, Top = 1 << 30, Right = -1, Bottom = -1;
    bool Empty() const { return Right < 0; }
    int Width() const { return Right - Left + 1; }
    int Height() const { return Bottom - Top + 1; }
};

class GlyphFontTest : public testing::Test {
protected:
    static constexpr UINT Width = 1024;
    static constexpr UINT Height = 64;

    void SetUp() override
    {
        doubles::EnsureGuiApplication();
        D3D = platform::render::Direct3DCreate(platform::render::D3D_SDK_VERSION);
        ASSERT_NE(D3D, nullptr);
        Dev = MakeDevice(0);
        ASSERT_NE(Dev, nullptr);
    }
    void TearDown() override
    {
        Font.ReleaseVideoResources();
        Font.DestroyDeviceResources();
        if (Dev) {
            EXPECT_EQ(Dev->Release(), 0u);
        }
        D3D->Release();
    }

    // A real device; a non-zero limit replaces the largest texture size in its caps.
    Device* MakeDevice(DWORD maxTexture)
    {
        Caps caps;
        D3D->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
        if (maxTexture)
            caps.MaxTextureWidth = caps.MaxTextureHeight = maxTexture;
        PresentParameters params;
        params.BackBufferWidth = Width;
        params.BackBufferHeight = Height;
        params.BackBufferFormat = D3DFMT_X8R8G8B8;
        Device* device = nullptr;
        platform::render::CreateGlDevice(D3D, caps, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                         &params, &device);
        return device;
    }

    void Prepare(GlyphFont& font, Device* device)
    {
        ASSERT_EQ(font.CreateDeviceResources(device), S_OK);
        ASSERT_EQ(font.RestoreDeviceResources(), S_OK);
    }

    // Clears to black, runs the drawing and reads the back buffer.
    template <class Draw>
    std::vector<std::uint32_t> Render(Device* device, Draw draw)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        draw();
        device->EndScene();
        Surface* back = nullptr;
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
        LockedRect locked;
        back->LockRect(&locked, nullptr, D3DLOCK_READONLY);
        auto* bits = static_cast<const std::uint32_t*>(locked.Bits);
        std::vector<std::uint32_t> pixels(bits, bits + Width * Height);
        back->UnlockRect();
        back->Release();
        for (auto& pixel : pixels)
            pixel &= 0xFFFFFF;
        return pixels;
    }

    static Box Lit(const std::vector<std::uint32_t>& pixels)
    {
        Box box;
        for (int y = 0; y < int(Height); ++y)
            for (int x = 0; x < int(Width); ++x)
                if (pixels[y * Width + x]) {
                    box.Left = std::min(box.Left, x);
                    box.Right = std::max(box.Right, x);
                    box.Top = std::min(box.Top, y);
                    box.Bottom = std::max(box.Bottom, y);
                }
        return box;
    }

    Direct3D* D3D = nullptr;
    Device* Dev = nullptr;
    GlyphFont Font{"Arial", 12, GlyphFont::Bold};
};

TEST_F(GlyphFontTest, ArialComesFromAMetricCompatibleFont)
{
    EXPECT_EQ(QFontInfo(QFont("Arial")).family(), "Liberation Sans");
}

TEST_F(GlyphFontTest, DrawsYellowTextAtThePositionAndLeavesTheSceneStates)
{
    Prepare(Font, Dev);
    Dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    Dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    auto pixels = Render(Dev, [&] { EXPECT_EQ(Font.DrawText(2, 20, 0xFFFFFF00, "Fur 123"), S_OK); });
    Box box = Lit(pixels);
    ASSERT_FALSE(box.Empty());
    EXPECT_GE(box.Left, 2);
    EXPECT_LE(box.Left, 5);
    EXPECT_GE(box.Top, 20);
    EXPECT_LE(box.Bottom, 20 + 20);
    EXPECT_GT(box.Height(), 8) << "a 12-point bold line is about 16 pixels high";
    for (std::uint32_t pixel : pixels)
        if (pixel) {
            EXPECT_EQ(pixel & 0xFF, 0u) << "yellow has no blue";
            EXPECT_NEAR(int(pixel >> 16), int((pixel >> 8) & 0xFF), 1);
        }
    DWORD value = 0;
    Dev->GetRenderState(D3DRS_CULLMODE, &value);
    EXPECT_EQ(value, DWORD(D3DCULL_NONE));
    Dev->GetRenderState(D3DRS_ALPHATESTENABLE, &value);
    EXPECT_EQ(value, DWORD(FALSE));
    Dev->GetFVF(&value);
    EXPECT_EQ(value, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1) << "the FVF stays set";
}

TEST_F(GlyphFontTest, ALongLineDrawnInBatchesMatchesTheSameTextInPieces)
{
    Prepare(Font, Dev);
    const std::string line = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234567";
    ASSERT_EQ(line.size(), 60u);
    auto whole = Render(Dev, [&] { Font.DrawText(2, 0, 0xFFFFFF00, line); });
    auto pieces = Render(Dev, [&] {
        for (std::size_t start = 0; start < line.size(); start += 15)
            Font.DrawText(2 + Font.TextAdvance(line.substr(0, start)), 0, 0xFFFFFF00,
                          line.substr(start, 15));
    });
    Box box = Lit(whole);
    EXPECT_GT(box.Width(), 400) << "all 60 characters were drawn";
    EXPECT_EQ(whole, pieces);
}

TEST_F(GlyphFontTest, CharactersOutsideThePrintableRangeAreSkipped)
{
    Prepare(Font, Dev);
    auto clean = Render(Dev, [&] { Font.DrawText(2, 0, 0xFFFFFF00, "ABC"); });
    auto noisy = Render(Dev, [&] { Font.DrawText(2, 0, 0xFFFFFF00, "A\tB\x01\x7F\xC3\xA9" "C"); });
    EXPECT_EQ(clean, noisy);
}

TEST_F(GlyphFontTest, NewlineStartsTheNextLineAtTheSameX)
{
    Prepare(Font, Dev);
    Box one = Lit(Render(Dev, [&] { Font.DrawText(10, 0, 0xFFFFFF00, "H"); }));
    Box two = Lit(Render(Dev, [&] { Font.DrawText(10, 0, 0xFFFFFF00, "H\nH"); }));
    EXPECT_EQ(two.Left, one.Left);
    EXPECT_EQ(two.Width(), one.Width());
    EXPECT_GT(two.Height(), one.Height() + 10);
}

TEST_F(GlyphFontTest, CentringPutsTheLineInTheMiddleOfTheViewport)
{
    Prepare(Font, Dev);
    Box box = Lit(Render(Dev, [&] {
        Font.DrawText(0, 0, 0xFFFFFF00, "Centre", GlyphFont::CenteredX | GlyphFont::CenteredY);
    }));
    EXPECT_NEAR((box.Left + box.Right) / 2.0, Width / 2.0, 4);
    EXPECT_NEAR((box.Top + box.Bottom) / 2.0, Height / 2.0, 4);
}

TEST_F(GlyphFontTest, ASmallTextureLimitShrinksTheFontButKeepsItsSizeOnScreen)
{
    Prepare(Font, Dev);
    const char* text = "Shrinking keeps 123 fps";
    Box normal = Lit(Render(Dev, [&] { Font.DrawText(2, 0, 0xFFFFFF00, text); }));
    EXPECT_EQ(Font.TextScale(), 1.0f);

    Device* small = MakeDevice(128);
    ASSERT_NE(small, nullptr);
    GlyphFont shrunk("Arial", 12, GlyphFont::Bold);
    Prepare(shrunk, small);
    EXPECT_LT(shrunk.TextScale(), 1.0f);
    Box scaled = Lit(Render(small, [&] { shrunk.DrawText(2, 0, 0xFFFFFF00, text); }));
    EXPECT_NEAR(scaled.Height(), normal.Height(), 3);
    EXPECT_NEAR(scaled.Width(), normal.Width(), normal.Width() * 0.1);
    shrunk.ReleaseVideoResources();
    shrunk.DestroyDeviceResources();
    EXPECT_EQ(small->Release(), 0u);
}

TEST_F(GlyphFontTest, WithoutDeviceOrResourcesNothingIsDrawn)
{
    EXPECT_EQ(Font.DrawText(0, 0, 0xFFFFFFFF, "x"), E_FAIL);
    ASSERT_EQ(Font.CreateDeviceResources(Dev), S_OK);
    EXPECT_EQ(Font.DrawText(0, 0, 0xFFFFFFFF, "x"), E_FAIL) << "not restored yet";
}

}  // namespace
