#pragma once

// What the control core reports about every routed call: once when it starts and once when it
// ends, both with the same id. The app keeps a call history per agent from these.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace obrisk {

struct ControlCallEvent {
    std::string id{}; // fresh random UUID per call, shared by its start and end events
    std::string device{}; // the call's deviceId, else the caller's device_select choice, else ""
    std::string tool{}; // the method exactly as sent
    std::chrono::system_clock::time_point started{};
    std::optional<std::string> leaseID{}; // the caller's lease on `device` when the call began
    std::optional<double> duration{}; // seconds; only in the end event
    std::optional<std::string> error{}; // the error's kind text; only in the end event of a failure

    bool operator==(const ControlCallEvent&) const = default;
};

// Called on the core's executor, one event at a time; must return promptly.
using ControlCallObserver = std::function<void(const ControlCallEvent&)>;

// A fresh random UUID as lower-case hyphenated text.
std::string newControlUUID();

} // namespace obrisk
