// The system's present devices and their hardware ids, the way Windows device installation
// reports them, read on Linux from the PCI devices in sysfs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One present device, named by its instance (the PCI address in sysfs, "0000:01:00.0").
struct Device {
    std::string InstanceId;
    bool operator==(const Device&) const = default;
};

// A device's hardware-id property: the multi-string of ids, most specific first.
struct HardwareIdProperty {
    enum class State {
        Read,        // Ids holds the property
        Missing,     // the device has no hardware id (some devices never do)
        Unreadable,  // the property exists but could not be read: permission, I/O, bad content
    };
    State Status = State::Missing;
    std::vector<std::string> Ids;
};

class DeviceList {
public:
    virtual ~DeviceList() = default;
    // A fresh list of the devices present now; std::nullopt when no list can be obtained.
    virtual std::optional<std::vector<Device>> PresentDevices() = 0;
    // Reads the device's hardware ids at the moment of the call.
    virtual HardwareIdProperty HardwareIds(const Device& device) = 0;
};

// The PCI devices under <sysfsRoot>/bus/pci/devices, in address order. Each device's ids are
// built from its vendor, device, subsystem_vendor, subsystem_device and revision files:
//   PCI\VEN_10DE&DEV_0040&SUBSYS_10421565&REV_A1   (SUBSYS: subsystem device, then vendor)
//   PCI\VEN_10DE&DEV_0040&SUBSYS_10421565
//   PCI\VEN_10DE&DEV_0040&REV_A1
//   PCI\VEN_10DE&DEV_0040
// in upper-case hex. Without a vendor or device file the device has no id; without the subsystem
// or revision files only the ids that do not need them are given.
class SysfsDeviceList final : public DeviceList {
public:
    explicit SysfsDeviceList(std::filesystem::path sysfsRoot = "/sys");
    std::optional<std::vector<Device>> PresentDevices() override;
    HardwareIdProperty HardwareIds(const Device& device) override;

private:
    std::filesystem::path DevicesFolder;
};

}  // namespace platform
