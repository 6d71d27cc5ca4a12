// The internal test of a pair of 3D clocks on a real card, the same on every driver: reference
// frames at the clocks in force, the pair as a trial through the helper, the same frames again
// under it, and the card put back. Only the way a card tells of a reset differs per driver.
#pragma once

#include "HelperClient.h"

#include <cstdint>
#include <string>

namespace nvgpio::hw {

// Watches one card for a reset by its driver (the recovery from a hung pair), from its creation
// on. Made just before the test; asked once after it.
class ResetWatch {
public:
    virtual ~ResetWatch() = default;
    virtual bool CardWasReset() = 0;
};

// The helper is installed and the renderer is there to load the card.
bool InternalTestAvailable();

// The library status of the test of coreMhz/memoryMhz: 0 passed; 1 failed (a frame that differs,
// a lost context, a renderer that does not finish, a reset `resets` saw, a trial the helper had
// to end); the helper's refusal when the pair was never tried; 3 when the test is not available.
// The card is put back in every case.
int32_t RunInternalTest(HelperClient& helper, uint32_t coreMhz, uint32_t memoryMhz, ResetWatch& resets,
                        bool fanFixed);
// The same test of any change the helper takes ("POWER 150000", "OFFSET -50"); `what` names it
// in the line said on a failure.
int32_t RunInternalTest(HelperClient& helper, const std::string& change, const std::string& what,
                        ResetWatch& resets, bool fanFixed);

}  // namespace nvgpio::hw
