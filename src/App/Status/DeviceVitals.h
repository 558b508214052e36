#pragma once

// What the live panel shows about an Android device itself: battery, the data partition's space,
// the model name and the Android version as the device gives it, read with at most four short
// debug-bridge shell commands.
// Simulators and iPhones have none.
//
//   DeviceVitals vitals = co_await DeviceVitals::read(DeviceKind::androidPhone, serial, runAdb, stop);
//   DeviceVitals::parseBattery(dumpsysOutput);   // the parsers are pure
//
// A command that fails leaves its field absent; a stop requested between commands answers what was
// read so far. Moderately heavy: pulls Boost.Asio's awaitable.

#include "Devices/Contract/DeviceKind.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct BatteryValue {
    int percent = 0;
    std::optional<bool> charging;
    std::optional<std::string> health; // "Good", "Overheating", "Needs service", "Over voltage", "Cold"
    bool operator==(const BatteryValue&) const = default;
};

struct StorageValue {
    std::int64_t free = 0;
    std::int64_t total = 0; // above 0, and free lies between 0 and total
    bool operator==(const StorageValue&) const = default;
};

struct DeviceVitals {
    // Runs the debug bridge with these arguments ("-s", serial, "shell", ...) and answers its
    // standard output; fails on a missing tool, a non-zero exit or the time-out.
    using Bridge = std::function<boost::asio::awaitable<std::string>(std::vector<std::string> arguments,
                                                                     Clock::Duration timeout)>;

    std::optional<BatteryValue> battery;
    std::optional<StorageValue> storage;
    std::optional<std::string> model;
    std::optional<std::string> os; // "Android " and the device's release property
    bool operator==(const DeviceVitals&) const = default;

    bool empty() const { return *this == DeviceVitals{}; }

    // Never fails. An emulator has no battery.
    static boost::asio::awaitable<DeviceVitals> read(DeviceKind kind, std::string serial, Bridge bridge,
                                                     std::stop_token stop = {});
    // The output of "dumpsys battery".
    static std::optional<BatteryValue> parseBattery(std::string_view text);
    // The output of "df -k /data".
    static std::optional<StorageValue> parseStorage(std::string_view text);
};

} // namespace obrisk
