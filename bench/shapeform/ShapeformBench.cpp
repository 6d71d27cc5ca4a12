// Building the shape of the clock utility's real skin (699 x 468), as at every skin change.
#include "common/shapeform/Shapeform.h"
#include "common/shapeform/SkinRegion.h"

#include <QApplication>
#include <QDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

const QColor Fuchsia(255, 0, 255);
const QString SkinPath = GVK_DIST_DIR "/Image/back.bmp";

// The region builder alone: scan, runs, batches, unions.
void BuildRegionOfSkin(benchmark::State& state)
{
    const QImage skin(SkinPath);
    if (skin.isNull()) {
        state.SkipWithError("no skin in the program folder");
        return;
    }
    int rects = 0;
    for (auto _ : state) {
        std::optional<QRegion> region = BuildSkinRegion(skin, Fuchsia, 0);
        rects = region->rectCount();
        benchmark::DoNotOptimize(region);
    }
    state.counters["rects"] = rects;
}
BENCHMARK(BuildRegionOfSkin)->Unit(benchmark::kMicrosecond);

// What the clock utility does at start: read the skin file, rebuild the region, mask the window.
void LoadSkinIntoShapedWindow(benchmark::State& state)
{
    QWidget form;
    form.resize(699, 468);
    TShapeForm shape(&form);
    shape.SetTransparentColor(Fuchsia);
    QDir::setCurrent(GVK_DIST_DIR);
    for (auto _ : state)
        shape.LoadPicture(".\\Image\\back.bmp");
}
BENCHMARK(LoadSkinIntoShapedWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
