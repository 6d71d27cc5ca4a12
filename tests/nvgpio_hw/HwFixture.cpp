#include "HwFixture.h"

#include <cstdlib>
#include <stdexcept>

namespace hwtest {

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "nvgpio-hw-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void HardwareTest::SetUp()
{
    runtime_ = std::make_unique<TempFolder>();
    scratch_ = std::make_unique<TempFolder>();
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
        hadRuntime_ = true;
        savedRuntime_ = old;
    }
    ::setenv("XDG_RUNTIME_DIR", runtime_->Path().c_str(), 1);
}

void HardwareTest::TearDown()
{
    if (hadRuntime_) ::setenv("XDG_RUNTIME_DIR", savedRuntime_.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
}

std::unique_ptr<nvgpio::Backend> HardwareTest::Hardware(const std::string& root, const std::string& card)
{
    nvgpio::hw::BackendChoice choice{nvgpio::hw::BackendKind::Hardware, card};
    return nvgpio::hw::ChooseBackend(choice, nvgpio::hw::Sysfs(root), []() -> std::unique_ptr<nvgpio::Backend> {
        ADD_FAILURE() << "the simulated board was chosen";
        return nullptr;
    });
}

std::filesystem::path HardwareTest::CopyTree(const std::string& name)
{
    auto target = scratch_->Path() / name;
    std::filesystem::copy(CardTree(name), target,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    return target;
}

}  // namespace hwtest
