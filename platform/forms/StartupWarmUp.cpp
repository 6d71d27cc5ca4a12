#include "StartupWarmUp.h"

#include <QDBusConnection>
#include <QFontDatabase>
#include <QStringList>

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Whether the D-Bus library, finding no session bus, would fork to launch one: no address in
// the environment and no socket "bus" of this user's in the runtime folder.
bool SessionBusWouldBeLaunched()
{
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr)
        return false;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat socket {};
    return runtime == nullptr || ::stat((std::string(runtime) + "/bus").c_str(), &socket) != 0 ||
           !S_ISSOCK(socket.st_mode) || socket.st_uid != ::getuid();
}

}  // namespace

StartupWarmUp::StartupWarmUp() : FontConfiguration([] { FcInit(); }) {}

// The bus and the font database may be asked for from any thread and their results are shared:
// the main thread finds the font database filled and the bus connected, or waits for the work
// already under way. Qt fills its font database from fontconfig's current configuration, so
// that thread first waits for the configuration being read.
// Where the bus would be launched, the attempt is made before the font thread starts and after
// the configuration is read: a fork beside a busy thread can leave the child stuck on a lock that
// thread held, and the program waiting for the child.
void StartupWarmUp::ApplicationStarted()
{
    if (SessionBusWouldBeLaunched()) {
        FontConfiguration.join();
        QDBusConnection::sessionBus();
    } else {
        SessionBus = std::thread([] { QDBusConnection::sessionBus(); });
    }
    Fonts = std::thread([configuration = std::move(FontConfiguration)]() mutable {
        if (configuration.joinable())
            configuration.join();
        QFontDatabase::families();
    });
}

StartupWarmUp::~StartupWarmUp()
{
    for (std::thread* worker : {&FontConfiguration, &Fonts, &SessionBus})
        if (worker->joinable())
            worker->join();
}

}  // namespace platform
