// Feeds arbitrary bytes to the board-file and state-file readers, as a board file and as a state
// file, and drives the physics on what they accept. Anything they accept must stay within the
// ranges that the entry points rely on: no crash, no undefined arithmetic, no out-of-range value.
#include "Board.h"
#include "Ini.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace nvgpio::board;

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

constexpr int64_t kNowMs = 1765600000000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Ini ini = Ini::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<std::string> boardProblems;
    const BoardDescription board = ReadBoard(ini, "fuzz", boardProblems);
    Check(board.RefreshHz >= 1 && board.RefreshHz <= 1000);
    Check(board.TotalLines >= 1 && board.TotalLines <= 65535);
    Check(board.CoreStartCode >= 0 && board.CoreStartCode <= 63);
    Check(board.MemoryStartCode >= 0 && board.MemoryStartCode <= 63);
    Check(board.CoreMaxHz() >= board.CoreDefaultHz() && board.MemoryMaxHz() >= board.MemoryDefaultHz());

    std::vector<std::string> stateProblems;
    BoardState state = ReadState(ini, board, kNowMs, stateProblems);
    if (!stateProblems.empty()) return 0;  // unusable: the entry points answer status 6
    Check(state.CoreCode >= 0 && state.CoreCode <= 63 && state.MemoryCode >= 0 && state.MemoryCode <= 63);
    Check(state.TemperatureAtMs >= 0 && state.TemperatureAtMs <= kLatestMs);
    Check(state.FanPercent >= 0 && state.FanPercent <= 100);
    AdvanceTemperature(board, state, kNowMs + 1000);
    Check(std::isfinite(state.TemperatureC) && state.TemperatureC >= kColdestC && state.TemperatureC <= kHottestC);
    Envelope envelope = StableEnvelope(board, state);
    Check(std::isfinite(envelope.CoreMHz) && std::isfinite(envelope.MemoryMHz));
    (void)IsStable(board, state, state.Clocks3D.Applied);

    // What the library writes back must read back unchanged.
    const std::string written = WriteState(state).Format();
    std::vector<std::string> again;
    const BoardState reread = ReadState(Ini::Parse(written), board, kNowMs, again);
    Check(again.empty());
    Check(WriteState(reread).Format() == written);
    return 0;
}
