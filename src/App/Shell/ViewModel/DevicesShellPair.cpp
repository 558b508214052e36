/*
 * Offers the pair only while pair operations are set, and otherwise answers with empty state and
 * ignores commands. State is put together on request from the model's pair tool and the
 * operations' progress text, while commands go straight to the operations. Watches on both feed
 * the shared observer list.
 */
#include "App/Shell/ViewModel/DevicesShellPair.h"

#include "App/Model/PairTool.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Pair/PairControl.h"
#include "App/Pair/PairViews.h"
#include "App/Shell/ViewModel/ShellChanges.h"
#include "App/Shell/ViewModel/ShellParts.h"
#include "App/Stage/StageCopy.h"

#include <variant>

namespace obrisk {

DevicesShellPair::~DevicesShellPair() {
    pairWatches_.clear();
}

void DevicesShellPair::setPairs(PairControl* pairs) {
    // Old watches go before the pointer changes, so setting operations twice leaves five watches
    // and not ten, and none stays on the former operations' metrics.
    pairWatches_.clear();
    // Not owned: the operations must stay alive until they are replaced, cleared with null or this
    // object is destroyed.
    pairs_ = pairs;
    if (pairs_) {
        auto tell = [this](const auto&) { changes_.changed(); };
        PairTool& tool = parts_.pair;
        pairWatches_.push_back(tool.phase.observe(tell));
        pairWatches_.push_back(tool.record.observe(tell));
        pairWatches_.push_back(tool.outcome.observe(tell));
        pairWatches_.push_back(tool.error.observe(tell));
        pairWatches_.push_back(pairs_->metrics().usage.observe(tell));
    }
    // Told for null as well, since state() then turns empty and views must drop the pair.
    changes_.changed();
}

Subscription DevicesShellPair::observe(std::function<void()> changed) {
    return changes_.observe(std::move(changed));
}

shell::PairState DevicesShellPair::state() const {
    if (!pairs_) {
        return {}; // not offered
    }
    const PairTool& tool = parts_.pair;
    shell::PairState state;
    // One copy serves all the tests below. A phase that matches none of them leaves the default in
    // state.phase.
    PairTool::Phase phase = tool.phase.get();
    if (std::holds_alternative<PairStep>(phase)) {
        state.phase = shell::PairState::Phase::starting;
    } else if (std::holds_alternative<PairTool::Running>(phase)) {
        state.phase = shell::PairState::Phase::running;
    } else if (std::holds_alternative<PairTool::Stopping>(phase)) {
        state.phase = shell::PairState::Phase::stopping;
    }
    // Without a record both ids keep their defaults.
    if (std::optional<PairRecord> record = tool.record.get()) {
        state.iOSID = record->iOSID;
        state.androidID = record->androidID;
    }
    state.canStop = tool.canStop();
    state.hasDeveloperTools = tool.hasDeveloperTools;
    state.startLabel = tool.startLabel();
    state.progress = pairs_->lineText();
    if (std::optional<std::string> error = tool.error.get()) {
        // The error is reduced to a single line for display.
        state.error = StageCopy::oneLine(*error);
    }
    return state;
}

void DevicesShellPair::startPair() {
    if (pairs_) {
        pairs_->startPair();
    }
}

void DevicesShellPair::stopPair() {
    if (pairs_) {
        pairs_->stopPair();
    }
}

bool DevicesShellPair::canSwitchPairDevice() const {
    return pairs_ && pairs_->canSwitchPairDevice();
}

void DevicesShellPair::switchPairDevice() {
    if (pairs_) {
        pairs_->switchPairDevice();
    }
}

std::vector<shell::PairFollow> DevicesShellPair::pairFollowButtons() const {
    std::vector<shell::PairFollow> buttons;
    if (!pairs_) {
        return buttons;
    }
    // The shown device's id goes in with the tool, so the buttons must be asked for again when the
    // selection changes; the watch on selectedID tells observers to do so.
    for (const PairFollowButton& button : PairFollowButton::of(parts_.pair, parts_.shown.selectedID.get())) {
        buttons.push_back({button.id, button.title, button.symbol, button.active});
    }
    return buttons;
}

void DevicesShellPair::followPairDevice(const std::string& id) {
    if (pairs_) {
        pairs_->followPairDevice(id);
    }
}

} // namespace obrisk
