#include "BoardDetection.h"

#include <new>
#include <string>
#include <utility>

namespace common {

namespace {

using platform::HardwareIdProperty;

void ShowScanMessage(platform::Dialogs& dialogs, const std::string& text)
{
    dialogs.MessageBox(text, std::string(), platform::MessageIcon::None,
                       platform::MessageButtons::Ok);
}

// A property that cannot even be held in memory counts as one that cannot be read.
HardwareIdProperty ReadHardwareIds(platform::DeviceList& devices, const platform::Device& device)
{
    try {
        return devices.HardwareIds(device);
    } catch (const std::bad_alloc&) {
        return {HardwareIdProperty::State::Unreadable, {}};
    }
}

// Walks the multi-string: an empty text ends it.
bool AnyIdContains(const std::vector<std::string>& ids, std::string_view id)
{
    for (const std::string& text : ids) {
        if (text.empty())
            return false;
        if (text.find(id) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

bool IsDevicePresent(std::string_view id, const DetectionServices& services)
{
    auto present = services.Devices.PresentDevices();
    if (!present) {
        ShowScanMessage(services.Dialogs, "Scan Device Error");
        return false;
    }
    for (const platform::Device& device : *present) {
        HardwareIdProperty property = ReadHardwareIds(services.Devices, device);
        switch (property.Status) {
        case HardwareIdProperty::State::Missing:
            continue;
        case HardwareIdProperty::State::Unreadable:
            ShowScanMessage(services.Dialogs, "GetDeviceRegistryProperty");
            return false;
        case HardwareIdProperty::State::Read:
            if (AnyIdContains(property.Ids, id))
                return true;
        }
    }
    return false;
}

bool IsListedBoardPresent(const DetectionServices& services)
{
    BoardCheckSnapshot snapshot(services);
    for (std::string_view id : SupportedBoardIds)
        if (snapshot.IsDevicePresent(id))
            return true;
    return false;
}

BoardCheckSnapshot::BoardCheckSnapshot(const DetectionServices& services)
    : Services(services), Present(services.Devices.PresentDevices())
{
    if (Present)
        Properties.resize(Present->size());
}

bool BoardCheckSnapshot::IsDevicePresent(std::string_view id)
{
    if (!Present) {
        ShowOnce(ScanErrorShown, "Scan Device Error");
        return false;
    }
    for (std::size_t i = 0; i < Present->size(); ++i) {
        const HardwareIdProperty& property = IdsOf(i);
        switch (property.Status) {
        case HardwareIdProperty::State::Missing:
            continue;
        case HardwareIdProperty::State::Unreadable:
            ShowOnce(PropertyErrorShown, "GetDeviceRegistryProperty");
            return false;
        case HardwareIdProperty::State::Read:
            if (AnyIdContains(property.Ids, id))
                return true;
        }
    }
    return false;
}

const HardwareIdProperty& BoardCheckSnapshot::IdsOf(std::size_t index)
{
    if (!Properties[index])
        Properties[index] = ReadHardwareIds(Services.Devices, (*Present)[index]);
    return *Properties[index];
}

void BoardCheckSnapshot::ShowOnce(bool& shown, const char* text)
{
    if (std::exchange(shown, true))
        return;
    ShowScanMessage(Services.Dialogs, text);
}

}  // namespace common
