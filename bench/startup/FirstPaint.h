// Start-up to first paint, shared by the utilities' start-up benchmarks: start a program, wait
// for its window of the expected size, then for a pixel of its own on the X display.
#pragma once

#include "Desktop.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace startup_bench {

struct Sample {
    int X, Y;               // client position of a pixel the program paints
    unsigned long Colour;   // 0xRRGGBB
};

struct WindowSize {
    int Width, Height;
};

struct FirstPaintTimes {
    double MappedMs = 0, PaintedMs = 0;  // from the start of the program
};

// A folder for one benchmark's files and the environment the programs run in.
struct Scratch {
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::filesystem::path Folder;
    std::map<std::string, std::string> Environment;
};

// Starts `program` in its own folder (kept in `run` for the caller to look at afterwards) and
// times its first paint; nothing when it did not paint within 30 s.
std::optional<FirstPaintTimes> StartToFirstPaint(e2e::XSession& x, const std::filesystem::path& program,
                                                 WindowSize size, Sample sample, const Scratch& scratch,
                                                 std::optional<e2e::Program>& run);

}  // namespace startup_bench
