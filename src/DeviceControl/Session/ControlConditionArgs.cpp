#include "DeviceControl/Session/ControlConditionArgs.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/JSONValue.h"

#include <cstdint>
#include <optional>

namespace obrisk {

namespace conditionargs_detail {

std::optional<bool> optionalFlag(const ControlArgs& args, std::string_view name) {
    if (!args.given(name)) {
        return std::nullopt;
    }
    return args.boolean(name, false);
}

// A number that is read whenever its key is there, so an explicit null is refused, not ignored.
std::optional<double> presentNumber(const ControlArgs& args, std::string_view name, double lo, double hi) {
    if (!args.values().contains(name)) {
        return std::nullopt;
    }
    return args.number(name, lo, hi);
}

constexpr std::size_t mostPoints = 10000;
constexpr std::int64_t oneDayMilliseconds = 86'400'000;

} // namespace conditionargs_detail

ControlEnvironment ControlConditionArgs::environment(const ControlArgs& args) {
    using namespace conditionargs_detail;
    ControlEnvironment environment;
    environment.fontScale = presentNumber(args, "fontScale", 0.5, 4.0);
    environment.displayDensity = args.optionalInteger("displayDensity", 72, 1000);
    environment.boldText = optionalFlag(args, "boldText");
    environment.invertColors = optionalFlag(args, "invertColors");
    environment.highContrast = optionalFlag(args, "highContrast");
    environment.reduceMotion = optionalFlag(args, "reduceMotion");
    environment.animationScale = presentNumber(args, "animationScale", 0.0, 10.0);
    environment.colorFilter = args.optionalString("colorFilter");
    environment.locale = args.optionalString("locale");
    environment.timeZone = args.optionalString("timeZone");
    if (environment == ControlEnvironment{}) {
        throw ControlInvalid("Give at least one setting, or reset: true.");
    }
    return environment;
}

std::vector<ControlRoutePoint> ControlConditionArgs::route(const ControlArgs& args) {
    using namespace conditionargs_detail;
    const JSONValue* given = args.given("points");
    const JSONArray* list = given ? given->asArray() : nullptr;
    if (!list || list->empty() || list->size() > mostPoints) {
        throw ControlInvalid("points must be a list of 1 to 10000 points, or give stop: true.");
    }
    std::vector<ControlRoutePoint> points;
    points.reserve(list->size());
    std::int64_t previous = 0;
    for (const JSONValue& entry : *list) {
        ControlArgs point(std::optional<JSONValue>{entry});
        ControlRoutePoint read;
        read.atMilliseconds = point.integer("atMs", 0, 0, oneDayMilliseconds);
        if (read.atMilliseconds < previous) {
            throw ControlInvalid("Route times must not go backwards.");
        }
        previous = read.atMilliseconds;
        read.latitude = point.number("latitude", -90.0, 90.0);
        read.longitude = point.number("longitude", -180.0, 180.0);
        points.push_back(read);
    }
    return points;
}

ControlStatusBar ControlConditionArgs::statusBar(const ControlArgs& args) {
    using namespace conditionargs_detail;
    ControlStatusBar statusBar;
    statusBar.time = args.optionalString("time");
    statusBar.batteryPercent = args.optionalInteger("batteryPercent", 0, 100);
    statusBar.charging = optionalFlag(args, "charging");
    statusBar.wifiBars = args.optionalInteger("wifiBars", 0, 4);
    statusBar.cellBars = args.optionalInteger("cellBars", 0, 4);
    statusBar.hideNotifications = optionalFlag(args, "hideNotifications");
    if (statusBar == ControlStatusBar{}) {
        throw ControlInvalid("Give at least one field, or reset: true.");
    }
    return statusBar;
}

std::map<std::string, std::string> ControlConditionArgs::strings(const ControlArgs& args,
                                                                 std::string_view key) {
    std::map<std::string, std::string> map;
    const JSONValue* given = args.given(key);
    if (!given) {
        return map;
    }
    const JSONObject* members = given->asObject();
    if (!members) {
        throw ControlInvalid("Arguments must be an object.");
    }
    for (const auto& [name, value] : *members) {
        const std::string* text = value.asString();
        if (!text) {
            throw ControlInvalid(std::string(key) + "." + controlEcho(name) + " must be a string.");
        }
        map.emplace(name, *text);
    }
    return map;
}

} // namespace obrisk
