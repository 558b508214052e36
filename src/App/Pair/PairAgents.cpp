/*
 * Translates between the pair's own plans and outcomes and the control types agents see. Proposal
 * lists the devices to ask the person about, and start later takes that list back and compares its
 * ids with those of a freshly made plan. The running pair is read from the pair tool's state,
 * while planning, starting and stopping go through the pair control.
 */
#include "App/Pair/PairAgents.h"

#include "App/Control/DevicesModelAgents.h"
#include "App/Model/PairTool.h"
#include "App/Pair/PairControl.h"
#include "DeviceControl/Protocol/ControlErrors.h"

#include <algorithm>

namespace obrisk {

namespace pairAgentsDetail {

// The ids are fixed, so a device still to be created compares equal between the proposal and the
// start, although no real id exists yet.
ControlDevice placeholder(PairPlatform platform) {
    if (platform == PairPlatform::iOS) {
        return ControlDevice{.id = std::string(PairAgents::newIOSID),
                             .kind = ControlDeviceKind::simulator,
                             .name = "New iPhone simulator"};
    }
    return ControlDevice{.id = std::string(PairAgents::newAndroidID),
                         .kind = ControlDeviceKind::emulator,
                         .name = "New Lean Android emulator"};
}

// The reason travels only with a stock member; a lean one reports none.
ControlPairMember member(const PairMember& member) {
    bool stock = member.lean.kind == PairLean::Kind::stock;
    return ControlPairMember{DevicesModelAgents::controlDevice(member.target), stock ? "stock" : "lean",
                             stock ? std::optional(member.lean.reason) : std::nullopt};
}

std::vector<std::string> ids(const std::vector<ControlDevice>& devices) {
    std::vector<std::string> ids;
    for (const ControlDevice& device : devices) {
        ids.push_back(device.id);
    }
    return ids;
}

} // namespace pairAgentsDetail

PairAgents::PairAgents(PairTool& pair, PairControl& pairs) : pair_(pair), pairs_(pairs) { }

// iOS first is part of the contract: start compares id lists position by position, so both calls
// need the same order.
std::vector<ControlDevice> PairAgents::devicesOf(const PairPlanner::Plan& plan) {
    auto device = [](const PairPlanner::Choice& choice, PairPlatform platform) {
        return choice ? DevicesModelAgents::controlDevice(*choice) : pairAgentsDetail::placeholder(platform);
    };
    return {device(plan.iOS, PairPlatform::iOS), device(plan.android, PairPlatform::android)};
}

ControlPairState PairAgents::controlState(const PairOutcome& outcome) {
    return ControlPairState{pairAgentsDetail::member(outcome.iOS), pairAgentsDetail::member(outcome.android)};
}

boost::asio::awaitable<std::vector<ControlDevice>> PairAgents::proposal(std::stop_token stop) {
    const PairTool& pair = pair_;
    std::optional<PairOutcome> outcome = pair.outcome.get();
    // An outcome counts only while the phase is Running; otherwise a new plan is made. Active
    // applies the same test.
    if (outcome && std::holds_alternative<PairTool::Running>(pair.phase.get())) {
        co_return std::vector<ControlDevice>{DevicesModelAgents::controlDevice(outcome->iOS.target),
                                             DevicesModelAgents::controlDevice(outcome->android.target)};
    }
    co_return devicesOf(co_await pairs_.pairPlan(std::move(stop)));
}

boost::asio::awaitable<ControlPairState> PairAgents::start(std::vector<ControlDevice> consented) {
    // What the person agreed to is what starts: a plan that would now use another device, or create
    // one where an existing one was named, is refused before anything is made or booted.
    std::vector<std::string> agreed = pairAgentsDetail::ids(consented);
    // The check runs once the plan is made and before the operations object exists. If the person
    // agreed to "pair:new:android" and the plan now picks an existing emulator, the ids differ and
    // the throw ends the start. The list is captured by value, so the check holds its own copy.
    PairOutcome outcome = co_await pairs_.runPairStart([agreed](const PairPlanner::Plan& plan) {
        if (pairAgentsDetail::ids(devicesOf(plan)) != agreed) {
            throw ControlError::notGranted(std::string(changedText));
        }
    });
    co_return controlState(outcome);
}

std::optional<ControlPairState> PairAgents::active() const {
    const PairTool& pair = pair_;
    std::optional<PairOutcome> outcome = pair.outcome.get();
    if (!outcome || !std::holds_alternative<PairTool::Running>(pair.phase.get())) {
        return std::nullopt;
    }
    return controlState(*outcome);
}

boost::asio::awaitable<void> PairAgents::stop() {
    co_await pairs_.runPairStop();
}

} // namespace obrisk
