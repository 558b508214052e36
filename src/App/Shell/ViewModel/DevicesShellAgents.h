#pragma once

// The shell's agents, from hooks the app sets over its control plane (what the app model does not
// hold): which agent drives a device, its lease and newest call, Take Control Back and the
// all-virtual-devices switch. Without hooks, no agent is shown.
// Part of DevicesShellModel; main thread only.

#include "App/ShellAreas/ShellAgents.h"

#include <functional>

namespace obrisk {

class ShellChanges;

class DevicesShellAgents final : public ShellAgents {
public:
    // What agents do on the devices, from the app's control plane; each hook may be left empty.
    struct Hooks {
        std::function<std::optional<shell::AgentActivity>(const shell::DeviceTarget&)> activity;
        std::function<std::optional<shell::LeaseState>(const shell::DeviceTarget&)> leaseState;
        std::function<std::optional<shell::AgentCall>(const shell::DeviceTarget&,
                                                      const std::optional<std::string>& leaseID)>
            lastCall;
        std::function<void(const shell::AgentActivity&)> stop;
        // Called with a function to run after any change of the facts above.
        std::function<Subscription(std::function<void()>)> observe;
        std::function<bool()> mayUseAllVirtualDevices;
        std::function<void()> toggleMayUseAllVirtualDevices;
    };

    explicit DevicesShellAgents(ShellChanges& changes) : changes_(changes) { }
    ~DevicesShellAgents() override;
    DevicesShellAgents(const DevicesShellAgents&) = delete;
    DevicesShellAgents& operator=(const DevicesShellAgents&) = delete;

    void setHooks(Hooks hooks);

    Subscription observe(std::function<void()> changed) override;
    std::optional<shell::AgentActivity>
    agentActivity(const std::optional<shell::DeviceTarget>& target) const override;
    std::optional<shell::LeaseState> leaseState(const shell::DeviceTarget& target) const override;
    std::optional<shell::AgentCall> lastAgentCall(const shell::DeviceTarget& target,
                                                  const std::optional<std::string>& leaseID) const override;
    void stopAgent(const shell::AgentActivity& activity) override;
    std::vector<shell::GrantRequest> grantRequests() const override { return {}; }
    void answer(const shell::GrantRequest&, bool) override { }
    bool hasAgentSource() const override;
    bool agentsMayUseAllVirtualDevices() const override;
    void toggleAgentsMayUseAllVirtualDevices() override;

private:
    ShellChanges& changes_;
    Hooks hooks_;
    Subscription hookWatch_;
};

} // namespace obrisk
