#pragma once

// The app's pair as agents reach it through the control host: the two devices a start would use
// (placeholders for the ones it would create), the start the person's grants covered, the running
// pair and the stop, all over the model's pair operations.
//
//   auto agents = std::make_shared<PairAgents>(model.pair(), pairs);
//   plane.setPairs(agents);
//
// Main executor only, like the model. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Control/AgentPairs.h"
#include "App/Pair/PairPlanner.h"

#include <string_view>

namespace obrisk {

class PairControl;
class PairTool;

class PairAgents final : public AgentPairs {
public:
    static constexpr std::string_view newIOSID = "pair:new:iOS";
    static constexpr std::string_view newAndroidID = "pair:new:android";
    static constexpr std::string_view changedText =
        "The devices of the iOS and Android pair changed after the person was asked. Call "
        "device_pair_start again.";

    PairAgents(PairTool& pair, PairControl& pairs);

    boost::asio::awaitable<std::vector<ControlDevice>> proposal(std::stop_token stop) override;
    // Refuses, before anything is created or booted, a plan whose devices differ from `consented`.
    boost::asio::awaitable<ControlPairState> start(std::vector<ControlDevice> consented) override;
    std::optional<ControlPairState> active() const override;
    boost::asio::awaitable<void> stop() override;

    // The plan's devices, iOS first, a placeholder standing for each device it would create.
    static std::vector<ControlDevice> devicesOf(const PairPlanner::Plan& plan);
    static ControlPairState controlState(const PairOutcome& outcome);

private:
    PairTool& pair_;
    PairControl& pairs_;
};

} // namespace obrisk
