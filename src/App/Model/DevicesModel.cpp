#include "App/Model/DevicesModel.h"
#include "Devices/Common/ErrorText.h"

#include "App/Feedback/ErrorLog.h"
#include "App/Model/DeviceWorkTools.h"
#include "App/Model/FleetTool.h"
#include "App/Model/PairTool.h"
#include "App/Model/PaneStore.h"
#include "App/Model/SystemWake.h"
#include "App/Model/WindowModeStore.h"
#include "App/Shared/DeviceOwnership.h"
#include "Devices/Common/ConnectionLog.h"
#include "Devices/Common/Screenshots.h"
#include "Devices/Common/Tools.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Settings.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

namespace obrisk {

namespace devicesModelDetail {

template <class T>
std::shared_ptr<T> orMake(std::shared_ptr<T> given) {
    return given ? std::move(given) : std::make_shared<T>();
}

bool developerToolsInstalled(const Tools& tools) {
    std::error_code error;
    return ::access(tools.xcrun().c_str(), X_OK) == 0 ||
           std::filesystem::is_directory(tools.androidHome(), error);
}

// Without a desktop: nothing on the pasteboard, no key window and no screen.
struct NoPasteboard final : Pasteboard {
    std::optional<std::string> text() const override { return std::nullopt; }
    void setPNG(std::string) override { }
};
struct NoScreens final : ScreenMetrics {
    std::optional<double> keyWindowScale() const override { return std::nullopt; }
    std::optional<ScreenArea> visibleArea() const override { return std::nullopt; }
};

} // namespace devicesModelDetail

DevicesModel::DevicesModel(MainExecutor& main, Settings& defaults, DevicesModelServices services,
                           Clock& clock)
    : main_(main), defaults_(defaults), clock_(clock) {
    using namespace devicesModelDetail;
    tools_ = services.tools ? services.tools : &Tools::shared();
    phoneLinks_ =
        services.phoneLinks ? services.phoneLinks : std::make_shared<PhoneLinks>(liveAdbCommands(*tools_));
    iPhones_ = orMake(services.iPhones);
    reads_ =
        std::make_unique<DeviceInventoryRead>(*tools_, *phoneLinks_, *iPhones_, services.emulatorDiscovery);
    fleet_ = orMake(services.fleet);
    apps_ = orMake(services.apps);
    builds_ = orMake(services.builds);
    network_ = orMake(services.network);
    conditions_ = orMake(services.conditions);
    inspector_ = orMake(services.inspector);
    liveStatus_ = services.liveStatus ? services.liveStatus : std::make_shared<LiveStatus>(clock_);
    agents_ = orMake(services.agents);
    errorLog_ = services.errorLog ? services.errorLog : &ErrorLog::shared();
    attachLiveStatus();
    connectionLog_ =
        services.connectionLog ? services.connectionLog : std::make_shared<ConnectionLog>(clock_);
    selfTest_ = services.selfTest ? *services.selfTest : std::getenv("OBRISK_DEVICES_SELFTEST") != nullptr;
    sessionOwnership_ = services.sessionOwnership ? services.sessionOwnership : &DeviceOwnership::shared();
    sharedOwnership_ = services.sharedOwnership ? services.sharedOwnership : &DeviceOwnership::shared();
    backends_ = std::move(services.backends);
    emulators_ = services.emulators ? services.emulators : std::make_shared<EmulatorStarter>(*tools_);
    pasteboard_ =
        services.pasteboard ? services.pasteboard : std::make_shared<devicesModelDetail::NoPasteboard>();
    screens_ = services.screens ? services.screens : std::make_shared<devicesModelDetail::NoScreens>();
    picturesFolder_ = services.picturesFolder ? *services.picturesFolder : Screenshots::picturesFolder();
    moviesFolder_ = services.moviesFolder ? *services.moviesFolder : Screenshots::moviesFolder();
    windowMode_ = services.windowMode ? services.windowMode : std::make_shared<WindowModeStore>(defaults_);
    agentCalls_ = services.agentCalls ? services.agentCalls : std::make_shared<RecentAgentCalls>();
    wakeSource_ = services.wake;
    if (!wakeSource_) {
        MainExecutor* executor = &main_;
        wakeSource_ = [executor](std::function<void()> onWake) {
            return watchSystemWake([executor, onWake] { executor->post(onWake); });
        };
    }
    hasDeveloperTools_ = services.hasDeveloperTools;
    if (!hasDeveloperTools_) {
        const Tools* tools = tools_;
        hasDeveloperTools_ = [tools] { return developerToolsInstalled(*tools); };
    }

    if (auto hidden = defaults_.strings(hiddenDevicesKey)) {
        hiddenIDs_.insert(hidden->begin(), hidden->end());
    }
    if (auto edge = defaults_.number(longEdgeKey); edge && *edge > 0) {
        phoneLongEdge.set(*edge);
    }
    showsTouches.set(defaults_.boolean(showsTouchesKey).value_or(false));

    panes_ = orMake(services.panes);
    bool developerTools = !selfTest_ && hasDeveloperTools_();
    pair_ = std::make_unique<PairTool>(defaults_, developerTools);
    std::optional<bool> storedMode = defaults_.boolean(developerModeKey);
    bool mode = storedMode ? *storedMode : (selfTest_ || developerTools);
    panes_->showsDeveloperTools.set(mode);
    std::weak_ptr<InspectorHooks> inspector = inspector_;
    panes_->onDeactivate = [inspector](ToolPanel panel) {
        if (auto tool = inspector.lock(); tool && panel == ToolPanel::inspector) {
            tool->stopInspecting();
        }
    };
}

DevicesModel::~DevicesModel() {
    wakeWatch_.reset();
    refreshTask_.cancel();
    leaseNoticeTimeout_.cancel();
    for (auto& timer : reconnectTimers_) {
        timer.cancel();
    }
}

// --- Setters and their follow-up work ---------------------------------------------------------

void DevicesModel::setTargets(std::vector<DeviceTarget> rows) {
    std::vector<DeviceTarget> before = targets.get();
    targets.set(std::move(rows));
    syncPerformanceGates();
    recordInventoryProblems(before);
}

void DevicesModel::setSelectedID(std::optional<std::string> id) {
    std::optional<std::string> before = selectedID.get();
    selectedID.set(id);
    selectionChangedForLeaseNotice();
    std::optional<DeviceKind> kind;
    if (id) {
        if (auto row = target(*id)) {
            kind = row->kind;
        }
    }
    panes_->selectKind(kind);
    panes_->hasLiveDevice.set(phase.get().is(ConnectionPhase::Kind::live) && id.has_value());
    if (id != before) {
        tuneTargetID.set(std::nullopt);
        panes_->hasMobileWebPage.set(false);
    }
    syncPerformanceGates();
    updateTouchFeedback();
}

void DevicesModel::setPhase(ConnectionPhase next) {
    phase.set(next);
    panes_->hasLiveDevice.set(next.is(ConnectionPhase::Kind::live) && selectedID.get().has_value());
    syncPerformanceGates();
    if (next.is(ConnectionPhase::Kind::failed)) {
        liveStatus_->note(oneLine(next.text), ErrorEntry::Source::stage);
    } else if (next.is(ConnectionPhase::Kind::lost)) {
        liveStatus_->note(oneLine(next.text), ErrorEntry::Source::stream);
    }
    updateTouchFeedback();
}

void DevicesModel::setNotice(std::optional<std::string> text) {
    bool changed = notice.set(text);
    if (changed && text && !(leaseNotice_ && leaseNotice_->text == *text)) {
        errorLog_->record(ErrorEntry::Source::notice, text, clock_.wallNow());
    }
}

void DevicesModel::setShowsTouches(bool on) {
    showsTouches.set(on);
    defaults_.setValue(showsTouchesKey, on);
    updateTouchFeedback();
}

void DevicesModel::setPoppedOut(PoppedOut value) {
    poppedOut.set(std::move(value));
    updateTouchFeedback();
}

void DevicesModel::setIsStageVisible(bool visible) {
    isStageVisible.set(visible);
    updateTouchFeedback();
}

void DevicesModel::setAndroidIssue(std::optional<std::string> text) {
    androidIssue.set(text);
    liveStatus_->note(text, ErrorEntry::Source::inventory);
}

void DevicesModel::setShowsDevices(bool shown) {
    showsDevices.set(shown);
}

void DevicesModel::setDeviceSearch(std::string text) {
    deviceSearch.set(std::move(text));
}

void DevicesModel::setShowsDeviceFrame(bool shown) {
    showsDeviceFrame.set(shown);
}

void DevicesModel::moveSearchFocus() {
    searchFocus.set(searchFocus.get() + 1);
}

void DevicesModel::setPictureSize(PictureSize size) {
    pictureSize.set(size);
}

void DevicesModel::setTuneTargetID(std::optional<std::string> id) {
    tuneTargetID.set(std::move(id));
}

void DevicesModel::setShowsURLEntry(bool shown) {
    showsURLEntry.set(shown);
}

void DevicesModel::setStaleClaim(std::optional<StaleClaim> claim) {
    staleClaim.set(std::move(claim));
}

void DevicesModel::notePerformanceChange() {
    performanceRevision.set(performanceRevision.get() + 1);
}

// Drops or replaces the stage's picture: the surface changes, then the generation moves on (which
// clears the touches of every live picture).
void DevicesModel::dropShownSurface() {
    setShownSurface(nullptr);
}

void DevicesModel::setShownSurface(std::shared_ptr<DeviceSurface> surface) {
    currentSurface_ = std::move(surface);
    surfaceGeneration.set(surfaceGeneration.get() + 1);
    for (const auto& [id, session] : sessions_) {
        if (auto surface = session.backend->surface()) {
            if (auto channel = surface->touchFeedback()) {
                channel->clear();
            }
        }
    }
    updateTouchFeedback();
}

bool DevicesModel::isChoosingDevice() const {
    return phase.get().is(ConnectionPhase::Kind::idle) && !selectedID.get() && panes_->hasNoVisibleEntries();
}

bool DevicesModel::simulatorInputTakenOver() const {
    auto id = selectedID.get();
    return id && inputTakeovers.get().contains(*id);
}

std::optional<DeviceTarget> DevicesModel::target(const std::string& id) const {
    for (auto& row : targets.get()) {
        if (row.id == id) {
            return row;
        }
    }
    return std::nullopt;
}

// --- Performance gates ------------------------------------------------------------------------

std::vector<DeviceTarget> DevicesModel::tunableTargets() const {
    std::vector<DeviceTarget> tunable;
    for (auto& row : targets.get()) {
        if (isVirtual(row.kind)) {
            tunable.push_back(row);
        }
    }
    return tunable;
}

std::optional<DeviceTarget> DevicesModel::tuneTarget() const {
    auto tunable = tunableTargets();
    for (const auto& wanted : {tuneTargetID.get(), selectedID.get()}) {
        if (!wanted) {
            continue;
        }
        for (auto& row : tunable) {
            if (row.id == *wanted) {
                return row;
            }
        }
    }
    if (tunable.empty()) {
        return std::nullopt;
    }
    return tunable.front();
}

void DevicesModel::syncPerformanceGates() {
    bool liveVirtual = false;
    if (auto id = selectedID.get(); id && phase.get().is(ConnectionPhase::Kind::live)) {
        if (auto row = target(*id)) {
            liveVirtual = isVirtual(row->kind);
        }
    }
    panes_->hasLiveVirtualDevice.set(liveVirtual);
    auto rows = targets.get();
    panes_->hasTunableDevice.set(
        std::any_of(rows.begin(), rows.end(), [](const DeviceTarget& row) { return isVirtual(row.kind); }));
    syncPair();
}

void DevicesModel::syncPair() {
    auto rows = targets.get();
    pair_->refresh(rows);
    pair_->reconcile(rows);
    if (pair_->shouldAnnounceReturn(rows)) {
        setNotice(std::string(pairReturnNotice));
    }
}

// --- Inventory problems -----------------------------------------------------------------------

void DevicesModel::recordInventoryProblems(const std::vector<DeviceTarget>& before) {
    auto rows = targets.get();
    errorLog_->notePersonalNames(personalNames(rows));
    std::map<std::string, DeviceAvailability> earlier;
    for (auto& row : before) {
        earlier.emplace(row.id, row.availability);
    }
    auto now = clock_.wallNow();
    for (auto& row : rows) {
        if (!row.availability.isBlocked()) {
            continue;
        }
        if (auto found = earlier.find(row.id); found != earlier.end() && found->second == row.availability) {
            continue;
        }
        errorLog_->record(ErrorEntry::Source::device,
                          std::string(rawValue(row.kind)) + ": " + row.availability.reason, now);
    }
}

} // namespace obrisk
