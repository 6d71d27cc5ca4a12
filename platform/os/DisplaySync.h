// Waiting for the display server.
#pragma once

namespace platform {

// Returns once the X server has handled every request the program sent before, a frame just
// flushed included (one round trip on the program's own connection). Without an X connection
// (another platform, no application) it returns at once.
void WaitForDisplay();

}  // namespace platform
