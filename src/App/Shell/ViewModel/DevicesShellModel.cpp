#include "App/Shell/ViewModel/DevicesShellModel.h"

#include "App/Model/DevicesModel.h"
#include "App/Model/FleetTool.h"
#include "App/Model/ModelFeedbackHost.h"
#include "App/Model/PairTool.h"
#include "App/Model/PaneStore.h"
#include "App/Pair/PairControl.h"
#include "App/Pair/PairViews.h"
#include "App/Shared/DeviceOwnership.h"
#include "App/Stage/StageCopy.h"
#include "App/Studio/StudioModel.h"
#include "Runtime/Clock.h"
#include "Runtime/MainExecutor.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

namespace obrisk {

DevicesShellModel::DevicesShellModel(DevicesModel& model, Settings* settings)
    : model_(model), panes_(std::make_unique<shell::PaneStore>(settings)) {
    panes_->showsDeveloperTools.set(model_.developerMode());
    watchModel();
    watchStudio();
}

DevicesShellModel::~DevicesShellModel() {
    watches_.clear();
    pairWatches_.clear();
    StudioModel::shared().forgetDevices(&model_);
    agentWatch_ = {};
    for (auto& [what, task] : tasks_) {
        task.cancel();
    }
}

void DevicesShellModel::setAgents(Agents agents) {
    agentWatch_ = {};
    agents_ = std::move(agents);
    if (agents_.observe) {
        agentWatch_ = agents_.observe([this] { changed(); });
    }
    changed();
}

void DevicesShellModel::watchModel() {
    auto tell = [this](const auto&) { changed(); };
    DevicesModel& m = model_;
    watches_.push_back(m.targets.observe(tell));
    watches_.push_back(m.selectedID.observe(tell));
    watches_.push_back(m.phase.observe(tell));
    watches_.push_back(m.liveIDs.observe(tell));
    watches_.push_back(m.links.observe(tell));
    watches_.push_back(m.notice.observe(tell));
    watches_.push_back(m.crashNoticePending.observe(tell));
    watches_.push_back(m.hasLoaded.observe(tell));
    watches_.push_back(m.showsDevices.observe(tell));
    watches_.push_back(m.showsDeviceFrame.observe(tell));
    watches_.push_back(m.showsTouches.observe(tell));
    watches_.push_back(m.poppedOut.observe(tell));
    watches_.push_back(m.androidIssue.observe(tell));
    watches_.push_back(m.staleClaim.observe(tell));
    watches_.push_back(m.phoneLongEdge.observe(tell));
    watches_.push_back(m.pictureSize.observe(tell));
    watches_.push_back(m.isStageVisible.observe(tell));
    watches_.push_back(m.showsURLEntry.observe(tell));
    watches_.push_back(m.installingFile.observe(tell));
    watches_.push_back(m.surfaceGeneration.observe(tell));
    watches_.push_back(m.inputTakeovers.observe(tell));
    watches_.push_back(m.unsupported.observe(tell));
    watches_.push_back(m.reconnects.observe(tell));
    watches_.push_back(m.orientations.observe(tell));
    watches_.push_back(m.capture.recordings.observe(tell));
    watches_.push_back(m.inspector().isInspecting.observe(tell));
    watches_.push_back(m.liveStatus().showsLive.observe(tell));
    // The stream's status changes every second; the shell only shows whether it struggles.
    watches_.push_back(
        m.liveStatus().stream.observe([this, slow = false](const StreamStatus& stream) mutable {
            if (stream.slow != slow) {
                slow = stream.slow;
                changed();
            }
        }));
    // Developer mode is one switch: the model's pane store and the shell's follow each other.
    watches_.push_back(m.panes().showsDeveloperTools.observe([this](bool on) {
        panes_->showsDeveloperTools.set(on);
        changed();
    }));
    watches_.push_back(panes_->showsDeveloperTools.observe([this](bool on) {
        if (model_.developerMode() != on) {
            model_.setDeveloperMode(on);
        }
    }));
    std::pair<Observable<bool>*, Observable<bool>*> mirrors[] = {
        {&m.panes().hasLiveDevice, &panes_->hasLiveDevice},
        {&m.panes().hasLiveVirtualDevice, &panes_->hasLiveVirtualDevice},
        {&m.panes().hasTunableDevice, &panes_->hasTunableDevice},
        {&m.panes().hasMobileWebPage, &panes_->hasMobileWebPage}};
    for (auto [flag, mirror] : mirrors) {
        mirror->set(flag->get());
        watches_.push_back(flag->observe([target = mirror](bool on) { target->set(on); }));
    }
}

void DevicesShellModel::changed() {
    // A copy: an observer may subscribe or unsubscribe while being told.
    auto copy = observers_;
    for (auto& [id, observer] : copy) {
        if (observers_.contains(id)) {
            observer();
        }
    }
}

Subscription DevicesShellModel::observe(std::function<void()> changed) {
    std::uint64_t id = nextObserver_++;
    observers_[id] = std::move(changed);
    return Subscription([this, id] { observers_.erase(id); });
}

void DevicesShellModel::run(const std::string& what, MainTask::Body body) {
    if (auto running = tasks_.find(what); running != tasks_.end()) {
        running->second.cancel();
    }
    std::erase_if(tasks_, [](const auto& entry) { return entry.second.isFinished(); });
    tasks_[what] = MainTask::start(model_.main().executor(), body, what);
}

// --- Inventory and selection -----------------------------------------------------------------------

std::vector<shell::DeviceTarget> DevicesShellModel::targets() const {
    return model_.targets.get();
}

std::vector<shell::DeviceTarget> DevicesShellModel::workspaceTargets() const {
    return model_.workspaceTargets();
}

std::vector<shell::DeviceTarget> DevicesShellModel::switchOrder() const {
    std::vector<shell::DeviceTarget> order;
    for (auto& [kind, rows] : model_.grouped()) {
        order.insert(order.end(), rows.begin(), rows.end());
    }
    return order;
}

std::optional<std::string> DevicesShellModel::selectedID() const {
    return model_.selectedID.get();
}

void DevicesShellModel::setSelectedID(std::optional<std::string> id) {
    model_.setSelectedID(std::move(id));
}

void DevicesShellModel::select(const shell::DeviceTarget& target) {
    model_.select(target);
}

std::string DevicesShellModel::deviceName(const std::string& id) const {
    return model_.deviceName(id);
}

bool DevicesShellModel::hasHiddenDevices() const {
    return !model_.hiddenIDs().empty();
}

void DevicesShellModel::showHiddenDevices() {
    model_.showHiddenDevices();
    changed();
}

// --- The shown device ------------------------------------------------------------------------------

shell::ConnectionPhase DevicesShellModel::phase() const {
    return model_.phase.get();
}

void DevicesShellModel::setPhase(shell::ConnectionPhase phase) {
    model_.setPhase(std::move(phase));
}

std::set<std::string> DevicesShellModel::liveIDs() const {
    return model_.liveIDs.get();
}

bool DevicesShellModel::isChoosingDevice() const {
    return model_.isChoosingDevice();
}

std::optional<std::string> DevicesShellModel::notice() const {
    return model_.notice.get();
}

std::optional<std::string> DevicesShellModel::androidIssue() const {
    return model_.androidIssue.get();
}

void DevicesShellModel::clearNoticeSoon() {
    DevicesModel* model = &model_;
    run("clear notice", [model](std::stop_token stop) { return model->clearNoticeSoon(stop); });
}

bool DevicesShellModel::crashNoticePending() const {
    return model_.crashNoticePending.get();
}

void DevicesShellModel::dismissCrashNotice() {
    model_.dismissCrashNotice();
}

std::optional<std::string> DevicesShellModel::installingFile() const {
    return model_.installingFile.get();
}

std::optional<shell::StaleClaim> DevicesShellModel::staleClaim() const {
    return model_.staleClaim.get();
}

void DevicesShellModel::setStaleClaim(std::optional<shell::StaleClaim> claim) {
    model_.setStaleClaim(std::move(claim));
}

std::optional<std::string> DevicesShellModel::releaseStaleClaim(const shell::StaleClaim& claim) {
    try {
        model_.sessionOwnership().releaseStaleClaim(claim.resource, claim.pid);
        return std::nullopt;
    } catch (...) {
        return model_.describe(std::current_exception());
    }
}

bool DevicesShellModel::simulatorInputTakenOver() const {
    return model_.simulatorInputTakenOver();
}

std::set<std::string> DevicesShellModel::inputTakeovers() const {
    return model_.inputTakeovers.get();
}

void DevicesShellModel::takeBackSimulatorInput(std::optional<std::string> id) {
    model_.takeBackSimulatorInput(std::move(id));
}

void DevicesShellModel::recheckSimulatorInput(std::optional<std::string> id) {
    model_.recheckSimulatorInput(std::move(id));
}

std::optional<shell::SessionReconnect>
DevicesShellModel::reconnectStatus(const std::optional<std::string>& id) const {
    return model_.reconnectStatus(id);
}

void DevicesShellModel::stopReconnectingByPerson(const std::string& id) {
    model_.stopReconnectingByPerson(id);
}

std::optional<std::string> DevicesShellModel::unsupportedReason(shell::ControlFeature feature) const {
    return model_.unsupportedReason(feature);
}

std::optional<std::string> DevicesShellModel::liveLinkName(const std::string& id) const {
    auto links = model_.links.get();
    if (auto found = links.find(id); found != links.end() && found->second.link) {
        return found->second.link;
    }
    std::shared_ptr<DeviceBackend> backend = model_.liveBackend(id);
    return backend ? backend->linkName() : std::nullopt;
}

Clock& DevicesShellModel::clock() const {
    return model_.clock();
}

std::optional<std::chrono::system_clock::time_point>
DevicesShellModel::liveSince(const std::string& id) const {
    auto found = model_.sessions().find(id);
    return found == model_.sessions().end() ? std::nullopt : std::optional(found->second.started);
}

bool DevicesShellModel::liveIsReconnecting(const std::string& id) const {
    std::shared_ptr<DeviceBackend> backend = model_.liveBackend(id);
    return backend && backend->isReconnecting();
}

std::string DevicesShellModel::liveDiagnostics() {
    return ModelFeedbackHost(model_).diagnostics();
}

void DevicesShellModel::showDeviceInfo() {
    model_.liveStatus().showsLive.set(false);
    deviceInfoShown_.set(true);
}

void DevicesShellModel::focus(const std::string& id) {
    model_.focus(id);
}

// --- Stage and picture -----------------------------------------------------------------------------

double DevicesShellModel::phoneLongEdge() const {
    return model_.phoneLongEdge.get();
}

std::optional<ShellSize> DevicesShellModel::pictureSize() const {
    PictureSize size = model_.pictureSize.get();
    if (size.width <= 0 || size.height <= 0) {
        return std::nullopt;
    }
    return ShellSize{size.width, size.height};
}

std::optional<ShellSize> DevicesShellModel::currentPicture() const {
    const std::shared_ptr<DeviceSurface>& surface = model_.currentSurface();
    std::optional<PictureSize> size = surface ? surface->videoSize() : std::nullopt;
    if (!size || size->width <= 0 || size->height <= 0) {
        return std::nullopt;
    }
    return ShellSize{size->width, size->height};
}

void DevicesShellModel::setPictureSize(ShellSize size) {
    model_.setPictureSize(PictureSize{size.width, size.height});
}

std::uint64_t DevicesShellModel::surfaceGeneration() const {
    return static_cast<std::uint64_t>(model_.surfaceGeneration.get());
}

bool DevicesShellModel::isStageVisible() const {
    return model_.isStageVisible.get();
}

void DevicesShellModel::setIsStageVisible(bool visible) {
    model_.setIsStageVisible(visible);
}

bool DevicesShellModel::showsDevices() const {
    return model_.showsDevices.get();
}

void DevicesShellModel::setShowsDevices(bool shown) {
    model_.setShowsDevices(shown);
}

void DevicesShellModel::moveSearchFocus() {
    model_.moveSearchFocus();
}

bool DevicesShellModel::showsDeviceFrame() const {
    return model_.showsDeviceFrame.get();
}

void DevicesShellModel::setShowsDeviceFrame(bool shown) {
    model_.setShowsDeviceFrame(shown);
}

bool DevicesShellModel::showsTouches() const {
    return model_.showsTouches.get();
}

void DevicesShellModel::setShowsTouches(bool shown) {
    model_.setShowsTouches(shown);
}

bool DevicesShellModel::showsURLEntry() const {
    return model_.showsURLEntry.get();
}

void DevicesShellModel::setShowsURLEntry(bool shown) {
    model_.setShowsURLEntry(shown);
}

void DevicesShellModel::openURL(const std::string& typed) {
    model_.openURL(typed);
}

bool DevicesShellModel::install(const std::vector<std::string>& droppedFiles) {
    std::vector<std::filesystem::path> files(droppedFiles.begin(), droppedFiles.end());
    return model_.install(files);
}

void DevicesShellModel::zoom(double factor) {
    model_.zoom(factor);
}

void DevicesShellModel::actualSize() {
    model_.actualSize();
}

void DevicesShellModel::fitToScreen() {
    model_.fitToScreen();
}

void DevicesShellModel::refreshOrientation(const std::optional<std::string>&) {
    // A simulator's backend turns its own view as its controller reports the orientation.
}

// --- Device windows --------------------------------------------------------------------------------

shell::PoppedOut DevicesShellModel::poppedOut() const {
    return model_.poppedOut.get();
}

bool DevicesShellModel::selectedIsPoppedOut() const {
    return model_.selectedIsPoppedOut();
}

std::optional<std::string> DevicesShellModel::poppedOutKeyID() const {
    return model_.poppedOutKeyID();
}

bool DevicesShellModel::canOpenSelectedInWindow() const {
    return model_.canOpenSelectedInWindow();
}

void DevicesShellModel::openDeviceWindow(const std::string& id) {
    model_.openDeviceWindow(id);
}

void DevicesShellModel::bringBack(const std::string& id) {
    model_.bringBack(id);
}

void DevicesShellModel::releaseDeviceWindow(const std::string& id) {
    model_.releaseDeviceWindow(id);
}

void DevicesShellModel::returnToMainWindow(const std::string& id) {
    model_.returnToMainWindow(id);
}

void DevicesShellModel::deviceWindowBecameKey(const std::string& id) {
    model_.deviceWindowBecameKey(id);
    changed();
}

void DevicesShellModel::deviceWindowResignedKey(const std::string& id) {
    model_.deviceWindowResignedKey(id);
    changed();
}

// --- Device commands -------------------------------------------------------------------------------

bool DevicesShellModel::canPress(shell::HardwareButton button) const {
    return model_.canPress(button);
}

void DevicesShellModel::press(shell::HardwareButton button, std::optional<std::string> id) {
    if (id) {
        model_.press(button, *id);
    } else {
        model_.press(button);
    }
}

bool DevicesShellModel::canPerformSystemGesture(const std::string& name) const {
    return model_.canPerformSystemGesture(name);
}

void DevicesShellModel::performSystemGesture(const std::string& name) {
    model_.performSystemGesture(name);
}

bool DevicesShellModel::canRotate() const {
    return model_.canRotate();
}

void DevicesShellModel::rotate(bool clockwise) {
    model_.rotate(clockwise);
}

void DevicesShellModel::setPortrait() {
    model_.setOrientation(ControlOrientation::portrait);
}

bool DevicesShellModel::canShake() const {
    return model_.canShake();
}

void DevicesShellModel::shake() {
    model_.shake();
}

bool DevicesShellModel::canReconnect() const {
    return model_.canReconnect();
}

void DevicesShellModel::reconnectCurrent() {
    model_.reconnectCurrent();
}

void DevicesShellModel::saveScreenshot(const std::string& id) {
    model_.saveScreenshot(id);
}

void DevicesShellModel::copyScreenshot() {
    model_.copyScreenshot();
}

CaptureTool& DevicesShellModel::capture() {
    return model_.capture;
}

bool DevicesShellModel::isRecording(const std::optional<std::string>& id) const {
    return model_.capture.isRecording(id);
}

std::optional<std::chrono::system_clock::time_point>
DevicesShellModel::recordingStarted(const std::optional<std::string>& id) const {
    std::optional<CaptureTool::Recording> recording = model_.capture.recording(id);
    return recording ? std::optional(recording->started) : std::nullopt;
}

void DevicesShellModel::toggleRecording() {
    model_.toggleRecording();
}

void DevicesShellModel::pasteAsTyping() {
    model_.pasteAsTyping();
}

bool DevicesShellModel::hasManagedPlatform() const {
    return model_.managedPlatform().has_value();
}

void DevicesShellModel::chooseAppToInstall() {
    model_.chooseAppToInstall();
}

void DevicesShellModel::disconnectSelected() {
    model_.disconnectSelected();
}

void DevicesShellModel::disconnectAllForUser() {
    DevicesModel* model = &model_;
    run("disconnect all", [model](std::stop_token) { return model->disconnectAllForUser(); });
}

void DevicesShellModel::openFeedback() {
    model_.openFeedback();
}

// --- Developer mode, panes and tools ---------------------------------------------------------------

void DevicesShellModel::setDeveloperMode(bool on) {
    model_.setDeveloperMode(on);
}

bool DevicesShellModel::isInspecting() const {
    return model_.inspector().isInspecting.get();
}

void DevicesShellModel::toggleInspect() {
    model_.toggleInspect();
    // The shell's cards follow: inspecting brings the inspector's card forward with its overlay.
    if (model_.inspector().isInspecting.get()) {
        panes_->open(shell::ToolPanel::inspector);
        panes_->touch(shell::PaneGroup::debug);
    }
}

void DevicesShellModel::reloadInspector() {
    model_.inspector().reload(model_);
}

LiveStatus* DevicesShellModel::liveStatusModel() {
    return &model_.liveStatus();
}

void DevicesShellModel::followLiveReadings(bool open) {
    if (!readings_) {
        if (!open) {
            return;
        }
        readings_ = std::make_unique<LiveReadings>(model_.liveStatus(), model_.main().executor());
    }
    readings_->follow(open);
}

bool DevicesShellModel::streamIsSlow() const {
    return model_.liveStatus().stream.get().slow;
}

bool DevicesShellModel::liveStatusShown() const {
    return model_.liveStatus().showsLive.get();
}

void DevicesShellModel::setLiveStatusShown(bool shown) {
    model_.liveStatus().showsLive.set(shown);
}

bool DevicesShellModel::fleetCanManage(const shell::DeviceTarget&) const {
    // Booting, shutting down and erasing from the stage wait for the fleet tool's operations.
    return false;
}

void DevicesShellModel::bootOrShutDown(const shell::DeviceTarget&) { }

void DevicesShellModel::confirmErase(const std::string& id) {
    model_.fleet().confirmingErase.set(id);
}

void DevicesShellModel::showNewDeviceForm() {
    model_.fleet().showsCreate.set(true);
}

// --- Agents ----------------------------------------------------------------------------------------

std::optional<shell::AgentActivity>
DevicesShellModel::agentActivity(const std::optional<shell::DeviceTarget>& target) const {
    if (!target || !agents_.activity) {
        return std::nullopt;
    }
    return agents_.activity(*target);
}

std::optional<shell::LeaseState> DevicesShellModel::leaseState(const shell::DeviceTarget& target) const {
    return agents_.leaseState ? agents_.leaseState(target) : std::nullopt;
}

std::optional<shell::AgentCall>
DevicesShellModel::lastAgentCall(const shell::DeviceTarget& target,
                                 const std::optional<std::string>& leaseID) const {
    return agents_.lastCall ? agents_.lastCall(target, leaseID) : std::nullopt;
}

void DevicesShellModel::stopAgent(const shell::AgentActivity& activity) {
    if (agents_.stop) {
        agents_.stop(activity);
    }
}

bool DevicesShellModel::hasAgentSource() const {
    return static_cast<bool>(agents_.activity);
}

bool DevicesShellModel::agentsMayUseAllVirtualDevices() const {
    return agents_.mayUseAllVirtualDevices && agents_.mayUseAllVirtualDevices();
}

void DevicesShellModel::toggleAgentsMayUseAllVirtualDevices() {
    if (agents_.toggleMayUseAllVirtualDevices) {
        agents_.toggleMayUseAllVirtualDevices();
        changed();
    }
}

// --- iOS + Android pair ----------------------------------------------------------------------------

void DevicesShellModel::setPairs(PairControl* pairs) {
    pairWatches_.clear();
    pairs_ = pairs;
    if (pairs_) {
        auto tell = [this](const auto&) { changed(); };
        PairTool& tool = model_.pair();
        pairWatches_.push_back(tool.phase.observe(tell));
        pairWatches_.push_back(tool.record.observe(tell));
        pairWatches_.push_back(tool.outcome.observe(tell));
        pairWatches_.push_back(tool.error.observe(tell));
        pairWatches_.push_back(pairs_->metrics().usage.observe(tell));
    }
    changed();
}

shell::PairState DevicesShellModel::pair() const {
    if (!pairs_) {
        return {}; // not offered
    }
    const PairTool& tool = model_.pair();
    shell::PairState state;
    PairTool::Phase phase = tool.phase.get();
    if (std::holds_alternative<PairStep>(phase)) {
        state.phase = shell::PairState::Phase::starting;
    } else if (std::holds_alternative<PairTool::Running>(phase)) {
        state.phase = shell::PairState::Phase::running;
    } else if (std::holds_alternative<PairTool::Stopping>(phase)) {
        state.phase = shell::PairState::Phase::stopping;
    }
    if (std::optional<PairRecord> record = tool.record.get()) {
        state.iOSID = record->iOSID;
        state.androidID = record->androidID;
    }
    state.canStop = tool.canStop();
    state.hasDeveloperTools = tool.hasDeveloperTools;
    state.startLabel = tool.startLabel();
    state.progress = pairs_->lineText();
    if (std::optional<std::string> error = tool.error.get()) {
        state.error = StageCopy::oneLine(*error);
    }
    return state;
}

void DevicesShellModel::startPair() {
    if (pairs_) {
        pairs_->startPair();
    }
}

void DevicesShellModel::stopPair() {
    if (pairs_) {
        pairs_->stopPair();
    }
}

bool DevicesShellModel::canSwitchPairDevice() const {
    return pairs_ && pairs_->canSwitchPairDevice();
}

void DevicesShellModel::switchPairDevice() {
    if (pairs_) {
        pairs_->switchPairDevice();
    }
}

std::vector<shell::PairFollow> DevicesShellModel::pairFollowButtons() const {
    std::vector<shell::PairFollow> buttons;
    if (!pairs_) {
        return buttons;
    }
    for (const PairFollowButton& button : PairFollowButton::of(model_.pair(), model_.selectedID.get())) {
        buttons.push_back({button.id, button.title, button.symbol, button.active});
    }
    return buttons;
}

void DevicesShellModel::followPairDevice(const std::string& id) {
    if (pairs_) {
        pairs_->followPairDevice(id);
    }
}

} // namespace obrisk
