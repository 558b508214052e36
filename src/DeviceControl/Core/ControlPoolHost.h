#pragma once

// Refinements of the host for the device pool, device pairs and the performance tools. The
// control core finds them on its host at run time (dynamic_cast) and refuses their methods on a
// host without them. The pool, pair and performance code fills in their requirements.

#include "DeviceControl/Pool/DevicePoolPolicy.h"
#include "DeviceControl/Pool/DevicePoolRecords.h"
#include "DeviceControl/Protocol/ControlHost.h"
#include "DeviceControl/Protocol/ControlPerformance.h"
#include "Runtime/Cancellation.h"
#include "Runtime/JSONValue.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

// Every device the host knows, the pooled devices held outside the core (other processes'
// reservations) and the memory.
struct ControlPoolSnapshot {
    std::vector<DevicePoolDevice> devices{};
    std::vector<DevicePoolLease> leases{};
    DevicePoolMemory memory{};
    bool operator==(const ControlPoolSnapshot&) const = default;
};

class ControlPoolHost : public virtual ControlHost {
public:
    // Every device the host knows, the pooled leases and the memory. `context` is the asking
    // call's, empty for the core's own passes.
    virtual boost::asio::awaitable<ControlPoolSnapshot> poolSnapshot(CallContext context) = 0;
    // The same, for a decision about the device about to boot.
    virtual boost::asio::awaitable<ControlPoolSnapshot> poolSnapshot(ControlDevice device,
                                                                     CallContext context) {
        (void)device;
        return poolSnapshot(std::move(context));
    }
    // Creates a pooled device of the platform ("iOS", "android") and profile.
    virtual boost::asio::awaitable<ControlDevice> poolCreate(std::string platform, std::string profile) = 0;
    virtual boost::asio::awaitable<ControlDevice> poolBoot(ControlDevice device) = 0;
};

// One half of a running iOS and Android pair: its inventory record, the profile it runs with as the
// host names it ("lean", or "stock" with a note saying why), and a remark for the agent.
struct ControlPairMember {
    ControlDevice device{};
    std::string profile{};
    std::optional<std::string> note{};
    bool operator==(const ControlPairMember&) const = default;
};

struct ControlPairState {
    ControlPairMember iOS{};
    ControlPairMember android{};
    // iOS first, then Android.
    std::vector<ControlPairMember> members() const { return {iOS, android}; }
    bool operator==(const ControlPairState&) const = default;
};

// A host that starts, reports and stops the one iOS and Android pair. Errors carry a text for the
// person or agent and reach the agent unchanged.
class ControlPairHost : public virtual ControlHost {
public:
    // The devices a start would use, each of which the person's grants cover before the start; a
    // host that must wait for them first stops waiting when the asking call is cancelled.
    virtual boost::asio::awaitable<std::vector<ControlDevice>> pairProposal(CallContext context) = 0;
    // Starts the pair (lean, booted and shown) and answers it; both members can be opened then.
    // `consented` is the proposal the person's grants covered: a host whose fresh plan differs
    // (another device, one to create, a copy under another id) must not start it unasked.
    virtual boost::asio::awaitable<ControlPairState> pairStart(std::vector<ControlDevice> consented) = 0;
    virtual boost::asio::awaitable<std::optional<ControlPairState>> pairActive() = 0;
    // Stops both members and restores what lean mode changed.
    virtual boost::asio::awaitable<void> pairStop() = 0;
};

// The performance tools. The core has checked the arguments, found the device and applied the
// action's device rules (and reserved a device that the action changes) before it calls; what the
// host answers goes to the agent unchanged. The call's context ends the host's work (and the helper
// processes it runs) when the agent's call is cancelled.
class ControlPerformanceHost : public virtual ControlHost {
public:
    // Every action but set-list and the clone actions.
    virtual boost::asio::awaitable<JSONValue>
    performance(ControlDevice device, ControlPerformanceAction action,
                std::optional<ControlPerformanceProfile> profile, std::optional<std::string> expect,
                std::vector<std::string> required, bool reconcile,
                std::optional<ControlSimulatorSet> simulatorSet, CallContext context) = 0;
    // The memory of every running virtual device at once.
    virtual boost::asio::awaitable<JSONValue> performanceFleet(CallContext context) = 0;

    // The simulators of an enrolled device set, with the set's resolved path and current identity
    // (equal for two listings of an unchanged set). Fails when the path is not a usable set.
    struct SetListing {
        ControlSimulatorSet scope;
        std::vector<ControlDevice> devices;
    };
    virtual boost::asio::awaitable<SetListing> performanceDevices(std::string path, CallContext context) = 0;

    // One of the four clone actions on a clone and its source.
    virtual boost::asio::awaitable<JSONValue> cloneRepair(ControlDevice source, ControlDevice clone,
                                                          ControlPerformanceAction action,
                                                          std::optional<std::string> expect,
                                                          std::optional<ControlSimulatorSet> simulatorSet,
                                                          CallContext context) = 0;
};

// A client's open iOS and Android pair.
struct ControlPairTargets {
    std::string iOS{};
    std::string android{};
    bool operator==(const ControlPairTargets&) const = default;
};

} // namespace obrisk
