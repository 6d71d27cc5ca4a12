#include "platform/os/DlModuleLoader.h"

#include "TempFolder.h"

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
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

TEST(DlModuleLoader, LoadsByAbsolutePathFindsSymbolsAndReleases)
{
    ASSERT_TRUE(ModulePath.is_absolute());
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

    module.reset();
    EXPECT_FALSE(IsMapped(ModulePath));
}

TEST(DlModuleLoader, RefusesRelativePathsEvenWhenTheFileIsThere)
{
    TempFolder folder;
    fs::copy_file(ModulePath, folder.path() / "module.so");
    CurrentDirectoryGuard cwd(folder.path());
    platform::DlModuleLoader loader;
    EXPECT_EQ(loader.Load("module.so"), nullptr);
    EXPECT_EQ(loader.Load("./module.so"), nullptr);
    EXPECT_NE(loader.Load(folder.path() / "module.so"), nullptr);
}

TEST(DlModuleLoader, MissingOrInvalidLibraryGivesNull)
{
    TempFolder folder;
    platform::DlModuleLoader loader;
    EXPECT_EQ(loader.Load(folder.path() / "absent.so"), nullptr);
    EXPECT_EQ(loader.Load(folder.Write("garbage.so", "not an ELF file")), nullptr);
}

}  // namespace
