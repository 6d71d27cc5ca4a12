#include "DeviceList.h"
#include "platform/os/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

enum class FieldState { Read, Absent, Failed };

struct IdField {
    FieldState State = FieldState::Absent;
    unsigned Value = 0;
};

// The kernel writes these attributes as "0x10de\n".
std::optional<unsigned> ParseHexAttribute(std::string_view text, unsigned maxValue)
{
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    if (text.size() < 3 || !text.starts_with("0x"))
        return std::nullopt;
    text.remove_prefix(2);
    unsigned value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value, 16);
    if (error != std::errc() || stop != end || value > maxValue)
        return std::nullopt;
    return value;
}

// A read that fails for any reason but absence counts as a failed read of the whole property.
// The file is opened relative to the device's folder, resolved once per device.
IdField ReadIdField(int folder, const char* name, unsigned maxValue)
{
    platform::FileDescriptor fd(::openat(folder, name, O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        return {errno == ENOENT ? FieldState::Absent : FieldState::Failed};
    // Attributes come whole in one read; anything filling the buffer is no id attribute.
    char buffer[32];
    ssize_t count;
    do
        count = ::read(fd.Get(), buffer, sizeof buffer);
    while (count < 0 && errno == EINTR);
    if (count < 0 || static_cast<std::size_t>(count) == sizeof buffer)
        return {FieldState::Failed};
    auto value = ParseHexAttribute({buffer, static_cast<std::size_t>(count)}, maxValue);
    if (!value)
        return {FieldState::Failed};
    return {FieldState::Read, *value};
}

std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

}  // namespace

SysfsDeviceList::SysfsDeviceList(fs::path sysfsRoot)
    : DevicesFolder(std::move(sysfsRoot) / "bus" / "pci" / "devices")
{
}

std::optional<std::vector<Device>> SysfsDeviceList::PresentDevices()
{
    std::error_code error;
    fs::directory_iterator entries(DevicesFolder, error);
    if (error)
        return std::nullopt;
    std::vector<Device> devices;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error)
            return std::nullopt;
        devices.push_back({entries->path().filename().string()});
    }
    if (error)
        return std::nullopt;
    // Directory order is arbitrary; address order makes every scan see the same sequence.
    std::ranges::sort(devices, {}, &Device::InstanceId);
    return devices;
}

HardwareIdProperty SysfsDeviceList::HardwareIds(const Device& device)
{
    using State = HardwareIdProperty::State;
    platform::FileDescriptor folder(
        ::open((DevicesFolder / device.InstanceId).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0)  // gone since the listing, or no device folder: no ids
        return {errno == ENOENT || errno == ENOTDIR ? State::Missing : State::Unreadable, {}};
    IdField vendor = ReadIdField(folder.Get(), "vendor", 0xFFFF);
    IdField deviceId = ReadIdField(folder.Get(), "device", 0xFFFF);
    IdField subsystemVendor = ReadIdField(folder.Get(), "subsystem_vendor", 0xFFFF);
    IdField subsystemDevice = ReadIdField(folder.Get(), "subsystem_device", 0xFFFF);
    IdField revision = ReadIdField(folder.Get(), "revision", 0xFF);

    for (const IdField* field : {&vendor, &deviceId, &subsystemVendor, &subsystemDevice, &revision})
        if (field->State == FieldState::Failed)
            return {State::Unreadable, {}};
    if (vendor.State == FieldState::Absent || deviceId.State == FieldState::Absent)
        return {State::Missing, {}};

    const std::string base = "PCI\\VEN_" + Hex(vendor.Value, 4) + "&DEV_" + Hex(deviceId.Value, 4);
    const bool hasSubsystem = subsystemVendor.State == FieldState::Read &&
                              subsystemDevice.State == FieldState::Read;
    const std::string subsystem =
        hasSubsystem ? "&SUBSYS_" + Hex(subsystemDevice.Value, 4) + Hex(subsystemVendor.Value, 4)
                     : std::string();
    const std::string rev =
        revision.State == FieldState::Read ? "&REV_" + Hex(revision.Value, 2) : std::string();

    HardwareIdProperty property{State::Read, {}};
    if (hasSubsystem && !rev.empty())
        property.Ids.push_back(base + subsystem + rev);
    if (hasSubsystem)
        property.Ids.push_back(base + subsystem);
    if (!rev.empty())
        property.Ids.push_back(base + rev);
    property.Ids.push_back(base);
    return property;
}

}  // namespace platform
