#include "App/Shell/Main/ModelDeviceList.h"

#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/Feedback/FeedbackModel.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Inventory/PanelGates.h"
#include "App/Model/PairTool.h"
#include "App/Model/Sessions/Reconnector.h"
#include "App/Model/Sessions/SessionSelection.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Panels/Devices/DeviceFootprints.h"
#include "App/Panes/PaneStore.h"
#include "App/Performance/HostMemory.h"
#include "App/Shared/ToolError.h"
#include "App/ShellAreas/ShellAgents.h"
#include "App/ShellAreas/ShellInventory.h"
#include "App/ShellAreas/ShellPair.h"
#include "DeviceManagement/AndroidPlatformTools.h"
#include "DeviceManagement/EmulatorProfile.h"
#include "DeviceManagement/FleetService.h"
#include "Devices/Common/Tools.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Offload.h"
#include "Runtime/ProcStat.h"
#include "Runtime/Settings.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace obrisk {

// The tasks' bodies take their inputs as parameters: a coroutine lambda's captures would go with
// the lambda, before the task ends.
namespace modelDeviceListDetail {

boost::asio::awaitable<void> refreshThen(DevicesModel* model, std::function<void()> done,
                                         std::stop_token stop) {
    co_await model->inventory().refresh();
    if (!stop.stop_requested() && done) {
        done();
    }
}

boost::asio::awaitable<void> installTools(AndroidPlatformTools::Options options,
                                          std::function<void(std::optional<std::string>)> done,
                                          std::stop_token stop) {
    options.stop = stop;
    std::optional<std::string> failure;
    try {
        co_await AndroidPlatformTools::install(options);
    } catch (...) {
        failure = ToolError::describe(std::current_exception());
    }
    if (!stop.stop_requested()) {
        done(std::move(failure));
    }
}

std::optional<std::uint64_t> footprintOf(std::int32_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string text{std::istreambuf_iterator<char>(status), std::istreambuf_iterator<char>()};
    return HostMemory::footprintFrom(text);
}

// One pass: the process list once for every emulator; a failed list leaves every emulator without
// a figure for that pass.
boost::asio::awaitable<void> footprintPass(ModelDeviceList* list, std::vector<DeviceTarget> rows,
                                           const Tools* tools, std::stop_token stop) {
    std::map<std::string, std::uint64_t> figures;
    try {
        std::string listing = co_await tools->run("/bin/ps", {"-ww", "-axo", "pid=,command="},
                                                  ModelDeviceList::processListTimeout, std::nullopt, stop);
        // A few small /proc files, read here so the pass stays whole.
        figures = DeviceFootprints::pass(rows, listing, footprintOf, sharesThisNetwork);
    } catch (...) {
        figures.clear();
    }
    if (!stop.stop_requested()) {
        list->publishFootprints(std::move(figures));
    }
}

} // namespace modelDeviceListDetail

ModelDeviceList::ModelDeviceList(DevicesModel& model, ShellModel shell)
    : model_(model), shell_(shell), profiles_(std::make_shared<FleetService>()) {
    samplingWatches_.push_back(PaneStore::of(model_.panes()).showsDeveloperTools.observe([this](const bool&) {
        followFootprints();
    }));
    samplingWatches_.push_back(
        model_.shown().isStageVisible.observe([this](const bool&) { followFootprints(); }));
    followFootprints();
}

ModelDeviceList::~ModelDeviceList() {
    samplingWatches_.clear();
    sampling_.cancel();
    for (MainTask& task : tasks_) {
        task.cancel();
    }
}

void ModelDeviceList::followFootprints() {
    bool wanted = model_.panes().developerMode() && model_.shown().isStageVisible.get();
    if (wanted == samplingWanted_) {
        return;
    }
    samplingWanted_ = wanted;
    sampling_.cancel();
    sampling_ = {};
    if (!wanted) {
        footprints_.set({});
        return;
    }
    sampleFootprints();
}

void ModelDeviceList::sampleFootprints() {
    if (!samplingWanted_ || (sampling_ && !sampling_.isFinished())) {
        return;
    }
    std::vector<DeviceTarget> rows = targets();
    if (!DeviceFootprints::anyEmulator(rows)) {
        footprints_.set({});
        return;
    }
    const Tools* tools = &model_.tools();
    sampling_ = MainTask::start(
        model_.main().executor(),
        [this, rows, tools](std::stop_token stop) {
            return modelDeviceListDetail::footprintPass(this, rows, tools, stop);
        },
        "device list footprints");
}

std::optional<std::uint64_t> ModelDeviceList::footprint(const std::string& id) const {
    auto figures = footprints_.get();
    auto found = figures.find(id);
    return found == figures.end() ? std::nullopt : std::optional(found->second);
}

Subscription ModelDeviceList::observe(std::function<void()> changed) {
    auto watches = std::make_shared<std::vector<Subscription>>();
    auto tell = [changed](const auto&) { changed(); };
    FleetTool& fleet = model_.fleet();
    // The shell tells of inventory, selection, live sessions, reconnects and the pair.
    watches->push_back(shell_.inventory.observe(changed));
    watches->push_back(shell_.agents.observe(changed));
    watches->push_back(shell_.pair.observe(changed));
    watches->push_back(PaneStore::of(model_.panes()).showsDeveloperTools.observe(tell));
    watches->push_back(model_.shown().deviceSearch.observe(tell));
    watches->push_back(model_.shown().searchFocus.observe(tell));
    watches->push_back(fleet.busy.observe(tell));
    watches->push_back(fleet.error.observe(tell));
    watches->push_back(fleet.confirmingErase.observe(tell));
    watches->push_back(fleet.showsCreate.observe(tell));
    watches->push_back(footprints_.observe(tell));
    return Subscription([watches] { watches->clear(); });
}

std::vector<DeviceTarget> ModelDeviceList::targets() const {
    return model_.inventory().targets.get();
}

std::vector<DeviceTarget> ModelDeviceList::workspaceTargets() const {
    return model_.inventory().workspaceTargets();
}

std::size_t ModelDeviceList::hiddenVirtualCount() const {
    return model_.inventory().hiddenVirtualCount();
}

bool ModelDeviceList::hasLoaded() const {
    return model_.inventory().hasLoaded.get();
}

bool ModelDeviceList::showsDeveloperTools() const {
    return model_.panes().developerMode();
}

std::optional<std::string> ModelDeviceList::selectedID() const {
    return model_.shown().selectedID.get();
}

std::set<std::string> ModelDeviceList::liveIDs() const {
    return model_.sessions().liveIDs.get();
}

std::optional<std::string> ModelDeviceList::liveLink(const std::string& id) const {
    auto links = model_.sessions().links.get();
    auto found = links.find(id);
    if (found == links.end()) {
        return std::nullopt;
    }
    return found->second.link;
}

bool ModelDeviceList::hasAgent(const DeviceTarget& target) const {
    return shell_.agents.agentActivity(target).has_value();
}

bool ModelDeviceList::isReconnecting(const std::string& id) const {
    return model_.reconnector().reconnectStatus(id).has_value();
}

std::string ModelDeviceList::search() const {
    return model_.shown().deviceSearch.get();
}

void ModelDeviceList::setSearch(std::string text) {
    model_.shown().setDeviceSearch(std::move(text));
}

std::int64_t ModelDeviceList::searchFocus() const {
    return model_.shown().searchFocus.get();
}

std::optional<std::string> ModelDeviceList::fleetPhase(const std::string& id) const {
    return model_.fleet().activity(id);
}

std::optional<std::string> ModelDeviceList::fleetError() const {
    return model_.fleet().error.get();
}

std::optional<std::string> ModelDeviceList::confirmingErase() const {
    return model_.fleet().confirmingErase.get();
}

void ModelDeviceList::setConfirmingErase(std::optional<std::string> id) {
    model_.fleet().confirmingErase.set(std::move(id));
}

bool ModelDeviceList::canManage(const DeviceTarget& target) const {
    return FleetTool::canManage(target);
}

void ModelDeviceList::boot(const DeviceTarget& target) {
    model_.fleet().boot(target);
}

void ModelDeviceList::shutDown(const DeviceTarget& target) {
    model_.fleet().shutDown(target);
}

void ModelDeviceList::erase(const DeviceTarget& target) {
    model_.fleet().erase(target);
}

void ModelDeviceList::restoreSlimServices(const DeviceTarget& target) {
    model_.fleet().restoreSlimServices(target);
}

bool ModelDeviceList::showsCreate() const {
    return model_.fleet().showsCreate.get();
}

void ModelDeviceList::showCreate() {
    model_.fleet().showsCreate.set(true);
}

void ModelDeviceList::start(MainTask::Body body, std::string what) {
    std::erase_if(tasks_, [](const MainTask& task) { return task.isFinished(); });
    tasks_.push_back(MainTask::start(model_.main().executor(), body, std::move(what)));
}

void ModelDeviceList::emulatorProfileName(const std::string& avd, std::function<void(std::string)> done) {
    // The profile is one small file in the AVD's folder, read as the row is made; a task of its own
    // would outlive a list that goes at once. An unreadable one is no tag.
    std::string name;
    try {
        EmulatorProfile profile = profiles_->emulatorProfile(avd);
        name = profile == EmulatorProfile::standard ? std::string() : std::string(displayName(profile));
    } catch (...) {
        name.clear();
    }
    done(std::move(name));
}

DeviceListSource::Pair ModelDeviceList::pair() const {
    shell::PairState state = shell_.pair.state();
    std::optional<PairRecord> record = model_.pair().record.get();
    return Pair{.idle = state.phase == shell::PairState::Phase::idle,
                .canStop = state.canStop,
                .recordActive = record && record->isActive,
                .hasDeveloperTools = state.hasDeveloperTools,
                .startLabel = state.startLabel};
}

void ModelDeviceList::startPair() {
    shell_.pair.startPair();
}

void ModelDeviceList::stopPair() {
    shell_.pair.stopPair();
}

void ModelDeviceList::select(const DeviceTarget& target) {
    model_.selection().select(target);
}

void ModelDeviceList::setDeveloperMode(bool on) {
    model_.inventory().setDeveloperMode(on);
}

void ModelDeviceList::openFeedback() {
    model_.feedback().openFeedback();
}

void ModelDeviceList::showPerformance(const DeviceTarget& target) {
    if (!showsDeveloperTools() || !FleetTool::canManage(target)) {
        return;
    }
    model_.gates().setTuneTargetID(target.id);
    PaneStore& panes = PaneStore::of(model_.panes());
    panes.open(ToolPanel::tune);
    panes.touch(PaneGroup::performance);
}

void ModelDeviceList::refresh(std::function<void()> done) {
    DevicesModel* model = &model_;
    start(
        [model, done](std::stop_token stop) { return modelDeviceListDetail::refreshThen(model, done, stop); },
        "device list refresh");
}

bool ModelDeviceList::hasAndroidTools() const {
    return Tools::installed(model_.tools().androidHome() / "platform-tools" / "adb");
}

void ModelDeviceList::installPlatformTools(std::function<void(std::optional<std::string>)> done) {
    AndroidPlatformTools::Options options;
    const Tools* tools = &model_.tools();
    options.sdk = tools->androidHome();
    options.run = [tools](std::filesystem::path executable, std::vector<std::string> arguments,
                          Clock::Duration timeout) {
        return tools->run(std::move(executable), std::move(arguments), timeout);
    };
    options.expectedSHA256 = model_.settings().string(platformToolsDigestKey).value_or("");
    start([options,
           done](std::stop_token stop) { return modelDeviceListDetail::installTools(options, done, stop); },
          "platform tools install");
}

} // namespace obrisk
