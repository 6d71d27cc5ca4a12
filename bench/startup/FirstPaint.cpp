#include "FirstPaint.h"

#include <chrono>
#include <cstdlib>

namespace startup_bench {

using namespace e2e;
using Clock = std::chrono::steady_clock;

Scratch::Scratch()
{
    char pattern[] = "/tmp/gvk-bench-XXXXXX";
    Folder = ::mkdtemp(pattern);
    std::filesystem::create_directories(Folder / "config");
    // A desktop session's runtime folder: this user's alone.
    std::filesystem::create_directories(Folder / "runtime");
    std::filesystem::permissions(Folder / "runtime", std::filesystem::perms::owner_all);
    Environment = {
        {"NVGPIO_STATE", (Folder / "state.ini").string()},
        {"HOME", Folder.string()},
        {"XDG_CONFIG_HOME", (Folder / "config").string()},
        {"XDG_RUNTIME_DIR", (Folder / "runtime").string()},
        {"QT_QPA_PLATFORM", "xcb"},
    };
}

Scratch::~Scratch() { std::filesystem::remove_all(Folder); }

std::optional<FirstPaintTimes> StartToFirstPaint(XSession& x, const std::filesystem::path& program,
                                                 WindowSize size, Sample sample, const Scratch& scratch,
                                                 std::optional<Program>& run)
{
    run.reset();
    const auto start = Clock::now();
    run.emplace(program, program.parent_path(), scratch.Environment, scratch.Folder / "output.txt");
    Rect area;
    Clock::time_point shown{}, painted{};
    const bool ok = WaitUntil(
        [&] {
            if (shown == Clock::time_point{}) {
                for (WindowId w : x.WindowsOf(run->Pid()))
                    if (Rect r = x.Geometry(w); r.Width == size.Width && r.Height == size.Height)
                        area = r, shown = Clock::now();
                return false;
            }
            if (x.PixelAt(area.X + sample.X, area.Y + sample.Y) != sample.Colour)
                return false;
            painted = Clock::now();
            return true;
        },
        30s, 1ms);
    if (!ok)
        return std::nullopt;
    using Ms = std::chrono::duration<double, std::milli>;
    return FirstPaintTimes{Ms(shown - start).count(), Ms(painted - start).count()};
}

}  // namespace startup_bench
