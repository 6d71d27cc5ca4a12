// Loading shared libraries at run time and looking up their entry points by name.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace platform {

// A loaded library; released when destroyed.
class Module {
public:
    virtual ~Module() = default;
    // The address of an exported symbol, or nullptr when the library has none of that name.
    virtual void* Symbol(const std::string& name) const = 0;
};

class ModuleLoader {
public:
    virtual ~ModuleLoader() = default;
    // Loads the library at an absolute path (never a search path); nullptr when the path is
    // relative or the library cannot be loaded.
    virtual std::unique_ptr<Module> Load(const std::filesystem::path& absolutePath) = 0;
};

}  // namespace platform
