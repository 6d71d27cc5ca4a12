// The honest verdict on a pair: the renderer's own check of its frames under load, run as a
// child process the caller can always stop.
#pragma once

#include <string>

namespace nvgpio::hw {

struct Verdict {
    bool Pass = false;
    std::string Why;  // the renderer's "verdict=… frames=… mismatches=… resets=…", or what failed
};

// `fur --verify seconds`; a pass needs exit 0 and "verdict=pass" within timeoutMs, else the child
// is killed and the pair fails.
Verdict RunFurVerify(const std::string& fur, int seconds, int timeoutMs);

}  // namespace nvgpio::hw
