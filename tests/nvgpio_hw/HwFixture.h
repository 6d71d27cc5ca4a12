// Recorded card trees and a private runtime folder for the hardware backend's tests.
#pragma once

#include "Backend.h"
#include "Choice.h"
#include "Sysfs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace hwtest {

inline std::string CardTree(const std::string& name)
{
    return std::string(GVK_SOURCE_DIR) + "/tests/nvgpio/hardware/cards/" + name;
}

// A fresh temporary folder, removed at the end of the test.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Each test gets its own XDG_RUNTIME_DIR, so the defaults kept there start empty.
class HardwareTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The hardware backend on a recorded tree (the simulated board must not be chosen).
    std::unique_ptr<nvgpio::Backend> Hardware(const std::string& root, const std::string& card = "");
    // Copies a recorded tree into a temporary folder, for tests that change it.
    std::filesystem::path CopyTree(const std::string& name);

    std::unique_ptr<TempFolder> runtime_, scratch_;
    std::string savedRuntime_;
    bool hadRuntime_ = false;
};

}  // namespace hwtest
