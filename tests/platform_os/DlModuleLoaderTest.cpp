/*
 * Tests DlModuleLoader against a test library whose absolute path, TEST_MODULE_PATH, comes from
 * the build. Load accepts only absolute paths and gives an owning module; Symbol looks up names in
 * it, and releasing the module unmaps the library. IsMapped asks the dynamic loader whether the
 * library is still mapped. Failures give null and one line on standard error.
 */
#include "platform/os/DlModuleLoader.h"

#include "TempFolder.h"

#include <algorithm>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testing_support::CurrentDirectoryGuard;
using testing_support::TempFolder;

namespace {

const fs::path ModulePath = TEST_MODULE_PATH;

// Whether the dynamic loader still has the library mapped.
bool IsMapped(const fs::path& path)
{
    // With RTLD_NOLOAD, dlopen only returns a handle if the library is already loaded, and it adds
    // a reference that dlclose must drop.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

TEST(DlModuleLoader, LoadsByAbsolutePathFindsSymbolsAndReleases)
{
    ASSERT_TRUE(ModulePath.is_absolute());
    // The library must not be mapped beforehand, or the unmapping check after reset would prove
    // nothing.
    ASSERT_FALSE(IsMapped(ModulePath));
    platform::DlModuleLoader loader;
    auto module = loader.Load(ModulePath);
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(IsMapped(ModulePath));

    auto* answer = reinterpret_cast<int (*)()>(module->Symbol("GvkTestModuleAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    auto* counter = static_cast<int*>(module->Symbol("GvkTestModuleCounter"));
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(*counter, 7);
    EXPECT_EQ(module->Symbol("NoSuchEntry"), nullptr);
    // Loaded locally: its symbols do not join the global namespace.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "GvkTestModuleAnswer"), nullptr);

    // Dropping the only module reference must unmap the library.
    module.reset();
    EXPECT_FALSE(IsMapped(ModulePath));
}

TEST(DlModuleLoader, RefusesRelativePathsEvenWhenTheFileIsThere)
{
    TempFolder folder;
    // The copy in the current directory means a relative name would resolve if it were searched
    // for, so refusing it shows the refusal goes by the path's form.
    fs::copy_file(ModulePath, folder.path() / "module.so");
    CurrentDirectoryGuard cwd(folder.path());
    platform::DlModuleLoader loader;
    EXPECT_EQ(loader.Load("module.so"), nullptr);
    EXPECT_EQ(loader.Load("./module.so"), nullptr);
    EXPECT_NE(loader.Load(folder.path() / "module.so"), nullptr);
}

// The program's message names the library the system's way; one line on standard error gives the
// path tried and the loader's reason.
TEST(DlModuleLoader, MissingOrInvalidLibraryGivesNullAndSaysWhyOnStandardError)
{
    TempFolder folder;
    platform::DlModuleLoader loader;
    const struct {
        fs::path Path;
        const char* Reason;
    } cases[] = {
        {folder.path() / "absent.so", "No such file or directory"},
        {folder.Write("short.so", "not an ELF file"), "file too short"},
        {folder.Write("garbage.so", std::string(4096, 'x')), "invalid ELF header"},
        {folder.path(), "cannot read file data"},
    };
    // Output is captured separately for each case: exactly one newline, the path tried and the
    // loader's own reason.
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(loader.Load(c.Path), nullptr) << c.Path;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find("cannot load library " + c.Path.string() + ": "), std::string::npos)
            << said;
        EXPECT_NE(said.find(c.Reason), std::string::npos) << said;
    }
}

}  // namespace
