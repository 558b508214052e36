#include "Devices/Simulator/Controller/SimGeometry.h"

#include <array>
#include <utility>

namespace obrisk {

ControlOrientation SimGeometry::interface(SimSize rootSize, ControlOrientation requested) noexcept {
    if (!(rootSize.width > 0) || !(rootSize.height > 0)) {
        return requested;
    }
    if (rootSize.width > rootSize.height) {
        return requested == ControlOrientation::landscapeRight ? ControlOrientation::landscapeRight
                                                               : ControlOrientation::landscapeLeft;
    }
    return requested == ControlOrientation::portraitUpsideDown ? ControlOrientation::portraitUpsideDown
                                                               : ControlOrientation::portrait;
}

SimSize SimGeometry::displaySize(SimSize panel, ControlOrientation orientation) noexcept {
    if (isSideways(orientation)) {
        return {panel.height, panel.width};
    }
    return panel;
}

std::optional<std::string> SimGeometry::tccService(std::string_view permission) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> services{{
        {"calendar", "kTCCServiceCalendar"},
        {"camera", "kTCCServiceCamera"},
        {"contacts", "kTCCServiceAddressBook"},
        {"contacts-limited", "kTCCServiceContactsLimited"},
        {"media-library", "kTCCServiceMediaLibrary"},
        {"microphone", "kTCCServiceMicrophone"},
        {"motion", "kTCCServiceMotion"},
        {"photos", "kTCCServicePhotos"},
        {"photos-add", "kTCCServicePhotosAdd"},
        {"reminders", "kTCCServiceReminders"},
        {"siri", "kTCCServiceSiri"},
    }};
    for (const auto& [name, service] : services) {
        if (name == permission) {
            return std::string(service);
        }
    }
    return std::nullopt;
}

} // namespace obrisk
