#pragma once

// The shell's view of the agents: which agent drives a device and its newest call there, the state
// of a lease being let go of, Take Control Back, the consent prompts waiting for the person, and
// the switch that lets agents use every simulator and emulator.
//
//   if (auto activity = agents.agentActivity(inventory.selectedTarget())) agents.stopAgent(*activity);
//
// Light header.

#include "App/ShellAreas/ShellArea.h"
#include "App/ShellAreas/ShellTypes.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

namespace shell {

// An agent that drives a device.
struct AgentActivity {
    std::string device; // device id
    std::optional<std::string> leaseID;
    std::string client; // the agent's name
    std::string action; // what it does now, for its pill
    bool operator==(const AgentActivity&) const = default;
};

// The newest tool call an agent made on a device.
struct AgentCall {
    std::string tool;
    std::optional<double> duration; // seconds; none while the call runs
    std::string id{}; // the call's own id: a new call restarts what shows it
    std::chrono::system_clock::time_point started{};
    bool failed = false;
    std::optional<std::string> error{}; // the failed call's error word
    bool operator==(const AgentCall&) const = default;
};

// An agent's lease on a device that no activity reports.
enum class LeaseState : std::uint8_t { driving, releasing, retained };

// A consent prompt waiting for the person.
struct GrantRequest {
    std::string id;
    std::string device; // device id
    std::string client; // agent name
    bool operator==(const GrantRequest&) const = default;
};

} // namespace shell

class ShellAgents : public ShellArea {
public:
    virtual std::optional<shell::AgentActivity>
    agentActivity(const std::optional<shell::DeviceTarget>& target) const = 0;
    virtual std::optional<shell::LeaseState> leaseState(const shell::DeviceTarget& target) const = 0;
    virtual std::optional<shell::AgentCall>
    lastAgentCall(const shell::DeviceTarget& target, const std::optional<std::string>& leaseID) const = 0;
    virtual void stopAgent(const shell::AgentActivity& activity) = 0;
    virtual std::vector<shell::GrantRequest> grantRequests() const = 0;
    virtual void answer(const shell::GrantRequest& request, bool allowed) = 0;
    // Whether an activity source is attached, and its all-virtual-devices flag.
    virtual bool hasAgentSource() const = 0;
    virtual bool agentsMayUseAllVirtualDevices() const = 0;
    virtual void toggleAgentsMayUseAllVirtualDevices() = 0;
};

} // namespace obrisk
