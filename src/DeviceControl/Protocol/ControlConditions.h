#pragma once

// The values of a device's condition operations: environment settings, status bar overrides,
// simulated notifications, location routes, app preferences and app data listings. An absent
// optional field leaves that setting as it is. Light header: standard library only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace obrisk {

struct ControlEnvironment {
    std::optional<double> fontScale{};
    std::optional<std::int64_t> displayDensity{};
    std::optional<bool> boldText{};
    std::optional<bool> invertColors{};
    std::optional<bool> highContrast{};
    std::optional<bool> reduceMotion{};
    std::optional<double> animationScale{};
    std::optional<std::string> colorFilter{};
    std::optional<std::string> locale{};
    std::optional<std::string> timeZone{};

    bool operator==(const ControlEnvironment&) const = default;
};

struct ControlStatusBar {
    std::optional<std::string> time{};
    std::optional<std::int64_t> batteryPercent{};
    std::optional<bool> charging{};
    std::optional<std::int64_t> wifiBars{};
    std::optional<std::int64_t> cellBars{};
    std::optional<bool> hideNotifications{};

    bool operator==(const ControlStatusBar&) const = default;
};

// A simulated push notification; `data` entries go at the payload's top level.
struct ControlNotification {
    std::string app;
    std::string title;
    std::string body;
    std::map<std::string, std::string> data{};

    bool operator==(const ControlNotification&) const = default;
};

// One point of a location route; its time counts from the start of the playback.
struct ControlRoutePoint {
    double latitude = 0;
    double longitude = 0;
    std::int64_t atMilliseconds = 0;

    bool operator==(const ControlRoutePoint&) const = default;
};

// One app preference: its type name ("bool", "int", "float", "string", ...) and its value as text.
struct ControlPreference {
    std::string domain;
    std::string key;
    std::string type;
    std::string value;

    bool operator==(const ControlPreference&) const = default;
};

// One listed item of an app's data, its path relative to the root that was listed.
struct ControlFileEntry {
    std::string path;
    bool isDirectory = false;
    std::optional<std::uint64_t> size{};

    bool operator==(const ControlFileEntry&) const = default;
};

} // namespace obrisk
