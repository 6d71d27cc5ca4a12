// Questions to the X server, asked on the program's own connection.
#pragma once

namespace platform {

// Whether a compositing manager runs on the X display (window opacity needs one).
bool CompositorRunning();

// Returns once the X server has handled every request the program sent before, a frame just
// flushed included (one round trip). Without an X connection (another platform, no application)
// it returns at once.
void WaitForDisplay();

}  // namespace platform
