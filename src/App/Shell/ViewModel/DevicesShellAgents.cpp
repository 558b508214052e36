#include "App/Shell/ViewModel/DevicesShellAgents.h"

#include "App/Shell/ViewModel/ShellChanges.h"

#include <utility>

namespace obrisk {

DevicesShellAgents::~DevicesShellAgents() {
    hookWatch_ = {};
}

void DevicesShellAgents::setHooks(Hooks hooks) {
    hookWatch_ = {};
    hooks_ = std::move(hooks);
    if (hooks_.observe) {
        hookWatch_ = hooks_.observe([this] { changes_.changed(); });
    }
    changes_.changed();
}

Subscription DevicesShellAgents::observe(std::function<void()> changed) {
    return changes_.observe(std::move(changed));
}

std::optional<shell::AgentActivity>
DevicesShellAgents::agentActivity(const std::optional<shell::DeviceTarget>& target) const {
    if (!target || !hooks_.activity) {
        return std::nullopt;
    }
    return hooks_.activity(*target);
}

std::optional<shell::LeaseState> DevicesShellAgents::leaseState(const shell::DeviceTarget& target) const {
    return hooks_.leaseState ? hooks_.leaseState(target) : std::nullopt;
}

std::optional<shell::AgentCall>
DevicesShellAgents::lastAgentCall(const shell::DeviceTarget& target,
                                  const std::optional<std::string>& leaseID) const {
    return hooks_.lastCall ? hooks_.lastCall(target, leaseID) : std::nullopt;
}

void DevicesShellAgents::stopAgent(const shell::AgentActivity& activity) {
    if (hooks_.stop) {
        hooks_.stop(activity);
    }
}

bool DevicesShellAgents::hasAgentSource() const {
    return static_cast<bool>(hooks_.activity);
}

bool DevicesShellAgents::agentsMayUseAllVirtualDevices() const {
    return hooks_.mayUseAllVirtualDevices && hooks_.mayUseAllVirtualDevices();
}

void DevicesShellAgents::toggleAgentsMayUseAllVirtualDevices() {
    if (hooks_.toggleMayUseAllVirtualDevices) {
        hooks_.toggleMayUseAllVirtualDevices();
        changes_.changed();
    }
}

} // namespace obrisk
