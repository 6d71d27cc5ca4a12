#include "FakeSysfs.h"

#include "common/detection/BoardDetection.h"
#include "doubles/RecordingDialogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <sstream>

namespace {

using common::DetectionServices;
using common::IsDevicePresent;
using common::IsListedBoardPresent;
using common::SupportedBoardIds;
using detection_test::FakePciDevice;
using detection_test::FakeSysfs;
using platform::MessageButtons;
using platform::MessageIcon;
using testing::Each;
using testing::IsEmpty;

// Counts the scans (one device list per scan) and the property reads within each; can make one
// device's read fail as if its buffer could not be allocated.
class CountingDeviceList final : public platform::DeviceList {
public:
    explicit CountingDeviceList(platform::DeviceList& inner) : Inner(inner) {}

    std::optional<std::vector<platform::Device>> PresentDevices() override
    {
        ReadsPerScan.push_back(0);
        return Inner.PresentDevices();
    }
    platform::HardwareIdProperty HardwareIds(const platform::Device& device) override
    {
        ++ReadsPerScan.back();
        if (device.InstanceId == OutOfMemoryFor)
            throw std::bad_alloc();
        return Inner.HardwareIds(device);
    }

    std::size_t Scans() const { return ReadsPerScan.size(); }

    std::vector<int> ReadsPerScan;
    std::string OutOfMemoryFor;

private:
    platform::DeviceList& Inner;
};

// An ordinary desktop around the board: an Intel chipset, a device without ids, another vendor's
// card whose device id is a listed one, and an NVIDIA card that is not listed.
constexpr int BackgroundDevices = 5;
constexpr const char* BoardAddress = "0000:01:00.0";

class BoardDetection : public testing::Test {
protected:
    BoardDetection()
    {
        Sysfs.Add("0000:00:00.0", {0x8086, 0x0d57, 0x1565, 0x1042, 0x00});
        Sysfs.Add("0000:00:14.0", {0x8086, 0x43ed, 0x1565, 0x1042, 0x11});
        Sysfs.RemoveAttribute("0000:00:14.0", "vendor");
        Sysfs.Add("0000:00:1f.0", {0x8086, 0x4385, 0x1565, 0x1042, 0x11});
        Sysfs.Add("0000:02:00.0", {0x1002, 0x0040, 0x1002, 0x0b00, 0xc1});
        Sysfs.Add("0000:03:00.0", {0x10DE, 0x1c82, 0x10DE, 0x11bf, 0xa1});
    }

    void AddBoard(unsigned deviceId) { Sysfs.Add(BoardAddress, {0x10DE, deviceId, 0x1565, 0x1042, 0xa1}); }

    void ExpectOnlyMessages(const std::string& text, std::size_t count)
    {
        auto calls = Dialogs.Calls();
        ASSERT_EQ(calls.size(), count);
        for (const auto& call : calls) {
            EXPECT_EQ(call.Kind, doubles::DialogCall::CallKind::MessageBox);
            EXPECT_EQ(call.Text, text);
            EXPECT_EQ(call.Caption, std::optional<std::string>(""));
            EXPECT_EQ(call.Icon, MessageIcon::None);
            EXPECT_EQ(call.Buttons, MessageButtons::Ok);
        }
    }

    FakeSysfs Sysfs;
    platform::SysfsDeviceList Real{Sysfs.Root()};
    CountingDeviceList Devices{Real};
    doubles::RecordingDialogs Dialogs;
    DetectionServices Services{Devices, Dialogs};
};

TEST(SupportedBoardIds, FortyNvidiaIdsInSearchOrder)
{
    const std::string deviceIds =
        "0193 0044 0222 0218 00F6 0221 0141 0040 014F 0161 0140 00F1 0142 0160 01D1 0041 0042 "
        "0043 0045 0048 00C0 00C1 00C2 00C3 0211 0212 0215 00F9 0047 0143 0145 0147 0162 0163 "
        "0240 0241 0242 00F2 00F3 00F4";
    std::istringstream expected(deviceIds);
    std::string deviceId;
    for (std::string_view id : SupportedBoardIds) {
        ASSERT_TRUE(expected >> deviceId);
        EXPECT_EQ(id, "PCI\\VEN_10DE&DEV_" + deviceId);
        EXPECT_EQ(id.size(), 21u);
    }
    EXPECT_FALSE(expected >> deviceId) << "more ids expected than the table holds";
}

struct BoardCase {
    const char* Name;
    std::optional<unsigned> BoardDeviceId;  // an NVIDIA board at 0000:01:00.0, or none
    bool Listed;
    int DevicesRead;  // devices whose ids the one scan had to read
};

class ListedBoard : public BoardDetection, public testing::WithParamInterface<BoardCase> {};

// One board check lists the devices once and reads each device's ids at most once, however many
// of the 40 ids it has to answer.
TEST_P(ListedBoard, OneScanAnswersEveryId)
{
    if (GetParam().BoardDeviceId)
        AddBoard(*GetParam().BoardDeviceId);

    EXPECT_EQ(IsListedBoardPresent(Services), GetParam().Listed);

    EXPECT_EQ(Devices.Scans(), 1u);
    EXPECT_EQ(Devices.ReadsPerScan, std::vector<int>{GetParam().DevicesRead});
    EXPECT_THAT(Dialogs.Texts(), IsEmpty());
}

// The board sits after three background devices in address order: the first id, when it is the
// board's, needs only the devices up to it.
INSTANTIATE_TEST_SUITE_P(
    Sysfs, ListedBoard,
    testing::Values(BoardCase{"Device0040AtEntry7", 0x0040, true, BackgroundDevices + 1},
                    BoardCase{"Device0193AtEntry0", 0x0193, true, 4},
                    BoardCase{"LowerCaseSysfs014FAtEntry8", 0x014f, true, BackgroundDevices + 1},
                    BoardCase{"Device00F4AtTheLastEntry", 0x00f4, true, BackgroundDevices + 1},
                    BoardCase{"UnlistedNvidiaBoard", 0x0191, false, BackgroundDevices + 1},
                    BoardCase{"NoBoardOnlyOtherVendorsListedId", std::nullopt, false,
                              BackgroundDevices}),
    [](const auto& info) { return std::string(info.param.Name); });

// The snapshot answers like the per-id scan for every id of the table and for every board.
TEST_F(BoardDetection, SnapshotAnswersLikeAFreshScan)
{
    for (unsigned deviceId : {0x0040u, 0x0193u, 0x00F4u, 0x0191u}) {
        AddBoard(deviceId);
        common::BoardCheckSnapshot snapshot(Services);
        for (std::string_view id : SupportedBoardIds)
            EXPECT_EQ(snapshot.IsDevicePresent(id), IsDevicePresent(id, Services)) << id;
        Sysfs.Remove(BoardAddress);
    }
    EXPECT_THAT(Dialogs.Texts(), IsEmpty());
}

TEST_F(BoardDetection, ContainmentMatchWithLetterCaseSignificant)
{
    AddBoard(0x0040);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"PCI\\VEN_10DE&DEV_0040", true},
        {"PCI\\VEN_10DE&DEV_0040&REV_A1", true},
        {"DEV_0040&SUBSYS_10421565", true},
        {"SUBSYS_10421565&REV_A1", true},
        {"PCI\\VEN_10de&DEV_0040", false},
        {"pci\\ven_10de&dev_0040", false},
        {"&REV_a1", false},
        {"PCI\\VEN_10DE&DEV_0040&SUBSYS_10421565&REV_A1&", false},
        {"PCI\\VEN_1002&DEV_0193", false},
    };
    for (const auto& [id, present] : cases)
        EXPECT_EQ(IsDevicePresent(id, Services), present) << id;
    EXPECT_EQ(Devices.Scans(), cases.size());
    EXPECT_THAT(Dialogs.Texts(), IsEmpty());
}

TEST_F(BoardDetection, EveryCallScansAfresh)
{
    const std::string_view entry7 = SupportedBoardIds[7];
    EXPECT_FALSE(IsDevicePresent(entry7, Services));
    AddBoard(0x0040);
    EXPECT_TRUE(IsDevicePresent(entry7, Services));
    Sysfs.Remove(BoardAddress);
    EXPECT_FALSE(IsDevicePresent(entry7, Services));
    EXPECT_EQ(Devices.Scans(), 3u);
}

TEST_F(BoardDetection, NoDeviceListShowsScanDeviceErrorOncePerCall)
{
    AddBoard(0x0040);
    std::filesystem::remove_all(Sysfs.Root() / "bus");

    EXPECT_FALSE(IsDevicePresent(SupportedBoardIds[7], Services));
    EXPECT_FALSE(IsDevicePresent(SupportedBoardIds[7], Services));
    ExpectOnlyMessages("Scan Device Error", 2);
}

// A locked-down /sys: one message for the whole board check, not one per listed id.
TEST_F(BoardDetection, NoDeviceListShowsScanDeviceErrorOncePerBoardCheck)
{
    AddBoard(0x0040);
    std::filesystem::remove_all(Sysfs.Root() / "bus");

    EXPECT_FALSE(IsListedBoardPresent(Services));

    EXPECT_EQ(Devices.Scans(), 1u);
    EXPECT_THAT(Devices.ReadsPerScan, Each(0));
    ExpectOnlyMessages("Scan Device Error", 1);
}

TEST_F(BoardDetection, UnreadableIdsShowGetDeviceRegistryPropertyAndEndTheScan)
{
    AddBoard(0x0040);
    Sysfs.WriteAttribute("0000:00:1f.0", "device", "0xnot-hex\n");  // third device

    EXPECT_FALSE(IsListedBoardPresent(Services));

    // The board behind the unreadable device is never reached; one message for the check.
    EXPECT_EQ(Devices.ReadsPerScan, std::vector<int>{3});
    ExpectOnlyMessages("GetDeviceRegistryProperty", 1);
}

TEST_F(BoardDetection, UnreadableIdsBehindTheBoardFailOnlyTheScansThatReachThem)
{
    AddBoard(0x0040);
    Sysfs.WriteAttribute("0000:03:00.0", "vendor", "");

    EXPECT_TRUE(IsListedBoardPresent(Services));

    // Entries 0..6 reach the unreadable device and fail; entry 7 stops at the board before it.
    EXPECT_EQ(Devices.ReadsPerScan, std::vector<int>{BackgroundDevices + 1});
    ExpectOnlyMessages("GetDeviceRegistryProperty", 1);
}

TEST_F(BoardDetection, PropertyThatCannotBeAllocatedCountsAsUnreadable)
{
    AddBoard(0x0193);
    Devices.OutOfMemoryFor = "0000:00:00.0";

    EXPECT_FALSE(IsDevicePresent(SupportedBoardIds[0], Services));
    ExpectOnlyMessages("GetDeviceRegistryProperty", 1);
}

// This machine has none of the listed boards (they are from 2004-2006).
TEST(BoardDetectionOnThisMachine, NoListedBoardAndNoMessage)
{
    if (!std::filesystem::is_directory("/sys/bus/pci/devices"))
        GTEST_SKIP() << "this machine has no PCI devices in sysfs";
    platform::SysfsDeviceList real;
    CountingDeviceList devices(real);
    doubles::RecordingDialogs dialogs;

    EXPECT_FALSE(IsListedBoardPresent({devices, dialogs}));
    EXPECT_EQ(devices.Scans(), 1u);
    EXPECT_THAT(dialogs.Texts(), IsEmpty());
}

}  // namespace
