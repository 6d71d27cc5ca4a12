#include "FakeSysfs.h"

#include "platform/os/DeviceList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using detection_test::FakePciDevice;
using detection_test::FakeSysfs;
using platform::Device;
using platform::HardwareIdProperty;
using platform::SysfsDeviceList;
using State = HardwareIdProperty::State;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

struct IdCase {
    const char* Name;
    FakePciDevice Files;
    std::vector<std::string> Ids;
};

class HardwareIdsFromFiles : public testing::TestWithParam<IdCase> {};

TEST_P(HardwareIdsFromFiles, GivesTheWindowsIdsMostSpecificFirst)
{
    FakeSysfs sysfs;
    sysfs.Add("0000:01:00.0", GetParam().Files);
    SysfsDeviceList list(sysfs.Root());

    HardwareIdProperty property = list.HardwareIds({"0000:01:00.0"});

    EXPECT_EQ(property.Status, State::Read);
    EXPECT_THAT(property.Ids, ElementsAreArray(GetParam().Ids));
}

INSTANTIATE_TEST_SUITE_P(
    Sysfs, HardwareIdsFromFiles,
    testing::Values(
        IdCase{"AllFiles",
               {0x10DE, 0x0040, 0x1565, 0x1042, 0xA1},
               {"PCI\\VEN_10DE&DEV_0040&SUBSYS_10421565&REV_A1",
                "PCI\\VEN_10DE&DEV_0040&SUBSYS_10421565", "PCI\\VEN_10DE&DEV_0040&REV_A1",
                "PCI\\VEN_10DE&DEV_0040"}},
        IdCase{"LettersUpperCasedAndZeroPadded",
               {0x8086, 0x0d57, 0x0000, 0x0000, 0x00},
               {"PCI\\VEN_8086&DEV_0D57&SUBSYS_00000000&REV_00",
                "PCI\\VEN_8086&DEV_0D57&SUBSYS_00000000", "PCI\\VEN_8086&DEV_0D57&REV_00",
                "PCI\\VEN_8086&DEV_0D57"}},
        IdCase{"NoRevision",
               {0x10DE, 0x014f, 0xabcd, 0x00ef, std::nullopt},
               {"PCI\\VEN_10DE&DEV_014F&SUBSYS_00EFABCD", "PCI\\VEN_10DE&DEV_014F"}},
        IdCase{"NoSubsystemDevice",
               {0x1002, 0x0040, 0x1565, std::nullopt, 0x01},
               {"PCI\\VEN_1002&DEV_0040&REV_01", "PCI\\VEN_1002&DEV_0040"}},
        IdCase{"OnlyVendorAndDevice",
               {0x10DE, 0x0193, std::nullopt, std::nullopt, std::nullopt},
               {"PCI\\VEN_10DE&DEV_0193"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SysfsDeviceList, ListsEveryLinkedDeviceInAddressOrderAfreshEachTime)
{
    FakeSysfs sysfs;
    sysfs.Add("0000:02:00.0", {});
    sysfs.Add("0000:00:1f.3", {});
    sysfs.Add("0000:01:00.0", {});
    SysfsDeviceList list(sysfs.Root());

    EXPECT_THAT(list.PresentDevices().value(),
                ElementsAre(Device{"0000:00:1f.3"}, Device{"0000:01:00.0"}, Device{"0000:02:00.0"}));

    sysfs.Remove("0000:01:00.0");
    EXPECT_THAT(list.PresentDevices().value(),
                ElementsAre(Device{"0000:00:1f.3"}, Device{"0000:02:00.0"}));
}

TEST(SysfsDeviceList, NoDevicesIsAnEmptyListNotAFailure)
{
    FakeSysfs sysfs;
    EXPECT_THAT(SysfsDeviceList(sysfs.Root()).PresentDevices().value(), IsEmpty());
}

TEST(SysfsDeviceList, NoListWithoutAReadableDevicesFolder)
{
    FakeSysfs missing;
    std::filesystem::remove_all(missing.Root() / "bus");
    EXPECT_EQ(SysfsDeviceList(missing.Root()).PresentDevices(), std::nullopt);

    FakeSysfs notAFolder;
    std::filesystem::remove_all(notAFolder.DevicesFolder());
    std::ofstream(notAFolder.DevicesFolder()) << "x";
    EXPECT_EQ(SysfsDeviceList(notAFolder.Root()).PresentDevices(), std::nullopt);
}

TEST(SysfsDeviceList, NoVendorOrDeviceFileMeansNoHardwareId)
{
    for (const char* file : {"vendor", "device"}) {
        FakeSysfs sysfs;
        sysfs.Add("0000:01:00.0", {});
        sysfs.RemoveAttribute("0000:01:00.0", file);
        HardwareIdProperty property = SysfsDeviceList(sysfs.Root()).HardwareIds({"0000:01:00.0"});
        EXPECT_EQ(property.Status, State::Missing) << file;
        EXPECT_THAT(property.Ids, IsEmpty()) << file;
    }
}

TEST(SysfsDeviceList, DeviceGoneSinceTheListingHasNoHardwareId)
{
    FakeSysfs sysfs;
    sysfs.Add("0000:01:00.0", {});
    SysfsDeviceList list(sysfs.Root());
    auto devices = list.PresentDevices().value();
    sysfs.Remove("0000:01:00.0");
    EXPECT_EQ(list.HardwareIds(devices.at(0)).Status, State::Missing);
}

TEST(SysfsDeviceList, MalformedIdFileMakesThePropertyUnreadable)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"vendor", ""},           {"vendor", "10de\n"},      {"vendor", "0x\n"},
        {"vendor", "0x10zz\n"},   {"vendor", "0x10000\n"},   {"device", "0x-40\n"},
        {"device", "0x0040 \n"},  {"device", std::string(40, '0')},
        {"subsystem_vendor", "garbage"}, {"subsystem_device", "0x1042\n\n"},
        {"revision", "0x100\n"},
    };
    for (const auto& [file, content] : cases) {
        FakeSysfs sysfs;
        sysfs.Add("0000:01:00.0", {});
        sysfs.WriteAttribute("0000:01:00.0", file, content);
        EXPECT_EQ(SysfsDeviceList(sysfs.Root()).HardwareIds({"0000:01:00.0"}).Status,
                  State::Unreadable)
            << file << " = '" << content << "'";
    }
}

TEST(SysfsDeviceList, ReadErrorMakesThePropertyUnreadable)
{
    FakeSysfs sysfs;
    sysfs.Add("0000:01:00.0", {});
    sysfs.RemoveAttribute("0000:01:00.0", "revision");
    std::filesystem::create_directory(sysfs.DeviceFolder("0000:01:00.0") / "revision");

    EXPECT_EQ(SysfsDeviceList(sysfs.Root()).HardwareIds({"0000:01:00.0"}).Status,
              State::Unreadable);
}

TEST(SysfsDeviceList, PermissionDeniedMakesThePropertyUnreadable)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "file permissions do not bind the superuser";
    FakeSysfs sysfs;
    sysfs.Add("0000:01:00.0", {});
    ASSERT_EQ(::chmod((sysfs.DeviceFolder("0000:01:00.0") / "vendor").c_str(), 0), 0);

    EXPECT_EQ(SysfsDeviceList(sysfs.Root()).HardwareIds({"0000:01:00.0"}).Status,
              State::Unreadable);
}

// The kernel's own files: every PCI device of this machine reads and gives well-formed ids.
TEST(SysfsDeviceList, ReadsThisMachinesDevices)
{
    if (!std::filesystem::is_directory("/sys/bus/pci/devices"))
        GTEST_SKIP() << "this machine has no PCI devices in sysfs";
    SysfsDeviceList list;
    auto devices = list.PresentDevices();
    ASSERT_TRUE(devices.has_value());
    const std::regex idForm(
        R"(PCI\\VEN_[0-9A-F]{4}&DEV_[0-9A-F]{4}(&SUBSYS_[0-9A-F]{8})?(&REV_[0-9A-F]{2})?)");
    for (const Device& device : *devices) {
        HardwareIdProperty property = list.HardwareIds(device);
        ASSERT_EQ(property.Status, State::Read) << device.InstanceId;
        ASSERT_FALSE(property.Ids.empty()) << device.InstanceId;
        for (const std::string& id : property.Ids)
            EXPECT_TRUE(std::regex_match(id, idForm)) << device.InstanceId << ": " << id;
    }
}

}  // namespace
