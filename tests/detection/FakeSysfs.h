// A sysfs tree in a temporary folder, laid out like the kernel's: device folders under
// devices/pci0000:00, reached through symbolic links in bus/pci/devices.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace detection_test {

struct FakePciDevice {
    unsigned Vendor = 0x10DE;
    unsigned DeviceId = 0x0040;
    std::optional<unsigned> SubsystemVendor = 0x1565;
    std::optional<unsigned> SubsystemDevice = 0x1042;
    std::optional<unsigned> Revision = 0xA1;
};

class FakeSysfs {
public:
    FakeSysfs()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "gvk-sysfs-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary sysfs folder");
        RootPath = pattern;
        std::filesystem::create_directories(DevicesFolder());
        std::filesystem::create_directories(RootPath / "devices" / "pci0000:00");
    }
    ~FakeSysfs()
    {
        std::error_code ignored;
        std::filesystem::remove_all(RootPath, ignored);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    const std::filesystem::path& Root() const { return RootPath; }
    std::filesystem::path DevicesFolder() const { return RootPath / "bus" / "pci" / "devices"; }
    std::filesystem::path DeviceFolder(const std::string& address) const
    {
        return RootPath / "devices" / "pci0000:00" / address;
    }

    // Writes the id attributes the way the kernel does ("0x10de\n") and links the device in.
    void Add(const std::string& address, const FakePciDevice& device)
    {
        std::filesystem::create_directories(DeviceFolder(address));
        WriteAttribute(address, "vendor", Hex(device.Vendor, 4));
        WriteAttribute(address, "device", Hex(device.DeviceId, 4));
        if (device.SubsystemVendor)
            WriteAttribute(address, "subsystem_vendor", Hex(*device.SubsystemVendor, 4));
        if (device.SubsystemDevice)
            WriteAttribute(address, "subsystem_device", Hex(*device.SubsystemDevice, 4));
        if (device.Revision)
            WriteAttribute(address, "revision", Hex(*device.Revision, 2));
        // Like the kernel's links: relative, from bus/pci/devices back to devices/.
        std::filesystem::create_directory_symlink(
            std::filesystem::path("../../../devices/pci0000:00") / address,
            DevicesFolder() / address);
    }

    void WriteAttribute(const std::string& address, const std::string& name,
                        const std::string& content)
    {
        std::ofstream(DeviceFolder(address) / name, std::ios::binary | std::ios::trunc) << content;
    }
    void RemoveAttribute(const std::string& address, const std::string& name)
    {
        std::filesystem::remove(DeviceFolder(address) / name);
    }
    void Remove(const std::string& address)
    {
        std::filesystem::remove(DevicesFolder() / address);
        std::filesystem::remove_all(DeviceFolder(address));
    }

    static std::string Hex(unsigned value, int digits)
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%0*x\n", digits, value);
        return text;
    }

private:
    std::filesystem::path RootPath;
};

}  // namespace detection_test
