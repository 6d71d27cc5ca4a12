// A Run key held in memory, with switches for a missing key and a key that cannot be created or
// written (no rights).
#pragma once

#include "platform/os/Registry.h"

#include <map>
#include <mutex>

namespace doubles {

class InMemoryRegistry final : public platform::Registry {
public:
    std::unique_ptr<platform::RegistryKey> OpenRunKey() override
    {
        std::lock_guard lock(State->Mutex);
        if (!State->KeyExists)
            return nullptr;
        return std::make_unique<Key>(State);
    }
    std::unique_ptr<platform::RegistryKey> CreateRunKey() override
    {
        std::lock_guard lock(State->Mutex);
        if (!State->KeyExists && !State->CanCreateKey)
            return nullptr;
        State->KeyExists = true;
        return std::make_unique<Key>(State);
    }

    // The key starts missing; CreateRunKey makes it unless creating is refused.
    void SetKeyExists(bool exists) { Locked([&] { State->KeyExists = exists; }); }
    void SetCanCreateKey(bool can) { Locked([&] { State->CanCreateKey = can; }); }
    // Set and delete fail (and change nothing) while writing is refused.
    void SetCanWrite(bool can) { Locked([&] { State->CanWrite = can; }); }

    std::map<std::string, std::string> Values() const
    {
        std::lock_guard lock(State->Mutex);
        return State->Values;
    }
    void PutValue(const std::string& name, const std::string& data)
    {
        Locked([&] {
            State->KeyExists = true;
            State->Values[name] = data;
        });
    }
    bool KeyExists() const
    {
        std::lock_guard lock(State->Mutex);
        return State->KeyExists;
    }
    // Keys opened and not yet closed.
    int OpenKeys() const
    {
        std::lock_guard lock(State->Mutex);
        return State->OpenKeys;
    }

private:
    struct Shared {
        std::mutex Mutex;
        bool KeyExists = false;
        bool CanCreateKey = true;
        bool CanWrite = true;
        int OpenKeys = 0;
        std::map<std::string, std::string> Values;
    };

    class Key final : public platform::RegistryKey {
    public:
        explicit Key(std::shared_ptr<Shared> state) : State(std::move(state)) { ++State->OpenKeys; }
        ~Key() override
        {
            std::lock_guard lock(State->Mutex);
            --State->OpenKeys;
        }
        std::optional<std::string> QueryValue(const std::string& name) override
        {
            std::lock_guard lock(State->Mutex);
            auto found = State->Values.find(name);
            if (found == State->Values.end())
                return std::nullopt;
            return found->second;
        }
        bool SetValue(const std::string& name, const std::string& data) override
        {
            std::lock_guard lock(State->Mutex);
            if (!State->CanWrite)
                return false;
            State->Values[name] = data;
            return true;
        }
        bool DeleteValue(const std::string& name) override
        {
            std::lock_guard lock(State->Mutex);
            return State->CanWrite && State->Values.erase(name) == 1;
        }

    private:
        std::shared_ptr<Shared> State;
    };

    template <class Change>
    void Locked(Change change)
    {
        std::lock_guard lock(State->Mutex);
        change();
    }

    std::shared_ptr<Shared> State = std::make_shared<Shared>();
};

}  // namespace doubles
