/*
 * Turns an AgentPresence into the set of callbacks through which the shell reads and steers agent
 * activity on a device. Each callback holds the presence weakly and locks it for the length of one
 * call, so the hooks neither keep it alive nor need it to outlive them. Once it is gone, queries
 * give nullopt, stop does nothing and observe gives a default Subscription. Answers are copied
 * field by field into the shell's own types, and the activity hook builds on the last-call lookup.
 */
#include "App/Shell/ViewModel/ShellAgentHooks.h"

#include "App/Control/AgentPresence.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace obrisk {

DevicesShellAgents::Hooks shellAgents(const std::shared_ptr<AgentPresence>& presence) {
    DevicesShellAgents::Hooks agents;
    std::weak_ptr<AgentPresence> weak = presence;
    auto lastCall = [weak](const shell::DeviceTarget& target,
                           const std::optional<std::string>& leaseID) -> std::optional<shell::AgentCall> {
        std::shared_ptr<AgentPresence> present = weak.lock();
        if (!present) {
            return std::nullopt;
        }
        // Views the caller's string without copying, so it holds only while leaseID does. A
        // missing lease stays nullopt, which differs from an empty one.
        std::optional<std::string_view> lease;
        if (leaseID) {
            lease = *leaseID;
        }
        std::optional<AgentCallRecord> call = present->lastAction(target.id, lease);
        if (!call) {
            return std::nullopt;
        }
        return shell::AgentCall{.tool = call->tool,
                                .duration = call->duration,
                                .id = call->id,
                                .started = call->started,
                                .failed = call->failed,
                                .error = call->error};
    };
    agents.lastCall = lastCall;
    // The pill names the agent and what it did last under its lease.
    agents.activity = [weak,
                       lastCall](const shell::DeviceTarget& target) -> std::optional<shell::AgentActivity> {
        std::shared_ptr<AgentPresence> present = weak.lock();
        std::optional<AgentActivity> activity =
            present ? present->activityOn(target.id, target.deviceID) : std::nullopt;
        if (!activity) {
            return std::nullopt;
        }
        // The lookup locks the presence again, which succeeds because `present` still holds it
        // here. An agent with a lease but no recorded call is still reported, with an empty
        // action.
        std::optional<shell::AgentCall> call = lastCall(target, activity->leaseID);
        return shell::AgentActivity{.device = activity->device,
                                    .leaseID = activity->leaseID,
                                    .client = activity->client,
                                    .action = call ? call->tool : std::string()};
    };
    agents.leaseState = [weak](const shell::DeviceTarget& target) -> std::optional<shell::LeaseState> {
        std::shared_ptr<AgentPresence> present = weak.lock();
        std::optional<AgentPresence::LeaseState> state =
            present ? present->leaseStateOn(target.id) : std::nullopt;
        if (!state) {
            return std::nullopt;
        }
        // Only releasing and retained are tested; whatever else the variant holds reads as
        // driving, including an alternative added later.
        if (std::holds_alternative<ControlLeaseReleasing>(*state)) {
            return shell::LeaseState::releasing;
        }
        if (std::holds_alternative<ControlLeaseRetained>(*state)) {
            return shell::LeaseState::retained;
        }
        return shell::LeaseState::driving;
    };
    // The activity shown may be older than the presence's: only the one still there is stopped.
    agents.stop = [weak](const shell::AgentActivity& shown) {
        std::shared_ptr<AgentPresence> present = weak.lock();
        if (!present) {
            return;
        }
        for (const AgentActivity& activity : present->activity()) {
            if (activity.device == shown.device && activity.leaseID == shown.leaseID) {
                // Passes the presence's own record, not the shell's copy, and returns at once so
                // the loop never continues over the list after a stop.
                present->stop(activity);
                return;
            }
        }
    };
    agents.observe = [weak](std::function<void()> changed) {
        std::shared_ptr<AgentPresence> present = weak.lock();
        if (!present) {
            return Subscription();
        }
        // `changed` is copied into both observers; moving it into one could leave the other empty,
        // since argument order is unspecified. The shared pair lets one Subscription end both.
        auto both = std::make_shared<std::pair<Subscription, Subscription>>(present->observeActivity(changed),
                                                                            present->observeCalls(changed));
        return Subscription([both] {
            both->first.reset();
            both->second.reset();
        });
    };
    return agents;
}

} // namespace obrisk
