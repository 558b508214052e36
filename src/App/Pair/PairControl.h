#pragma once

// The app model's pair operations, the one place where the iOS and Android pair is started,
// stopped and followed, whoever asks: the Device menu, the pair views and agents. Guards against
// starts while quitting and against a second start, gathers the planner's inputs, hands the outcome
// to the pair tool and the model's notice, shows one member on the stage with the other in a window
// beside it, and places that window.
//
//   PairControl pairs(PairParts::of(model));  // live operations over the pair's own control host
//   pairs.startPair();                        // returns at once; failures reach the pair tool's error
//   if (pairs.canSwitchPairDevice()) pairs.switchPairDevice();
//
// Main executor only, like the model. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Pair/PairParts.h"
#include "App/Pair/PairRunner.h"
#include "App/Pair/PairUsage.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class AppControlHost;
class DevicesModelAgents;
class AgentFleet;
class HostMemory;

class PairControl {
public:
    // Makes the operations of one start or stop.
    using Operations = std::function<std::shared_ptr<PairOperations>()>;
    // The recorded profile of an AVD ("standard", "slim" or "headless").
    using ProfileOf = std::function<boost::asio::awaitable<std::string>(std::string avd)>;

    static constexpr std::string_view quittingText = "Obrisk Devices is quitting or disconnecting.";
    static constexpr std::string_view busyText = "The iOS and Android pair is already starting or stopping.";
    static constexpr std::chrono::milliseconds windowSettle{700};

    static constexpr std::chrono::seconds sampleInterval{2};

    // The live operations, over a control host of the pair's own on the model; `sampler` measures
    // a member's host processes (none: this machine's processes through /proc).
    explicit PairControl(PairParts parts, PairMetrics::MakeSampler sampler = {});
    // Scripted operations, profiles and sampler (tests).
    PairControl(PairParts parts, Operations operations, ProfileOf profileOf,
                PairMetrics::MakeSampler sampler = {});
    ~PairControl();
    PairControl(const PairControl&) = delete;
    PairControl& operator=(const PairControl&) = delete;

    // Fire and forget: nothing unless idle and not quitting; a failure shows as the pair tool's
    // error and the notice.
    void startPair();
    // `checkPlan` sees the plan before anything is created or booted and may refuse it by failing.
    using PlanCheck = std::function<void(const PairPlanner::Plan&)>;
    boost::asio::awaitable<PairOutcome> runPairStart(PlanCheck checkPlan = {});
    // Waits for the first inventory (at most 100 checks 0.1 s apart) unless `stop` comes first, which
    // ends it with Cancelled.
    boost::asio::awaitable<PairPlanner::Plan> pairPlan(std::stop_token stop = {});
    void stopPair();
    boost::asio::awaitable<void> runPairStop();
    bool canSwitchPairDevice() const;
    void switchPairDevice();
    // Shows the member on the stage and moves the member shown before into the window it had.
    void followPairDevice(const std::string& id);
    // Places the device's window beside the stage now and again shortly after, unless moved since.
    void placePairWindow(const std::string& id);
    // The ready members of the running pair, iOS first.
    std::vector<PairMetrics::Source> pairSources() const;
    // What a view's usage sampling is keyed by: "iOS#<id>|android#<serial>" over the ready members
    // (empty with none), so that a change of them restarts the sampling with the new sources.
    std::string sourcesKey() const;

    // The pair's usage, sampled while the stage shows the running pair's line.
    PairMetrics& metrics() noexcept { return metrics_; }
    // The pair line's text (the step, the stop, or the profile and usage of the running pair).
    std::string lineText() const;
    // Whether a start or a stop is still under way: the app's quit waits for it before this goes.
    bool isBusy() const;

private:
    // Samples for the stage's pair line while the pair runs, the stage is visible and the app is not
    // quitting; restarts when the ready members change.
    void followLine();
    void startTask(MainTask::Body body, std::string what);
    boost::asio::awaitable<void> placeAgain(std::string id, std::stop_token stop);

    PairParts parts_;
    std::unique_ptr<DevicesModelAgents> agents_;
    std::shared_ptr<AppControlHost> host_;
    Operations operations_;
    ProfileOf profileOf_;
    PairMetrics metrics_;
    std::vector<MainTask> tasks_;
    std::optional<std::string> lineKey_;
    MainTask lineSampling_;
    std::vector<Subscription> watches_;
    // Cleared when this goes: a cancelled task still resumes once and must not touch it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Requested once the app quits (and when this goes): the pair's control host stops waiting
    // for boots and shutdowns to be confirmed, so that its work ends while the model is still here.
    std::stop_source quitting_;
};

} // namespace obrisk
