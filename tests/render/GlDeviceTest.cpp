#include "platform/render/GlDirect3D.h"
#include "platform/render/TextureLoader.h"

#include "support/DdsWriter.h"
#include "support/GuiApp.h"

#include <QWindow>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace platform::render;

namespace {

struct ScreenVertex {
    float X, Y, Z, Rhw;
    D3DCOLOR Colour;
    float U, V;
};
constexpr DWORD ScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

class GlDeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        doubles::EnsureGuiApplication();
        D3D = Direct3DCreate(D3D_SDK_VERSION);
        ASSERT_NE(D3D, nullptr);
        Params.BackBufferWidth = 64;
        Params.BackBufferHeight = 32;
        Params.BackBufferFormat = D3DFMT_X8R8G8B8;
        ASSERT_EQ(D3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING, &Params, &Dev),
                  S_OK);
    }
    void TearDown() override
    {
        if (Dev) {
            EXPECT_EQ(Dev->Release(), 0u);
        }
        if (D3D) {
            EXPECT_EQ(D3D->Release(), 0u);
        }
    }

    std::vector<std::uint32_t> ReadBack()
    {
        Surface* back = nullptr;
        EXPECT_EQ(Dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
        LockedRect locked;
        EXPECT_EQ(back->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
        auto* bits = static_cast<const std::uint32_t*>(locked.Bits);
        std::vector<std::uint32_t> pixels(bits, bits + 64 * 32);
        back->UnlockRect();
        back->Release();
        return pixels;
    }

    // A quad over pixels [left, right) x [top, bottom), offset like text is.
    void DrawQuad(VertexBuffer* buffer, float left, float top, float right, float bottom,
                  D3DCOLOR colour)
    {
        void* data = nullptr;
        ASSERT_EQ(buffer->Lock(0, 0, &data, D3DLOCK_DISCARD), S_OK);
        left -= 0.5f, top -= 0.5f, right -= 0.5f, bottom -= 0.5f;
        ScreenVertex quad[6] = {
            {left, bottom, 0.9f, 1, colour, 0, 1},  {left, top, 0.9f, 1, colour, 0, 0},
            {right, bottom, 0.9f, 1, colour, 1, 1}, {right, top, 0.9f, 1, colour, 1, 0},
            {right, bottom, 0.9f, 1, colour, 1, 1}, {left, top, 0.9f, 1, colour, 0, 0},
        };
        std::memcpy(data, quad, sizeof quad);
        ASSERT_EQ(buffer->Unlock(), S_OK);
        ASSERT_EQ(Dev->SetFVF(ScreenFvf), S_OK);
        ASSERT_EQ(Dev->SetStreamSource(0, buffer, 0, sizeof(ScreenVertex)), S_OK);
        ASSERT_EQ(Dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), S_OK);
    }

    Direct3D* D3D = nullptr;
    Device* Dev = nullptr;
    PresentParameters Params;
};

TEST_F(GlDeviceTest, RealObjectDescribesThisMachine)
{
    ASSERT_GE(D3D->GetAdapterCount(), 1u);
    AdapterIdentifier id;
    ASSERT_EQ(D3D->GetAdapterIdentifier(0, 0, &id), S_OK);
    EXPECT_FALSE(id.Description.empty());
    DisplayMode desktop;
    ASSERT_EQ(D3D->GetAdapterDisplayMode(0, &desktop), S_OK);
    EXPECT_GT(desktop.Width, 0u);
    EXPECT_GE(D3D->GetAdapterModeCount(0, desktop.Format), 1u);
    EXPECT_EQ(D3D->CheckDeviceType(0, D3DDEVTYPE_HAL, desktop.Format, D3DFMT_A8R8G8B8, true), S_OK);
    EXPECT_NE(D3D->CheckDeviceType(0, D3DDEVTYPE_REF, desktop.Format, D3DFMT_A8R8G8B8, true), S_OK);
    Caps caps;
    EXPECT_EQ(D3D->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), S_OK);
    EXPECT_GE(caps.MaxTextureWidth, 1024u);
    EXPECT_EQ(D3D->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps), D3DERR_NOTAVAILABLE);
    DWORD quality = 0;
    EXPECT_EQ(D3D->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, true,
                                              D3DMULTISAMPLE_NONE, &quality), S_OK);
    EXPECT_EQ(quality, 1u);
    EXPECT_EQ(D3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, desktop.Format, D3DUSAGE_DEPTHSTENCIL,
                                     D3DRTYPE_SURFACE, D3DFMT_D24S8), S_OK);
    EXPECT_NE(D3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, desktop.Format, D3DUSAGE_DEPTHSTENCIL,
                                     D3DRTYPE_SURFACE, D3DFMT_D15S1), S_OK);
}

TEST_F(GlDeviceTest, ClearAndPreTransformedQuadLandOnExactPixels)
{
    VertexBuffer* buffer = nullptr;
    ASSERT_EQ(Dev->CreateVertexBuffer(6 * sizeof(ScreenVertex), D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC,
                                      0, D3DPOOL_DEFAULT, &buffer), S_OK);
    ASSERT_EQ(Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), S_OK);
    ASSERT_EQ(Dev->BeginScene(), S_OK);
    Dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);  // diffuse only
    DrawQuad(buffer, 10, 5, 20, 15, 0xFFFFFF00);
    ASSERT_EQ(Dev->EndScene(), S_OK);
    auto pixels = ReadBack();
    auto at = [&](int x, int y) { return pixels[y * 64 + x] | 0xFF000000; };
    EXPECT_EQ(at(0, 0), 0xFF0000FFu);
    EXPECT_EQ(at(10, 5), 0xFFFFFF00u);
    EXPECT_EQ(at(19, 14), 0xFFFFFF00u);
    EXPECT_EQ(at(9, 5), 0xFF0000FFu);
    EXPECT_EQ(at(20, 14), 0xFF0000FFu);
    EXPECT_EQ(at(10, 15), 0xFF0000FFu);
    EXPECT_EQ(at(10, 4), 0xFF0000FFu);
    buffer->Release();
}

TEST_F(GlDeviceTest, TexturedQuadModulatesAndAlphaTestDiscards)
{
    Texture* texture = nullptr;
    ASSERT_EQ(Dev->CreateTexture(2, 1, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &texture), S_OK);
    LockedRect locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), S_OK);
    auto* texels = static_cast<std::uint16_t*>(locked.Bits);
    texels[0] = 0xFFFF;  // opaque white
    texels[1] = 0x0FFF;  // transparent
    ASSERT_EQ(texture->UnlockRect(0), S_OK);
    VertexBuffer* buffer = nullptr;
    ASSERT_EQ(Dev->CreateVertexBuffer(6 * sizeof(ScreenVertex), D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC,
                                      0, D3DPOOL_DEFAULT, &buffer), S_OK);
    Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    Dev->BeginScene();
    Dev->SetTexture(0, texture);
    Dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    Dev->SetRenderState(D3DRS_ALPHAREF, 0x08);
    Dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    Dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    Dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    Dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    Dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    DrawQuad(buffer, 0, 0, 20, 10, 0xFFFF0000);
    Dev->EndScene();
    auto pixels = ReadBack();
    EXPECT_EQ(pixels[5 * 64 + 4] & 0xFFFFFF, 0xFF0000u);  // left texel: red diffuse
    EXPECT_EQ(pixels[5 * 64 + 15] & 0xFFFFFF, 0u);        // right texel: discarded
    Dev->SetTexture(0, nullptr);
    texture->Release();
    buffer->Release();
}

TEST_F(GlDeviceTest, VideoMemoryPatternsComeBackWholeAndDrawingGoesOnAfterwards)
{
    VertexBuffer* buffer = nullptr;
    ASSERT_EQ(Dev->CreateVertexBuffer(6 * sizeof(ScreenVertex), D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC,
                                      0, D3DPOOL_DEFAULT, &buffer), S_OK);
    std::uint64_t badWords = 99;
    EXPECT_EQ(CheckVideoMemory(Dev, 1u << 20, &badWords), S_OK);
    EXPECT_EQ(badWords, 0u);
    EXPECT_EQ(CheckVideoMemory(Dev, 1u << 20, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(CheckVideoMemory(Dev, 3, &badWords), D3DERR_INVALIDCALL);
    EXPECT_EQ(CheckVideoMemory(nullptr, 1u << 20, &badWords), D3DERR_INVALIDCALL);

    // The check leaves the drawing's bindings alone: a quad drawn after it lands as before.
    ASSERT_EQ(Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), S_OK);
    ASSERT_EQ(Dev->BeginScene(), S_OK);
    Dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    DrawQuad(buffer, 10, 5, 20, 15, 0xFFFFFF00);
    ASSERT_EQ(CheckVideoMemory(Dev, 4096, &badWords), S_OK);
    DrawQuad(buffer, 30, 5, 40, 15, 0xFF00FF00);
    ASSERT_EQ(Dev->EndScene(), S_OK);
    auto pixels = ReadBack();
    EXPECT_EQ(pixels[10 * 64 + 15] | 0xFF000000, 0xFFFFFF00u);
    EXPECT_EQ(pixels[10 * 64 + 35] | 0xFF000000, 0xFF00FF00u);
    EXPECT_EQ(pixels[10 * 64 + 25] | 0xFF000000, 0xFF0000FFu);
    buffer->Release();
}

// Frames read a few behind the one being drawn: each copy holds the back buffer as it was when
// the copy was asked for, whatever is drawn after it, with rows top first.
TEST_F(GlDeviceTest, SystemMemoryCopiesKeepTheFrameTheyWereTakenFrom)
{
    VertexBuffer* buffer = nullptr;
    ASSERT_EQ(Dev->CreateVertexBuffer(6 * sizeof(ScreenVertex), D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC,
                                      0, D3DPOOL_DEFAULT, &buffer), S_OK);
    Surface* back = nullptr;
    ASSERT_EQ(Dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
    const D3DCOLOR colours[] = {0xFFFFFF00, 0xFF00FF00, 0xFFFF00FF};
    Surface* copies[3] = {};
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(Dev->CreateOffscreenPlainSurface(64, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                   &copies[frame]), S_OK);
        ASSERT_EQ(Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), S_OK);
        ASSERT_EQ(Dev->BeginScene(), S_OK);
        Dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        // Each frame its own colour in its own row band, so the rows' order shows too.
        DrawQuad(buffer, 0, float(frame * 10), 64, float(frame * 10 + 10), colours[frame]);
        ASSERT_EQ(Dev->EndScene(), S_OK);
        ASSERT_EQ(Dev->GetRenderTargetData(back, copies[frame]), S_OK);
    }
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        LockedRect locked;
        ASSERT_EQ(copies[frame]->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
        auto at = [&](int x, int y) {
            const auto* row = static_cast<const std::uint8_t*>(locked.Bits) + std::ptrdiff_t(y) * locked.Pitch;
            return reinterpret_cast<const std::uint32_t*>(row)[x] | 0xFF000000;
        };
        for (int band = 0; band < 3; ++band)
            EXPECT_EQ(at(32, band * 10 + 5), band == frame ? colours[frame] : 0xFF0000FFu) << band;
        EXPECT_EQ(copies[frame]->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL)
            << "locked twice";
        EXPECT_EQ(copies[frame]->UnlockRect(), S_OK);
        EXPECT_EQ(copies[frame]->UnlockRect(), D3DERR_INVALIDCALL);
    }
    // The drawing's bindings are left alone: the back buffer still reads as the last frame.
    EXPECT_EQ(ReadBack()[25 * 64 + 3] | 0xFF000000, colours[2]);

    struct Refused {
        const char* What;
        UINT Width, Height;
        Format SurfaceFormat;
        Pool SurfacePool;
    };
    for (const Refused& r : {Refused{"video memory", 64, 32, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT},
                             Refused{"16-bit pixels", 64, 32, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM},
                             Refused{"no pixels", 0, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM}}) {
        Surface* surface = nullptr;
        EXPECT_EQ(Dev->CreateOffscreenPlainSurface(r.Width, r.Height, r.SurfaceFormat, r.SurfacePool,
                                                   &surface), D3DERR_INVALIDCALL) << r.What;
        EXPECT_EQ(surface, nullptr) << r.What;
    }
    Surface* small = nullptr;
    ASSERT_EQ(Dev->CreateOffscreenPlainSurface(32, 32, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &small), S_OK);
    EXPECT_EQ(Dev->GetRenderTargetData(back, small), D3DERR_INVALIDCALL) << "another size";
    EXPECT_EQ(Dev->GetRenderTargetData(copies[0], copies[1]), D3DERR_INVALIDCALL) << "not a render target";
    EXPECT_EQ(Dev->GetRenderTargetData(back, back), D3DERR_INVALIDCALL) << "not in system memory";
    LockedRect locked;
    ASSERT_EQ(copies[0]->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
    EXPECT_EQ(Dev->GetRenderTargetData(back, copies[0]), D3DERR_INVALIDCALL) << "locked";
    copies[0]->UnlockRect();
    small->Release();
    for (Surface* copy : copies)
        copy->Release();
    back->Release();
    buffer->Release();
}

TEST_F(GlDeviceTest, OnlyADeviceAskedForResetNotificationWatchesForResets)
{
    EXPECT_FALSE(DeviceWatchesResets(Dev));
    EXPECT_FALSE(DeviceWatchesResets(nullptr));
    // Asked for, it is watched only where the driver offers it; either way the device works.
    Device* robust = nullptr;
    PresentParameters params = Params;
    ASSERT_EQ(D3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_RESET_NOTIFICATION,
                                &params, &robust),
              S_OK);
    EXPECT_EQ(robust->TestCooperativeLevel(), S_OK);
    EXPECT_EQ(robust->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), S_OK);
    EXPECT_EQ(robust->Release(), 0u);
}

TEST_F(GlDeviceTest, StateBlocksRecordWithoutApplyingThenCaptureAndApply)
{
    ASSERT_EQ(Dev->BeginStateBlock(), S_OK);
    Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    Dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    StateBlock* block = nullptr;
    ASSERT_EQ(Dev->EndStateBlock(&block), S_OK);
    DWORD value = 99;
    Dev->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
    EXPECT_EQ(value, 0u) << "recording does not touch the device";
    ASSERT_EQ(block->Apply(), S_OK);
    Dev->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
    EXPECT_EQ(value, 1u);
    Dev->GetSamplerState(0, D3DSAMP_MINFILTER, &value);
    EXPECT_EQ(value, DWORD(D3DTEXF_LINEAR));

    Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    Dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    ASSERT_EQ(block->Capture(), S_OK);
    Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    block->Apply();
    Dev->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
    EXPECT_EQ(value, 0u);
    Dev->GetRenderState(D3DRS_CULLMODE, &value);
    EXPECT_EQ(value, DWORD(D3DCULL_NONE)) << "states outside the block stay";
    block->Release();
}

TEST_F(GlDeviceTest, ResetNeedsVideoMemoryResourcesAndStateBlocksReleased)
{
    VertexBuffer* buffer = nullptr;
    ASSERT_EQ(Dev->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &buffer), S_OK);
    Texture* managed = nullptr;
    ASSERT_EQ(Dev->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed), S_OK);
    EXPECT_EQ(managed->GetLevelCount(), 3u);
    PresentParameters bigger = Params;
    bigger.BackBufferWidth = 128;
    EXPECT_EQ(Dev->Reset(&bigger), D3DERR_INVALIDCALL);
    buffer->Release();
    ASSERT_EQ(Dev->Reset(&bigger), S_OK);
    Surface* back = nullptr;
    ASSERT_EQ(Dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
    SurfaceDesc desc;
    back->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 128u);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    back->Release();
    Viewport viewport;
    Dev->GetViewport(&viewport);
    EXPECT_EQ(viewport.Width, 128u);
    // A leaked resource keeps the device referenced, which the framework reports.
    EXPECT_EQ(Dev->Release(), 1u);
    managed->Release();
    Dev = nullptr;
}

TEST_F(GlDeviceTest, DdsTextureGetsItsMissingMipLevels)
{
    auto file = doubles::ArgbDds(4, 4, 1, [](auto, std::uint32_t i) {
        return i % 2 ? 0xFFFFFFFFu : 0xFF000000u;
    });
    Texture* texture = nullptr;
    ASSERT_EQ(CreateTextureFromMemoryEx(Dev, file, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                        D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                        D3DX_FILTER_TRIANGLE | D3DX_FILTER_MIRROR,
                                        D3DX_FILTER_TRIANGLE | D3DX_FILTER_MIRROR, 0, &texture),
              S_OK);
    ASSERT_EQ(texture->GetLevelCount(), 3u);
    LockedRect locked;
    ASSERT_EQ(texture->LockRect(2, &locked, nullptr, D3DLOCK_READONLY), S_OK);
    std::uint32_t last = *static_cast<std::uint32_t*>(locked.Bits);
    texture->UnlockRect(2);
    EXPECT_EQ(last >> 24, 0xFFu);
    EXPECT_NEAR(int(last & 0xFF), 128, 2) << "black and white columns average to grey";
    texture->Release();

    file.resize(file.size() - 3);
    EXPECT_EQ(CreateTextureFromMemoryEx(Dev, file, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                        D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, 0, 0, 0, &texture),
              D3DXERR_INVALIDDATA);
}

TEST_F(GlDeviceTest, EveryOfferedMultisampleTypeAndDepthFormatMakesAWorkingBackBuffer)
{
    DisplayMode desktop;
    D3D->GetAdapterDisplayMode(0, &desktop);
    int tried = 0;
    for (UINT type = 0; type <= 16; ++type) {
        DWORD levels = 0;
        if (FAILED(D3D->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE,
                                                   MultisampleType(type), &levels)))
            continue;
        for (Format depth : {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32}) {
            if (FAILED(D3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, desktop.Format,
                                              D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, depth)) ||
                FAILED(D3D->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, depth, TRUE,
                                                       MultisampleType(type), nullptr)))
                continue;
            PresentParameters params = Params;
            params.MultiSampleType = MultisampleType(type);
            params.MultiSampleQuality = levels - 1;
            params.EnableAutoDepthStencil = TRUE;
            params.AutoDepthStencilFormat = depth;
            Device* device = nullptr;
            ASSERT_EQ(D3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &params, &device), S_OK)
                << type << " " << depth;
            DWORD flags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER |
                          (depth == D3DFMT_D24S8 ? D3DCLEAR_STENCIL : 0);
            EXPECT_EQ(device->Clear(0, nullptr, flags, 0xFF336699, 1.0f, 0), S_OK);
            std::swap(device, Dev);
            EXPECT_EQ(ReadBack()[100] & 0xFFFFFF, 0x336699u) << type << " " << depth;
            std::swap(device, Dev);
            EXPECT_EQ(device->Release(), 0u);
            ++tried;
        }
    }
    EXPECT_GE(tried, 4);
    EXPECT_EQ(Dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL)
        << "no depth buffer was asked for";
}

TEST_F(GlDeviceTest, WindowedDevicePresentsToItsWindow)
{
    QWindow window;
    window.resize(160, 120);
    window.show();
    PresentParameters params;
    params.Windowed = TRUE;
    params.DeviceWindow = &window;
    params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    Device* windowed = nullptr;
    ASSERT_EQ(D3D->CreateDevice(0, D3DDEVTYPE_HAL, &window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                &params, &windowed), S_OK);
    EXPECT_EQ(params.BackBufferWidth, 160u) << "the window's size is written back";
    Surface* back = nullptr;
    windowed->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    SurfaceDesc desc;
    back->GetDesc(&desc);
    back->Release();
    EXPECT_EQ(desc.Width, 160u);
    EXPECT_EQ(desc.Height, 120u);
    EXPECT_EQ(windowed->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), S_OK);
    EXPECT_EQ(windowed->Present(), S_OK);
    EXPECT_EQ(windowed->TestCooperativeLevel(), S_OK);
    EXPECT_EQ(windowed->Release(), 0u);
}

}  // namespace
