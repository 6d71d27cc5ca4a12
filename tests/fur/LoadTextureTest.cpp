#include "fur/MediaFiles.h"

#include "platform/render/GlDirect3D.h"

#include "support/DdsWriter.h"
#include "support/GuiApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace fur;

namespace {

class LoadTextureTest : public testing::Test {
protected:
    void SetUp() override
    {
        doubles::EnsureGuiApplication();
        D3D = platform::render::Direct3DCreate(platform::render::D3D_SDK_VERSION);
        ASSERT_NE(D3D, nullptr);
        PresentParameters params;
        params.BackBufferWidth = params.BackBufferHeight = 16;
        ASSERT_EQ(D3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                    &params, &Dev), S_OK);
        Root = fs::temp_directory_path() / ("fur-load-" + std::to_string(::getpid()));
        fs::create_directories(Root / "Media");
        Saved = fs::current_path();
        fs::current_path(Root);
        ::setenv("XDG_CONFIG_HOME", (Root / "config").c_str(), 1);
    }
    void TearDown() override
    {
        fs::current_path(Saved);
        fs::remove_all(Root);
        if (Dev) {
            EXPECT_EQ(Dev->Release(), 0u);
        }
        if (D3D)
            D3D->Release();
    }
    void Write(const fs::path& path, const std::vector<std::uint8_t>& bytes)
    {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    Direct3D* D3D = nullptr;
    Device* Dev = nullptr;
    fs::path Root, Saved;
};

TEST_F(LoadTextureTest, LoadsAMediaTextureWithAFullMipChainInTheRequestedFormat)
{
    Write(Root / "Media" / "fur_00.dds",
          doubles::ArgbDds(8, 4, 1, [](auto, std::uint32_t i) { return 0x80FF8000u + i; }));
    Texture* texture = nullptr;
    ASSERT_EQ(LoadTexture(Dev, ".\\Media\\fur_00.dds", &texture, D3DFMT_A8R8G8B8), S_OK);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetLevelCount(), 4u);
    SurfaceDesc desc;
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(desc.Width, 8u);
    LockedRect locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), S_OK);
    EXPECT_EQ(static_cast<std::uint32_t*>(locked.Bits)[3], 0x80FF8003u);
    texture->UnlockRect(0);
    texture->Release();
}

TEST_F(LoadTextureTest, MissingAndDamagedFilesFailWithTheirPathAndReasonOnStandardError)
{
    const std::string path = (Root / "Media" / "fur_15.dds").string();
    Texture* texture = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadTexture(Dev, ".\\Media\\fur_15.dds", &texture, D3DFMT_A8R8G8B8), E_FAIL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Fur: cannot load " + path + ": No such file or directory\n");

    auto file = doubles::ArgbDds(8, 4, 1, [](auto, auto) { return 0u; });
    file.resize(100);
    Write(Root / "Media" / "fur_15.dds", file);
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadTexture(Dev, ".\\Media\\fur_15.dds", &texture, D3DFMT_A8R8G8B8),
              D3DXERR_INVALIDDATA);
    const std::string damaged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(damaged.rfind("Fur: cannot load " + path + ": not usable", 0), 0u) << damaged;
    EXPECT_EQ(std::count(damaged.begin(), damaged.end(), '\n'), 1);
    EXPECT_EQ(texture, nullptr);
}

}  // namespace
