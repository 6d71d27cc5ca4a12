// The renderer's stability check: the fur scene drawn off screen (no window) through a fixed
// sequence of frames, first once as the reference, then again and again for the time asked,
// each frame's hash compared with its reference; then a pass of test patterns through video
// memory. A card pushed past its limits draws wrong pixels or resets long before it crashes.
#pragma once

#include "fur/FrameHasher.h"
#include "fur/FurApp.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fur {

struct VerifyResult {
    std::uint64_t Frames = 0;      // test frames read back, hashed and compared
    std::uint64_t Drawn = 0;       // test frames drawn: every one must have been compared
    std::uint64_t Mismatches = 0;  // test frames unlike their reference, and bad memory words
    std::uint64_t Resets = 0;      // resets of the card seen by the context
    std::string Problem;           // why the run failed, when nothing above says it
    bool Pass() const
    {
        return Frames > 0 && Frames == Drawn && Mismatches == 0 && Resets == 0;
    }
};

// "verdict=pass frames=… mismatches=… resets=…" (or verdict=fail).
std::string VerdictLine(const VerifyResult& result);

struct VerifyHooks {
    // Between the reference and the test frames; false ends the run without test frames.
    std::function<bool()> BetweenPasses;
    // See each frame's pixels (reference: index in the sequence; test: count from 0) as they are
    // read back, before they are hashed. Pixels left short of a whole frame are not compared.
    std::function<void(int index, std::vector<std::uint32_t>& pixels)> ReferenceFrameRead;
    std::function<void(std::uint64_t frame, std::vector<std::uint32_t>& pixels)> TestFrameRead;
};

class FurVerify final : public FurApp {
public:
    // Frames of the sequence, spread evenly over one full turn of the cube.
    static constexpr int SequenceLength = 30;
    static constexpr float SequenceSeconds = 10.0f;
    static constexpr std::size_t MemoryCheckBytes = 32u << 20;

    // Frames drawn ahead of the one being read back: the card copies one frame while the next
    // is drawn, and nothing waits for a copy that has just been started.
    static constexpr int CopiesInFlight = 3;

    FurVerify(RenderServices services, VerifyHooks hooks);
    ~FurVerify() override;

    // The Direct3D object, an off-screen device that reports resets, and the scene's
    // resources from the current folder's media. On failure `error` says why.
    HRESULT Start(std::string* error);
    // The reference frames, then test frames until `seconds` have passed (at least the whole
    // sequence once), then the memory patterns.
    VerifyResult Run(double seconds);
    // False when the driver cannot report resets: then only wrong pixels are seen.
    bool WatchesResets() const;

private:
    class BackBufferCopies;
    struct FramePass;

    HRESULT DrawFrame(int index);
    HRESULT DrawFrames(const FramePass& pass, FrameHasher& hasher, std::uint64_t* drawn);
    HRESULT ReadOldestCopy(const FramePass& pass, FrameHasher& hasher);
    bool DeviceReset();
    void CheckMemory(VerifyResult& result);

    VerifyHooks Hooks;
    std::unique_ptr<BackBufferCopies> Copies;
    bool Started = false;
};

// The whole command in the current folder: start, run, the verdict line on `out`. A start that
// fails says why on `err`. Exit code 0 for a pass, 1 otherwise. Needs a GUI application.
int RunVerify(double seconds, const VerifyHooks& hooks, std::ostream& out, std::ostream& err);

// The check as the program's command line asks for it: "--verify SECONDS [--await-trial]".
// With --await-trial the program prints "reference=done" after the reference frames and goes on
// only when standard input then brings the line "go" (the caller puts the trial clocks in force
// in between). Runs in the folder that `folder` names, where the media are. std::nullopt when the arguments ask for
// something else; otherwise the exit code (2 for arguments it cannot use).
std::optional<int> RunVerifyCommandLine(int argc, char* argv[],
                                        const std::function<std::filesystem::path()>& folder,
                                        const VerifyHooks& testHooks = {});

}  // namespace fur
