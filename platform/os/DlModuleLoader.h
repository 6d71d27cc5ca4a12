// The real ModuleLoader: dlopen by absolute path, dlsym, dlclose.
#pragma once

#include "ModuleLoader.h"

namespace platform {

class DlModuleLoader final : public ModuleLoader {
public:
    std::unique_ptr<Module> Load(const std::filesystem::path& absolutePath) override;
};

}  // namespace platform
