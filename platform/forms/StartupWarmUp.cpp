#include "StartupWarmUp.h"

#include <QDBusConnection>
#include <QFontDatabase>
#include <QStringList>

namespace platform {

// Both may be called from any thread and their results are shared: the main thread finds the
// font database filled and the bus connected, or waits for the work already under way.
StartupWarmUp::StartupWarmUp()
    : Fonts([] { QFontDatabase::families(); }),
      SessionBus([] { QDBusConnection::sessionBus(); })
{
}

StartupWarmUp::~StartupWarmUp()
{
    for (std::thread* worker : {&Fonts, &SessionBus})
        if (worker->joinable())
            worker->join();
}

}  // namespace platform
