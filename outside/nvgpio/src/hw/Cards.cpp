#include "Cards.h"

#include "Ini.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace nvgpio::hw {

namespace {

std::optional<int> CardNumber(const std::string& name)
{
    if (name.size() < 5 || name.compare(0, 4, "card") != 0) return std::nullopt;
    int number = 0;
    for (std::size_t i = 4; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])) || i > 8) return std::nullopt;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

std::string VendorName(int64_t vendor)
{
    switch (vendor) {
    case 0x1002: return "AMD";
    case 0x10de: return "NVIDIA";
    case 0x8086: return "Intel";
    default: return {};
    }
}

std::string Hex4(int64_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04llx", static_cast<long long>(value & 0xffff));
    return text;
}

// The device's name from the PCI id list (the hwdata or pciutils copy), "Radeon RX 6800" from
// "73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]" or a matching subsystem line.
std::string ProductFromIdList(const Sysfs& sysfs, const Card& card)
{
    std::optional<std::string> list;
    for (const char* path : {"usr/share/hwdata/pci.ids", "usr/share/misc/pci.ids"})
        if ((list = sysfs.Read(path))) break;
    if (!list) return {};
    const std::string vendor = Hex4(card.Vendor), device = Hex4(card.Device);
    const std::string subsystem = Hex4(card.SubVendor) + ' ' + Hex4(card.SubDevice);
    bool inVendor = false, inDevice = false;
    std::string deviceName;
    std::size_t start = 0;
    while (start < list->size()) {
        std::size_t end = list->find('\n', start);
        if (end == std::string::npos) end = list->size();
        std::string_view line(list->data() + start, end - start);
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() != '\t') {
            if (inVendor) break;
            inVendor = line.substr(0, 4) == vendor;
        } else if (inVendor && line.size() > 1 && line[1] != '\t') {
            if (inDevice) break;
            inDevice = line.substr(1, 4) == device;
            if (inDevice) deviceName = Trim(line.substr(5));
        } else if (inDevice && line.substr(2, 9) == subsystem) {
            return Trim(line.substr(11));
        }
    }
    // "Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]": the marketing name is in the brackets.
    auto open = deviceName.find('[');
    auto close = deviceName.rfind(']');
    if (open != std::string::npos && close != std::string::npos && close > open)
        return deviceName.substr(open + 1, close - open - 1);
    return deviceName;
}

std::string ProductName(const Sysfs& sysfs, const Card& card)
{
    std::string vendor = VendorName(card.Vendor);
    std::string product = ProductFromIdList(sysfs, card);
    if (product.empty()) product = "graphics card " + Hex4(card.Vendor) + ':' + Hex4(card.Device);
    if (!vendor.empty() && product.compare(0, vendor.size(), vendor) != 0) product = vendor + ' ' + product;
    return product;
}

std::string FirstHwmon(const Sysfs& sysfs, const std::string& deviceDir)
{
    for (const std::string& name : sysfs.List(deviceDir + "/hwmon"))
        if (name.compare(0, 5, "hwmon") == 0) return deviceDir + "/hwmon/" + name;
    return {};
}

}  // namespace

std::string Card::Describe() const { return Product + " (" + Name + ", " + Driver + ")"; }

std::string Card::Key() const
{
    char ids[40];
    std::snprintf(ids, sizeof ids, "%04llx:%04llx:%04llx:%04llx", static_cast<unsigned long long>(Vendor),
                  static_cast<unsigned long long>(Device), static_cast<unsigned long long>(SubVendor),
                  static_cast<unsigned long long>(SubDevice));
    return Slot + " " + ids;
}

bool IsSupportedDriver(const std::string& driver)
{
    return driver == "amdgpu" || driver == "nvidia" || driver == "nouveau" || driver == "i915" || driver == "xe";
}

std::vector<Card> FindCards(const Sysfs& sysfs)
{
    std::vector<std::pair<int, Card>> found;
    for (const std::string& name : sysfs.List("sys/class/drm")) {
        auto number = CardNumber(name);
        if (!number) continue;
        Card card;
        card.Name = name;
        card.DeviceDir = "sys/class/drm/" + name + "/device";
        card.Slot = sysfs.LinkName(card.DeviceDir).value_or("");
        card.Driver = sysfs.LinkName(card.DeviceDir + "/driver").value_or("");
        card.Vendor = sysfs.Number(card.DeviceDir + "/vendor").value_or(0);
        card.Device = sysfs.Number(card.DeviceDir + "/device").value_or(0);
        card.SubVendor = sysfs.Number(card.DeviceDir + "/subsystem_vendor").value_or(0);
        card.SubDevice = sysfs.Number(card.DeviceDir + "/subsystem_device").value_or(0);
        card.HwmonDir = FirstHwmon(sysfs, card.DeviceDir);
        card.Product = ProductName(sysfs, card);
        found.emplace_back(*number, std::move(card));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Card> cards;
    for (auto& [number, card] : found) cards.push_back(std::move(card));
    return cards;
}

std::optional<Card> PickCard(const std::vector<Card>& cards, const std::string& selector)
{
    if (!selector.empty()) {
        for (const Card& card : cards)
            if (board::EqualNoCase(selector, card.Name) || board::EqualNoCase(selector, card.Slot)) return card;
        return std::nullopt;
    }
    // A card whose clocks can be tuned comes before a read-only one (a desktop's integrated
    // graphics is usually card0).
    for (bool tunableOnly : {true, false})
        for (const Card& card : cards)
            if (IsSupportedDriver(card.Driver) && (!tunableOnly || IsTunableDriver(card.Driver))) return card;
    return std::nullopt;
}

bool IsTunableDriver(const std::string& driver) { return driver == "amdgpu" || driver == "nvidia"; }

}  // namespace nvgpio::hw
