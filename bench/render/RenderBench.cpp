// Costs of the render layer's hot paths: reading a DDS file, building mip levels and drawing
// the statistics text.
#include "fur/GlyphFont.h"
#include "platform/render/DdsReader.h"
#include "platform/render/GlDirect3D.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace platform::render;

namespace {

std::vector<std::uint8_t> ArgbFile(std::uint32_t size, std::uint32_t levels)
{
    std::vector<std::uint32_t> header(32, 0);
    header[0] = 0x20534444;
    header[1] = 124;
    header[2] = 0x21007;
    header[3] = header[4] = size;
    header[7] = levels;
    header[19] = 32;
    header[20] = 0x41;
    header[22] = 32;
    header[23] = 0xFF0000, header[24] = 0xFF00, header[25] = 0xFF, header[26] = 0xFF000000;
    header[27] = 0x1000;
    std::vector<std::uint8_t> file(128);
    std::memcpy(file.data(), header.data(), 128);
    for (std::uint32_t l = 0; l < levels; ++l) {
        std::uint32_t side = std::max(1u, size >> l);
        for (std::uint32_t i = 0; i < side * side * 4; ++i)
            file.push_back(std::uint8_t(i * 7));
    }
    return file;
}

void BM_ReadDds(benchmark::State& state)
{
    auto size = std::uint32_t(state.range(0));
    auto file = ArgbFile(size, 1);
    for (auto _ : state) {
        DdsImage image;
        benchmark::DoNotOptimize(ReadDds(file, &image));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.size()));
}
BENCHMARK(BM_ReadDds)->Arg(256)->Arg(1024);

void BM_MipChainTriangle(benchmark::State& state)
{
    auto size = std::uint32_t(state.range(0));
    DdsImage image;
    auto file = ArgbFile(size, 1);
    ReadDds(file, &image);
    for (auto _ : state) {
        ImageLevel level = image.Levels[0];
        while (level.Width > 1 || level.Height > 1)
            level = DownsampleTriangle(level);
        benchmark::DoNotOptimize(level.Pixels.data());
    }
}
BENCHMARK(BM_MipChainTriangle)->Arg(256);

// The two statistics lines of a frame, as the scene draws them, on the real device.
void BM_DrawStatistics(benchmark::State& state)
{
    Direct3D* d3d = Direct3DCreate(D3D_SDK_VERSION);
    if (!d3d) {
        state.SkipWithError("no OpenGL 3.3 core");
        return;
    }
    PresentParameters params;
    params.BackBufferWidth = 400;
    params.BackBufferHeight = 300;
    Device* device = nullptr;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device);
    fur::GlyphFont font("Arial", 12, fur::GlyphFont::Bold);
    font.CreateDeviceResources(device);
    font.RestoreDeviceResources();
    for (auto _ : state) {
        device->BeginScene();
        font.DrawText(2, 0, 0xFFFFFF00, "1234.56 fps (400x300), X8R8G8B8 (D16)");
        font.DrawText(2, 20, 0xFFFFFF00, "HAL (pure hw vp): llvmpipe (LLVM 15.0.6, 256 bits)");
        device->EndScene();
    }
    font.ReleaseVideoResources();
    font.DestroyDeviceResources();
    device->Release();
    d3d->Release();
}
BENCHMARK(BM_DrawStatistics);

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
