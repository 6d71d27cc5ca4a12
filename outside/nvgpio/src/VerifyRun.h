// Runs the renderer's stability check ("Fur --verify SECONDS") as a child process and turns its
// answer into pass or fail. A trial of a clock pair is only worth something under a real load:
// the renderer draws a fixed sequence of frames at the clocks in force, then the same frames
// again, and compares them.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace nvgpio {

// What one run of the check ended with.
enum class VerifyEnd {
    Pass,            // "verdict=pass …" with compared frames, and exit code 0
    Fail,            // "verdict=fail …" and exit code 1: mismatching frames, a context reset
    TimedOut,        // no verdict within the limit: the child was killed
    Abandoned,       // the trial clocks could not be put in force (see below): the child was killed
    NotStarted,      // the program could not be started, or ended without a verdict line
    NoTrialReached,  // with a trial: the renderer ended or hung before its reference frames were done
};

struct VerifyRunOptions {
    // Called once, after the reference frames were rendered at the clocks in force when the run
    // started (the card's defaults) and before the test frames: put the trial pair in force here,
    // for at least `testFramesLimit` (how long the test frames may take from now on). False
    // abandons the run. Without it, both passes run at the clocks already in force.
    std::function<bool(std::chrono::milliseconds testFramesLimit)> ApplyTrialClocks;
    // With a trial, the test frames may take their seconds and a grace of this many reference
    // passes, a reference pass being what this run took to start and draw its reference frames:
    // the same amount of drawing, so a slower machine gets a longer grace. The grace is kept
    // between the floor and the ceiling.
    int GraceReferencePasses = 3;
    std::chrono::milliseconds GraceFloor{2000};
    std::chrono::milliseconds GraceCeiling{20000};
};

// Starts `furPath` with "--verify <seconds>" (no shell, no search path), waits for its verdict,
// kills it when its time is up, and always reaps it. `timeoutMs` is the last guard: the whole
// run's limit, or with a trial the limit of the start and the reference frames (the test frames
// have the limit above). `line` (optional) receives the verdict line, or the reason there is
// none. True only for a pass.
bool RunFurVerify(const std::string& furPath, int seconds, int timeoutMs, std::string* line,
                  const VerifyRunOptions& options = {});

// How long the test frames may take once a reference pass took `referencePass`: their seconds
// and the grace the options give.
std::chrono::milliseconds TestFramesLimit(int seconds, std::chrono::steady_clock::duration referencePass,
                                          const VerifyRunOptions& options);

// The same, with the way the run ended.
VerifyEnd RunFurVerifyDetailed(const std::string& furPath, int seconds, int timeoutMs,
                               std::string* line, const VerifyRunOptions& options = {});

}  // namespace nvgpio
