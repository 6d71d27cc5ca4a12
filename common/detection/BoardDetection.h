// Whether the graphics board is one of the supported boards: on those the library's memory
// clock is shown as it is, on every other board doubled. Compiled into both utilities.
#pragma once

#include "platform/forms/Dialogs.h"
#include "platform/os/DeviceList.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace common {

// The order is the order of the search.
inline constexpr std::array<std::string_view, 40> SupportedBoardIds = {
    "PCI\\VEN_10DE&DEV_0193", "PCI\\VEN_10DE&DEV_0044", "PCI\\VEN_10DE&DEV_0222",
    "PCI\\VEN_10DE&DEV_0218", "PCI\\VEN_10DE&DEV_00F6", "PCI\\VEN_10DE&DEV_0221",
    "PCI\\VEN_10DE&DEV_0141", "PCI\\VEN_10DE&DEV_0040", "PCI\\VEN_10DE&DEV_014F",
    "PCI\\VEN_10DE&DEV_0161", "PCI\\VEN_10DE&DEV_0140", "PCI\\VEN_10DE&DEV_00F1",
    "PCI\\VEN_10DE&DEV_0142", "PCI\\VEN_10DE&DEV_0160", "PCI\\VEN_10DE&DEV_01D1",
    "PCI\\VEN_10DE&DEV_0041", "PCI\\VEN_10DE&DEV_0042", "PCI\\VEN_10DE&DEV_0043",
    "PCI\\VEN_10DE&DEV_0045", "PCI\\VEN_10DE&DEV_0048", "PCI\\VEN_10DE&DEV_00C0",
    "PCI\\VEN_10DE&DEV_00C1", "PCI\\VEN_10DE&DEV_00C2", "PCI\\VEN_10DE&DEV_00C3",
    "PCI\\VEN_10DE&DEV_0211", "PCI\\VEN_10DE&DEV_0212", "PCI\\VEN_10DE&DEV_0215",
    "PCI\\VEN_10DE&DEV_00F9", "PCI\\VEN_10DE&DEV_0047", "PCI\\VEN_10DE&DEV_0143",
    "PCI\\VEN_10DE&DEV_0145", "PCI\\VEN_10DE&DEV_0147", "PCI\\VEN_10DE&DEV_0162",
    "PCI\\VEN_10DE&DEV_0163", "PCI\\VEN_10DE&DEV_0240", "PCI\\VEN_10DE&DEV_0241",
    "PCI\\VEN_10DE&DEV_0242", "PCI\\VEN_10DE&DEV_00F2", "PCI\\VEN_10DE&DEV_00F3",
    "PCI\\VEN_10DE&DEV_00F4",
};

struct DetectionServices {
    platform::DeviceList& Devices;
    platform::Dialogs& Dialogs;
};

// True when some present device has a hardware id containing `id` (letter case significant).
// Every call scans the devices afresh. A device list that cannot be obtained shows
// "Scan Device Error"; a device whose ids cannot be read shows "GetDeviceRegistryProperty"
// and ends the scan. Both answer false.
bool IsDevicePresent(std::string_view id, const DetectionServices& services);

// The start-up loop of both utilities: the supported ids in order, the first one present ends it.
// One board check looks at the devices once (see BoardCheckSnapshot), so each message is shown
// at most once per check instead of once per id.
bool IsListedBoardPresent(const DetectionServices& services);

// The present devices as one board check sees them: the list is taken once and each device's ids
// are read at most once, then every id of the check is answered from them with the same rules
// as IsDevicePresent. "Scan Device Error" and "GetDeviceRegistryProperty" are shown at most once
// per snapshot.
class BoardCheckSnapshot {
public:
    explicit BoardCheckSnapshot(const DetectionServices& services);
    bool IsDevicePresent(std::string_view id);

private:
    const platform::HardwareIdProperty& IdsOf(std::size_t index);
    void ShowOnce(bool& shown, const char* text);

    DetectionServices Services;
    std::optional<std::vector<platform::Device>> Present;
    std::vector<std::optional<platform::HardwareIdProperty>> Properties;
    bool ScanErrorShown = false;
    bool PropertyErrorShown = false;
};

}  // namespace common
