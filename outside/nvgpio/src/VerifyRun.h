// Runs the renderer's stability check ("Fur --verify SECONDS") as a child process and turns its
// answer into pass or fail. A trial of a clock pair is only worth something under a real load:
// the renderer draws a fixed sequence of frames at the clocks in force, then the same frames
// again, and compares them.
#pragma once

#include <functional>
#include <string>

namespace nvgpio {

// What one run of the check ended with.
enum class VerifyEnd {
    Pass,          // "verdict=pass …" and exit code 0
    Fail,          // "verdict=fail …" and exit code 1: mismatching frames, a context reset
    TimedOut,      // no verdict within the timeout: the child was killed
    Abandoned,     // the trial clocks could not be put in force (see below): the child was killed
    NotStarted,    // the program could not be started, or ended without a verdict line
};

struct VerifyRunOptions {
    // Called once, after the reference frames were rendered at the clocks in force when the run
    // started (the card's defaults) and before the test frames: put the trial pair in force
    // here. False abandons the run. Without it, both passes run at the clocks already in force.
    std::function<bool()> ApplyTrialClocks;
};

// Starts `furPath` with "--verify <seconds>" (no shell, no search path), waits at most
// `timeoutMs` for its verdict, kills it when the time is up, and always reaps it. `line`
// (optional) receives the verdict line, or a short reason when there is none. True only for a
// pass.
bool RunFurVerify(const std::string& furPath, int seconds, int timeoutMs, std::string* line,
                  const VerifyRunOptions& options = {});

// The same, with the way the run ended.
VerifyEnd RunFurVerifyDetailed(const std::string& furPath, int seconds, int timeoutMs,
                               std::string* line, const VerifyRunOptions& options = {});

}  // namespace nvgpio
