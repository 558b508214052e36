#include "App/Panels/Devices/DeviceBadge.h"

namespace obrisk {

std::optional<DeviceBadge> DeviceBadge::connection(const std::optional<std::string>& link) {
    if (link == "USB") {
        return DeviceBadge{"cable.connector", std::nullopt, "Connected by USB cable"};
    }
    if (link == "Wi-Fi") {
        return DeviceBadge{"wifi", std::nullopt, "Connected over Wi-Fi"};
    }
    return std::nullopt;
}

DeviceBadge DeviceBadge::viewOnly() {
    return {"eye", "View only",
            "View only: Developer Mode is off on this device. Turn it on in Settings > Privacy & Security to "
            "touch and type."};
}

} // namespace obrisk
