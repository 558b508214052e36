#pragma once

// One agent tool call as the app shows and keeps it, made display-safe: the tool name only when it
// has the catalogue's form, the device id cut to 256 characters, the error kind only when it is one
// of the known words, a duration never below zero. Light header.

#include "DeviceControl/Protocol/ControlCallEvent.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

struct AgentCallRecord {
    std::string id{};
    std::string device{};
    std::string tool{};
    std::chrono::system_clock::time_point started{};
    std::optional<std::string> leaseID{};
    std::optional<double> duration{}; // seconds; absent while the call runs
    std::optional<std::string> error{};
    bool failed = false;
    bool operator==(const AgentCallRecord&) const = default;

    static constexpr std::size_t deviceLimit = 256;

    // The tool name when it begins with "device_" (or is perfprobe or perfprobe_fleet) and holds
    // only ASCII letters, digits and underscores within its first 80 characters; else "Device call".
    static std::string safeTool(std::string_view tool);
    // The record of one of the core's call events.
    static AgentCallRecord from(const ControlCallEvent& event);
};

} // namespace obrisk
