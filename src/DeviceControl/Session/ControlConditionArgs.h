#pragma once

// The arguments of the agents' condition tools read into the values the device's environment
// controller takes: environment overrides, a timed route, status bar overrides and a text map.
// Each checks ranges and, where a tool needs one, that at least one setting was given; a failure is
// a ControlInvalid that says what to send instead. Nothing here talks to the device.
//
//   ControlEnvironment environment = ControlConditionArgs::environment(args);
//   std::vector<ControlRoutePoint> points = ControlConditionArgs::route(args);
//
// Light header: the argument reader and the value types only.

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlConditions.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct ControlConditionArgs {
    // "Give at least one setting, or reset: true." when nothing is set.
    static ControlEnvironment environment(const ControlArgs& args);
    // "points": 1 to 10000 points in time order.
    static std::vector<ControlRoutePoint> route(const ControlArgs& args);
    // "Give at least one field, or reset: true." when nothing is set.
    static ControlStatusBar statusBar(const ControlArgs& args);
    // The object under `key` as a map of texts; empty when absent or null.
    static std::map<std::string, std::string> strings(const ControlArgs& args, std::string_view key);
};

} // namespace obrisk
