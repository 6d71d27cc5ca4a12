#include "DlModuleLoader.h"

#include <cerrno>
#include <dlfcn.h>
#include <iostream>

namespace platform {

namespace {

class DlModule final : public Module {
public:
    explicit DlModule(void* handle) : Handle(handle) {}
    ~DlModule() override { dlclose(Handle); }
    DlModule(const DlModule&) = delete;
    DlModule& operator=(const DlModule&) = delete;

    void* Symbol(const std::string& name) const override { return dlsym(Handle, name.c_str()); }

private:
    void* Handle;
};

}  // namespace

std::unique_ptr<Module> DlModuleLoader::Load(const std::filesystem::path& absolutePath)
{
    // A relative name would let dlopen search LD_LIBRARY_PATH and the system folders, so a
    // library planted elsewhere could stand in for ours.
    if (!absolutePath.is_absolute())
        return nullptr;
    // Local binding keeps one module's symbols from resolving another's.
    void* handle = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // The program's own message names the library as the system does; this line says which
        // file it tried and why the loader refused it.
        const char* reason = dlerror();
        std::cerr << program_invocation_short_name << ": cannot load library "
                  << absolutePath.string() << ": " << (reason ? reason : "unknown reason")
                  << std::endl;
        return nullptr;
    }
    return std::make_unique<DlModule>(handle);
}

}  // namespace platform
