// Closing a window on request from outside (a termination signal, the end of the session), even
// while a message box waits for an answer: open boxes are dismissed as Escape would dismiss them,
// and the window is closed once the program is back in its main event loop, so no handler that
// showed a box goes on after the close.
#pragma once

class QWidget;

namespace platform {

// Starts the close of `window` (shown or hidden); asked again until the window accepts it.
void RequestClose(QWidget& window);

}  // namespace platform
