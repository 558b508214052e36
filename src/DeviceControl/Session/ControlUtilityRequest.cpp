#include "DeviceControl/Session/ControlUtilityRequest.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlPath.h"
#include "DeviceControl/Session/ControlInput.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace obrisk::ControlUtilityRequest {

namespace {

constexpr std::array<std::string_view, 5> systemGestures{"go_home", "app_switcher", "control_center",
                                                         "notification_center", "spotlight"};
constexpr std::array<std::string_view, 6> settingsPages{"general", "wifi",          "bluetooth",
                                                        "privacy", "accessibility", "notifications"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

void validate(std::string_view tool, const ControlArgs& args) {
    if (tool == "device_system_gesture") {
        if (!listed(systemGestures, args.string("gesture"))) {
            throw ControlInvalid("Unknown system gesture.");
        }
    } else if (tool == "device_crash") {
        args.string("id");
    } else if (tool == "device_crashes") {
        args.optionalString("app");
    } else if (tool == "device_open_settings") {
        args.optionalString("app");
        auto page = args.optionalString("page");
        if (page && !listed(settingsPages, *page)) {
            throw ControlInvalid("Unknown settings page.");
        }
    } else if (tool == "device_request_person") {
        args.string("message");
        args.integer("timeoutSeconds", 60, 1, 300);
    } else if (tool == "device_build_run") {
        if (args.given("project")) {
            args.path("project");
        }
        args.optionalString("scheme");
        args.optionalString("module");
        args.string("app");
    } else if (tool == "device_app_data") {
        args.string("app");
        if (args.string("action") != "export") {
            throw ControlInvalid("action must be export.");
        }
        args.path("path");
    }
}

bool drawsPath(const ControlArgs& args) {
    return args.given("points") != nullptr;
}

ControlGesture path(const ControlArgs& args) {
    if (args.values().contains("from") || args.values().contains("to")) {
        throw ControlInvalid("Give points or from and to, not both.");
    }
    auto hold = args.integer("holdMs", 0, 0, 60000);
    auto milliseconds = args.integer("milliseconds", 500, 1, 60000);
    auto samples = ControlPath::parse(args.given("points"), milliseconds);
    return ControlPath::gesture(samples, hold);
}

JSONValue pathReply(const ControlGesture& gesture) {
    const auto& first = gesture.samples.front();
    const auto& last = gesture.samples.back();
    return JSONValue::object({{"from", first.point.json()},
                              {"to", last.point.json()},
                              {"points", static_cast<std::int64_t>(gesture.samples.size())},
                              {"milliseconds", last.atMilliseconds}});
}

Drag drag(const ControlArgs& args) {
    auto from = args.object("from");
    auto to = args.object("to");
    if (!from || !to) {
        throw ControlInvalid("device_drag needs from and to targets, or points.");
    }
    Drag drag{from->target(), to->target()};
    drag.holdMs = args.integer("holdMs", 500, 1, 60000);
    drag.milliseconds = args.integer("milliseconds", 500, 1, 60000);
    return drag;
}

ControlGesture dragGesture(UnitPoint from, UnitPoint to, std::int64_t holdMs, std::int64_t milliseconds) {
    auto swipe = ControlInput::swipeGesture(from, to, milliseconds);
    // The swipe starts at `from`, so the held gesture's first two samples mark the rest there.
    return {ControlPath::held(std::move(swipe.samples), holdMs)};
}

} // namespace obrisk::ControlUtilityRequest
