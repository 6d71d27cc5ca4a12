// The X server's swap control: whether presentation intervals other than one can be had, and
// setting a window's interval after its surface exists.
#pragma once

class QWindow;

namespace platform::render {

bool SwapControlAvailable();
// Interval 0 presents at once, n waits for n refreshes; nothing happens without swap control.
void SetSwapInterval(QWindow* window, int interval);

}  // namespace platform::render
