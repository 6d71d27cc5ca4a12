#include "FontWarmUp.h"

#include <QFontDatabase>
#include <QStringList>

namespace platform {

// The font database's functions may be called from any thread; its contents are shared, so
// the main thread finds it filled, or waits for the fill already under way.
FontWarmUp::FontWarmUp() : Worker([] { QFontDatabase::families(); }) {}

FontWarmUp::~FontWarmUp()
{
    if (Worker.joinable())
        Worker.join();
}

}  // namespace platform
