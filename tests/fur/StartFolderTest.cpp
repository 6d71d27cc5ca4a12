/*
 * Checks that StartFolder returns the folder of the registry's "DovIrevEdu" Run entry only when
 * that entry exists and its folder is on disk. Otherwise it returns the program's own path.
 */
#include "fur/StartFolder.h"

#include "doubles/InMemoryRegistry.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

TEST(StartFolder, TheRegisteredEntrysFolderElseTheProgramsOwn)
{
    const fs::path program = "/opt/gravik";
    const fs::path registered = fs::temp_directory_path();
    doubles::InMemoryRegistry registry;
    EXPECT_EQ(fur::StartFolder(registry, program), program);  // no Run key
    registry.CreateRunKey()->SetValue("Other", "/elsewhere/Volbrin");
    EXPECT_EQ(fur::StartFolder(registry, program), program);  // no entry of ours
    registry.CreateRunKey()->SetValue("DovIrevEdu", "/no/such/folder/Volbrin");
    EXPECT_EQ(fur::StartFolder(registry, program), program);  // a folder that is gone
    // The expected result is the parent folder of the value, not the value itself, because the
    // entry names a file inside the temporary folder.
    registry.CreateRunKey()->SetValue("DovIrevEdu", (registered / "Volbrin").string());
    EXPECT_EQ(fur::StartFolder(registry, program), registered);
}

}  // namespace
