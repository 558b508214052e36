#include "Devices/Contract/DeviceTarget.h"

#include <algorithm>

namespace obrisk {

std::optional<std::string> DeviceTarget::unsupportedControlReason() const {
    if (!appleFamily) {
        return std::nullopt;
    }
    std::string_view message;
    switch (*appleFamily) {
    case AppleDeviceFamily::iPhone:
    case AppleDeviceFamily::iPad:
        return std::nullopt;
    case AppleDeviceFamily::watch:
        if (kind == DeviceKind::simulator) {
            return std::nullopt;
        }
        message = DeviceTargetMessages::watch;
        break;
    case AppleDeviceFamily::appleTV:
        message = DeviceTargetMessages::television;
        break;
    case AppleDeviceFamily::iPhoneDuo:
        message = DeviceTargetMessages::duo;
        break;
    case AppleDeviceFamily::unknown:
        message = DeviceTargetMessages::unknownFamily;
        break;
    }
    if (availability.isBlocked()) {
        return availability.reason;
    }
    return std::string(message);
}

ControlDeviceFormFactor DeviceTarget::formFactor() const {
    if (appleFamily) {
        switch (*appleFamily) {
        case AppleDeviceFamily::iPhone:
            return ControlDeviceFormFactor::phone;
        case AppleDeviceFamily::iPad:
            return ControlDeviceFormFactor::tablet;
        case AppleDeviceFamily::watch:
            return ControlDeviceFormFactor::watch;
        case AppleDeviceFamily::appleTV:
            return ControlDeviceFormFactor::television;
        case AppleDeviceFamily::iPhoneDuo:
            return ControlDeviceFormFactor::foldablePhone;
        case AppleDeviceFamily::unknown:
            break;
        }
    }
    if (isIPad) {
        return ControlDeviceFormFactor::tablet;
    }
    return kind == DeviceKind::androidPhone ? ControlDeviceFormFactor::phone
                                            : ControlDeviceFormFactor::unknown;
}

std::string DeviceTarget::shownName() const {
    std::string shown = name;
    if (kind == DeviceKind::emulator) {
        std::replace(shown.begin(), shown.end(), '_', ' ');
    }
    return shown;
}

HardwareButtons DeviceTarget::supportedHardwareButtons() const {
    using enum HardwareButton;
    if (unsupportedControlReason()) {
        return {};
    }
    if (formFactor() == ControlDeviceFormFactor::watch) {
        return {home, sideButton, crownUp, crownDown};
    }
    if (kind == DeviceKind::androidPhone || kind == DeviceKind::emulator) {
        return {home, back, recents, lock, volumeUp, volumeDown};
    }
    return {home, lock, volumeUp, volumeDown};
}

} // namespace obrisk
