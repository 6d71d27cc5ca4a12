// Serves in-process "libraries": each registered under a file name with a table of symbols.
#pragma once

#include "platform/os/ModuleLoader.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace doubles {

class FakeModuleLoader final : public platform::ModuleLoader {
public:
    using SymbolTable = std::map<std::string, void*>;

    // Loads of any absolute path whose file name is `fileName` get these symbols.
    void Register(const std::string& fileName, SymbolTable symbols)
    {
        std::lock_guard lock(State->Mutex);
        State->Modules[fileName] = std::move(symbols);
    }
    void Unregister(const std::string& fileName)
    {
        std::lock_guard lock(State->Mutex);
        State->Modules.erase(fileName);
    }

    std::unique_ptr<platform::Module> Load(const std::filesystem::path& absolutePath) override
    {
        std::lock_guard lock(State->Mutex);
        State->LoadedPaths.push_back(absolutePath);
        if (!absolutePath.is_absolute())
            return nullptr;
        auto found = State->Modules.find(absolutePath.filename().string());
        if (found == State->Modules.end())
            return nullptr;
        ++State->OpenCount;
        return std::make_unique<FakeModule>(State, found->second);
    }

    std::vector<std::filesystem::path> LoadedPaths() const
    {
        std::lock_guard lock(State->Mutex);
        return State->LoadedPaths;
    }
    // Modules loaded and not yet released.
    int OpenCount() const
    {
        std::lock_guard lock(State->Mutex);
        return State->OpenCount;
    }

private:
    struct Shared {
        std::mutex Mutex;
        std::map<std::string, SymbolTable> Modules;
        std::vector<std::filesystem::path> LoadedPaths;
        int OpenCount = 0;
    };

    class FakeModule final : public platform::Module {
    public:
        FakeModule(std::shared_ptr<Shared> state, SymbolTable symbols)
            : State(std::move(state)), Symbols(std::move(symbols)) {}
        ~FakeModule() override
        {
            std::lock_guard lock(State->Mutex);
            --State->OpenCount;
        }
        void* Symbol(const std::string& name) const override
        {
            auto found = Symbols.find(name);
            return found == Symbols.end() ? nullptr : found->second;
        }

    private:
        std::shared_ptr<Shared> State;
        SymbolTable Symbols;
    };

    std::shared_ptr<Shared> State = std::make_shared<Shared>();
};

}  // namespace doubles
