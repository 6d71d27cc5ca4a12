#include "SanitizedChildren.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define GVK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GVK_TEST_ASAN 1
#endif
#endif

#ifdef GVK_TEST_ASAN
extern "C" void __asan_init();
#endif

namespace testing_x {

namespace {

std::string FindSoftwareDriver()
{
    for (const char* folder : {"/usr/lib/x86_64-linux-gnu/dri", "/usr/lib64/dri", "/usr/lib/dri"}) {
        const auto path = std::filesystem::path(folder) / "swrast_dri.so";
        if (std::filesystem::exists(path))
            return path.string();
    }
    return {};
}

}  // namespace

void KeepGlDriverLoadedInChildren()
{
#ifdef GVK_TEST_ASAN
    const std::string driver = FindSoftwareDriver();
    if (driver.empty())
        return;
    // A shared sanitizer runtime must come first in a preload list.
    std::string preload;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&__asan_init), &info) && info.dli_fname &&
        std::string(info.dli_fname).find("libasan") != std::string::npos)
        preload = std::string(info.dli_fname) + " ";
    setenv("LD_PRELOAD", (preload + driver).c_str(), 1);
#endif
}

void KeepGlDriverLoaded()
{
    const std::string driver = FindSoftwareDriver();
    if (!driver.empty())
        dlopen(driver.c_str(), RTLD_NOW | RTLD_NODELETE);
}

}  // namespace testing_x
