#pragma once

// The features the app's own panels, menus and commands ask the shown device for (agents reach
// devices through the controller protocols and never use these). Raw text: the case's own name.
//
//   declaredUnsupportedKey(ControlFeature::typing)  // "device_type": the controller's own refusal table
//   needsEnvironmentController(ControlFeature::network)  // true

#include "DeviceControl/Protocol/ControlChoice.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace obrisk {

enum class ControlFeature : std::uint8_t {
    recording,
    inspector,
    logs,
    appearance,
    orientation,
    location,
    clipboard,
    permissions,
    openURL,
    typing,
    environment,
    network,
    route,
    statusBar,
    notification,
    appData,
};

template <>
struct ControlChoiceTraits<ControlFeature> {
    static constexpr std::array<std::string_view, 16> rawValues{
        "recording", "inspector",   "logs",         "appearance", "orientation", "location",
        "clipboard", "permissions", "openURL",      "typing",     "environment", "network",
        "route",     "statusBar",   "notification", "appData"};
};

// The tool name under which a controller may declare the feature unsupported, for the six that have one.
constexpr std::optional<std::string_view> declaredUnsupportedKey(ControlFeature feature) noexcept {
    switch (feature) {
    case ControlFeature::recording:
        return "device_record_start";
    case ControlFeature::appearance:
        return "device_appearance";
    case ControlFeature::orientation:
        return "device_orientation";
    case ControlFeature::location:
        return "device_location";
    case ControlFeature::openURL:
        return "device_open_url";
    case ControlFeature::typing:
        return "device_type";
    default:
        return std::nullopt;
    }
}

// The six features that need a controller offering the environment operations.
constexpr bool needsEnvironmentController(ControlFeature feature) noexcept {
    switch (feature) {
    case ControlFeature::environment:
    case ControlFeature::network:
    case ControlFeature::route:
    case ControlFeature::statusBar:
    case ControlFeature::notification:
    case ControlFeature::appData:
        return true;
    default:
        return false;
    }
}

} // namespace obrisk
