#pragma once

// What the "Clone Repair" section of a simulator holds and how it reads, without a toolkit: which
// simulator the person says the clone came from, the last preview of the links and generated
// registries that still refer to it, the recovery confirmation that is open, and the last outcome or
// failure line. A preview offers a repair when it carries a token; a repaired clone offers restoring
// the originals and keeping the repair (which releases the recovery copies).
//
//   auto state = std::make_shared<SimulatorCloneState>(SimulatorCloneState::Fleet::standard(fleet));
//   state->update(clone, model.targets(), fleet.busy.get());
//   state->choose(sourceID);
//   co_await SimulatorCloneState::readPreview(state);     // preview, or error; late answers dropped
//
// Main thread only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Protocol/ControlPerformance.h"
#include "Devices/Contract/DeviceTarget.h"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class FleetTool;

class SimulatorCloneState : public std::enable_shared_from_this<SimulatorCloneState> {
public:
    static constexpr std::string_view title = "Clone Repair";
    static constexpr std::string_view supportedRuntime = "iOS 27.2";
    static constexpr std::string_view condition =
        "Shut down the clone to inspect it. Clone repair supports iOS 27.2.";
    static constexpr std::string_view explanation =
        "Choose the simulator this clone came from. Obrisk checks which links still point to the source.";
    static constexpr std::string_view noSources = "Shut down the source simulator to make it available here.";
    static constexpr std::string_view pickerLabel = "Source simulator";
    static constexpr std::string_view chooseSource = "Choose a source";
    static constexpr std::string_view previewTitle = "Preview Repair";
    static constexpr std::string_view checking = "Checking clone links";
    static constexpr std::string_view rebuildHint =
        "Boot and shut down the repaired clone, then preview again to check its rebuilt registries.";

    struct Finding {
        std::string path;
        std::string kind;
        std::optional<std::string> target;
        std::optional<std::string> replacement;
        std::optional<std::string> sourcePath;
        bool operator==(const Finding&) const = default;
    };
    struct Preview {
        std::vector<Finding> findings;
        std::optional<std::string> expect;
        bool recoveryPending = false;
        bool recoverySourceMatches = false;
        std::vector<std::string> registryFiles;
        std::optional<std::string> finalizeExpect;
        bool finalizationPending = false;
        bool operator==(const Preview&) const = default;
    };

    // What the section reaches of the fleet tool.
    struct Fleet {
        std::function<boost::asio::awaitable<std::string>(DeviceTarget source, DeviceTarget clone,
                                                          ControlPerformanceAction action,
                                                          std::optional<std::string> expect)>
            preview;
        std::function<void(DeviceTarget source, DeviceTarget clone, ControlPerformanceAction action,
                           std::optional<std::string> expect,
                           std::function<void(int links, int files)> completed)>
            change;
        std::function<std::string(const std::exception_ptr&)> describe;
        static Fleet standard(FleetTool& fleet);
    };

    // The first item of the review block.
    enum class Lead { recovery, otherSource, nothing, repair, manualReview };
    struct Confirmation {
        std::string message;
        std::string action;
        bool operator==(const Confirmation&) const = default;
    };
    // The recovery controls: an open confirmation, or the buttons (and the hint) in its place.
    struct RecoveryControls {
        std::optional<Confirmation> confirmation;
        std::optional<std::string> restoreButton;
        std::optional<std::string> keepButton;
        bool hint = false;
        bool operator==(const RecoveryControls&) const = default;
    };

    explicit SimulatorCloneState(Fleet fleet);

    // The preview reply; a TuneReplyError when a required key is missing or of another type.
    static Preview decode(std::string_view reply);
    static bool inspectable(const std::optional<DeviceTarget>& clone);
    // Shut-down simulators other than the clone with exactly its runtime, in inventory order.
    static std::vector<DeviceTarget> sources(const std::optional<DeviceTarget>& clone,
                                             const std::vector<DeviceTarget>& candidates);
    // "<name> · <last 8 characters of the UDID>".
    static std::string label(const DeviceTarget& target);
    static Lead lead(const Preview& preview);
    static Confirmation repairConfirmation(const Preview& preview);
    static std::string restoreTitle(const Preview& preview);
    static std::string registryHeading(const Preview& preview);
    static std::vector<std::string> findingLines(const Finding& finding);
    static std::string outcome(ControlPerformanceAction action, int links, int files);
    RecoveryControls recoveryControls() const;

    // The inputs as the host has them now; reacts to a source that dropped out and to the clone's
    // state moving (never to the first update).
    void update(std::optional<DeviceTarget> clone, std::vector<DeviceTarget> candidates,
                std::map<std::string, std::string> busy);
    void choose(std::optional<std::string> id);
    void reset();
    std::optional<DeviceTarget> source() const;
    bool working() const;
    const std::optional<DeviceTarget>& clone() const { return clone_; }
    const std::vector<DeviceTarget>& currentSources() const { return sources_; }

    // Sets `reading` and asks for a preview of the chosen source; false when there is none.
    bool startPreview();
    // The preview run `startPreview` began: its answer counts only while the same source is chosen
    // and the same clone is still shut down.
    static boost::asio::awaitable<void> readPreview(std::shared_ptr<SimulatorCloneState> state);
    // A repair, restore or finalize through the fleet tool, with the preview's token where it needs one.
    void change(ControlPerformanceAction action);
    void ask(ControlPerformanceAction action) { confirmation = action; }

    // Called after a change that comes from outside the person's own action (an answer, an outcome).
    std::function<void()> changed;

    std::optional<std::string> sourceID;
    std::optional<Preview> preview;
    bool reading = false;
    std::optional<ControlPerformanceAction> confirmation;
    std::optional<std::string> message;
    std::optional<std::string> error;

private:
    void notify();

    Fleet fleet_;
    bool updated_ = false;
    std::optional<DeviceTarget> clone_;
    std::vector<DeviceTarget> candidates_;
    std::vector<DeviceTarget> sources_;
    std::map<std::string, std::string> busy_;
};

} // namespace obrisk
