/*
 * Builds the app's model: fills each service the caller left out with a default, makes the parts
 * and joins them with callbacks. The parts receive the model by reference while it is still being
 * constructed, so a part's constructor can rely only on members assigned above it. Callbacks that
 * reach a later part look it up when called, not when they are made. The inventory drives much of
 * what follows: its links start wake watching, reconnects and session changes without it knowing
 * those parts. Destruction first stops timers and refreshing, then lets the members go.
 */
#include "App/Model/DevicesModel.h"

#include "App/Feedback/ErrorLog.h"
#include "App/Model/AppData/AppDataTool.h"
#include "App/Model/BackgroundWork.h"
#include "App/Model/Capture/CaptureModel.h"
#include "App/Model/DesktopServices.h"
#include "App/Model/DeviceState/StateTool.h"
#include "App/Model/DeviceWorkTools.h"
#include "App/Model/Feedback/FeedbackModel.h"
#include "App/Model/FleetTool.h"
#include "App/Model/Install/InstallModel.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Inventory/PanelGates.h"
#include "App/Model/ModelPanels.h"
#include "App/Model/ModelPanes.h"
#include "App/Model/PairTool.h"
#include "App/Model/RecentAgentCalls.h"
#include "App/Model/Sessions/DeviceWindowsModel.h"
#include "App/Model/Sessions/InputTakeBack.h"
#include "App/Model/Sessions/Reconnector.h"
#include "App/Model/Sessions/SessionConnect.h"
#include "App/Model/Sessions/SessionTeardown.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/DeviceCommands.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Model/WindowModeStore.h"
#include "App/Shared/DeviceOwnership.h"
#include "App/Status/LiveStatus.h"
#include "DeviceManagement/FleetService.h"
#include "Devices/Android/Guest/EmulatorGuestTrim.h"
#include "Devices/Common/ConnectionLog.h"
#include "Devices/Common/Screenshots.h"
#include "Devices/Common/Tools.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Settings.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace obrisk {

namespace devicesModelDetail {

// A given object is shared with the caller, not copied; T needs a default constructor for the
// empty case.
template <class T>
std::shared_ptr<T> orMake(std::shared_ptr<T> given) {
    return given ? std::move(given) : std::make_shared<T>();
}

// Either platform's tools are enough: a Mac without an executable xcrun but with an Android home
// folder still answers true.
bool developerToolsInstalled(const Tools& tools) {
    // With an error code, is_directory answers false for a missing or unreadable path instead of
    // throwing.
    std::error_code error;
    return ::access(tools.xcrun().c_str(), X_OK) == 0 ||
           std::filesystem::is_directory(tools.androidHome(), error);
}

// Without a desktop: nothing on the pasteboard.
struct NoPasteboard final : Pasteboard {
    std::optional<std::string> text() const override { return std::nullopt; }
    void setPNG(std::string) override { }
};

} // namespace devicesModelDetail

// Call on the main thread. The executor, settings and clock are kept by reference and the tools,
// error log and claim stores by plain pointer, so whatever the caller supplies of these must
// outlive the model. The services arrive by value, which lets the constructor move pieces out of
// them.
DevicesModel::DevicesModel(MainExecutor& main, Settings& defaults, DevicesModelServices services,
                           Clock& clock)
    : main_(main), defaults_(defaults), clock_(clock) {
    // Asked of the executor directly, so the check is made in release builds too, where onMain()
    // is empty.
    main.checkMainThread();
    using namespace devicesModelDetail;
    // The pane store is the one service refused when empty rather than replaced. Throwing here
    // happens before any part exists, so nothing has to be undone.
    if (!services.panes) {
        throw std::invalid_argument("the model is made without a pane store");
    }
    panes_ = services.panes;
    tools_ = services.tools ? services.tools : &Tools::shared();
    // Needs tools_ from the line above, because the default phone links run adb through it.
    phoneLinks_ =
        services.phoneLinks ? services.phoneLinks : std::make_shared<PhoneLinks>(liveAdbCommands(*tools_));
    // One object serves both the inventory reader and the connector below, so both ask the same
    // source about iPhones.
    std::shared_ptr<IPhoneInventory> iPhones = orMake(services.iPhones);
    fleet_ = orMake(services.fleet);
    apps_ = services.apps ? services.apps : std::make_shared<AppsTool>(clock_);
    conditions_ = orMake(services.conditions);
    deviceState_ = std::make_unique<StateTool>();
    appData_ = std::make_unique<AppDataTool>(services.downloadsFolder);
    builds_ = orMake(services.builds);
    inspector_ = orMake(services.inspector);
    liveStatus_ = services.liveStatus ? services.liveStatus : std::make_shared<LiveStatus>(clock_);
    errorLog_ = services.errorLog ? services.errorLog : &ErrorLog::shared();
    connectionLog_ =
        services.connectionLog ? services.connectionLog : std::make_shared<ConnectionLog>(clock_);
    // An explicit choice from the caller wins. Otherwise the variable's presence decides, not its
    // value: even "0" or an empty string turns the self test on.
    selfTest_ = services.selfTest ? *services.selfTest : std::getenv("OBRISK_DEVICES_SELFTEST") != nullptr;
    sessionOwnership_ = services.sessionOwnership ? services.sessionOwnership : &DeviceOwnership::shared();
    // Claims for live sessions and claims shared with the emulator starter, fleet, connector and
    // teardown can be replaced separately. When neither is given, both are the same shared store.
    DeviceOwnership* sharedOwnership =
        services.sharedOwnership ? services.sharedOwnership : &DeviceOwnership::shared();
    std::shared_ptr<Pasteboard> pasteboard =
        services.pasteboard ? services.pasteboard : std::make_shared<NoPasteboard>();
    std::function<bool()> hasDeveloperTools = services.hasDeveloperTools;
    if (!hasDeveloperTools) {
        // Captures the tools pointer rather than the model, so the check depends on nothing that
        // is still being built.
        const Tools* tools = tools_;
        hasDeveloperTools = [tools] { return developerToolsInstalled(*tools); };
    }

    background_ = std::make_unique<BackgroundWork>(main_);
    // The shown device's state is made first: the parts below it are handed its stage.
    shown_ = std::make_unique<ShownDeviceModel>(*this);
    inventory_ = std::make_unique<InventoryModel>(
        *this, *shown_,
        std::make_unique<DeviceInventoryRead>(*tools_, *phoneLinks_, *iPhones, services.emulatorDiscovery));
    gates_ = std::make_unique<PanelGates>(*this, *shown_);
    windows_ = std::make_unique<DeviceWindowsModel>(*this, *shown_);
    sessions_ = std::make_unique<SessionsModel>(*this, *shown_);
    // The default starter claims through the shared store, not through sessionOwnership_, and the
    // same starter goes to the fleet and the connector.
    emulators_ = services.emulators ? services.emulators
                                    : std::make_shared<EmulatorStarter>(*tools_, *sharedOwnership);
    // Stays null when the fleet tool already came with a service; attach() is then handed the null
    // pointer.
    std::shared_ptr<FleetService> fleetService;
    if (!fleet_->services().service) {
        // The fleet's commands go to the same tools (or stand-ins) the model reads devices with.
        FleetService::Setup fleetSetup = FleetService::processSetup();
        fleetSetup.tools = tools_->paths();
        fleetService = std::make_shared<FleetService>(std::move(fleetSetup));
    }
    fleet_->attach(FleetTool::Services{
        .main = &main_,
        .ownership = sharedOwnership,
        .emulators = emulators_,
        .tools = tools_,
        .service = fleetService,
        .guestTrim =
            [](std::string avd, std::string serial, bool restoring,
               std::optional<GuestTrimState::Preview> expected) {
                return EmulatorGuestTrim::shared().change(std::move(avd), std::move(serial), restoring,
                                                          std::move(expected), std::nullopt);
            },
        .snapshots = [](std::string avd, std::string serial, EmulatorSnapshots::Action action,
                        std::string name) -> boost::asio::awaitable<void> {
            // The snapshots object is a local of this coroutine, so it lives in the frame until
            // change() has finished. Returning change()'s awaitable without awaiting it would
            // destroy the object first.
            EmulatorSnapshots snapshots = EmulatorSnapshots::standard();
            co_await snapshots.change(std::move(avd), std::move(serial), action, std::move(name));
        },
    });
    // Moves the backend factories out of services, so services.backends must not be read below
    // this point.
    connector_ = std::make_unique<SessionConnect>(*this, *shown_,
                                                  SessionConnect::Services{
                                                      .backends = std::move(services.backends),
                                                      .emulators = emulators_,
                                                      .iPhones = iPhones,
                                                      .sharedOwnership = sharedOwnership,
                                                  });
    teardown_ = std::make_unique<SessionTeardown>(
        *this, *shown_,
        SessionTeardown::Services{
            .apps = apps_,
            .builds = builds_,
            .network = orMake(services.network),
            .conditions = conditions_,
            .agents = orMake(services.agents),
            .sharedOwnership = sharedOwnership,
            .stopRecording =
                [this](std::string id, std::shared_ptr<DeviceController> controller) {
                    // capture_ is still null when teardown_ is made and is looked up only when a
                    // recording is stopped. Teardown must therefore not call this before the
                    // constructor has made the capture part.
                    return capture_->stopRecording(std::move(id), std::move(controller));
                },
        });
    reconnector_ = std::make_unique<Reconnector>(*this, *shown_, services.wake);
    takeBack_ = std::make_unique<InputTakeBack>(*this, *shown_);
    gate_ = std::make_unique<DeviceGate>(*this);
    commands_ = std::make_unique<DeviceCommands>(*this, pasteboard);
    capture_ = std::make_unique<CaptureModel>(
        *this,
        CaptureModel::Services{
            .pasteboard = pasteboard,
            .picturesFolder =
                services.picturesFolder ? *services.picturesFolder : Screenshots::picturesFolder(),
            .moviesFolder = services.moviesFolder ? *services.moviesFolder : Screenshots::moviesFolder(),
        });
    install_ = std::make_unique<InstallModel>(*this, apps_);
    feedback_ = std::make_unique<FeedbackModel>(
        *this,
        FeedbackModel::Services{
            .windowMode =
                services.windowMode ? services.windowMode : std::make_shared<WindowModeStore>(defaults_),
            .agentCalls = services.agentCalls ? services.agentCalls : std::make_shared<RecentAgentCalls>(),
        });
    // Comes after the parts, because attachLiveStatus() takes the address of shown_ at once and
    // the inventory's links reach into sessions, windows and the reconnector.
    linkInventory();
    attachLiveStatus();

    // In a self test the tools are not looked for at all, so the result does not depend on the
    // machine.
    bool developerTools = !selfTest_ && hasDeveloperTools();
    pair_ = std::make_unique<PairTool>(defaults_, developerTools);
    std::optional<bool> storedMode = defaults_.boolean(InventoryModel::developerModeKey);
    // A stored choice wins in both directions: a stored false stays false even with the tools
    // installed. With nothing stored, a self test gives developerTools false but mode true, and an
    // ordinary run follows the tools found.
    bool mode = storedMode ? *storedMode : (selfTest_ || developerTools);
    panes_->setDeveloperMode(mode);
    // The pane store is shared and can outlive the model. A weak pointer keeps this callback from
    // holding the inspector alive, and it does nothing once the inspector is gone.
    std::weak_ptr<InspectorHooks> inspector = inspector_;
    panes_->onInspectorDeactivated([inspector] {
        if (auto tool = inspector.lock()) {
            tool->stopInspecting();
        }
    });
}

// Hands the inventory functions instead of references to the other parts. They capture the model,
// so they are valid only while it lives, and each looks its part up at the moment of the call.
void DevicesModel::linkInventory() {
    inventory_->link(InventoryModel::Links{
        .refreshingStarts =
            [this] {
                SessionsModel* sessions = sessions_.get();
                // Reads the live sessions at every call, so the answer follows connects and
                // disconnects. Sessions are keyed by ID, hence the scan by platform; with no live
                // session it answers false. It holds a plain pointer and must not be called once
                // the sessions part is gone.
                HoldsLease holdsLease = [sessions](const ManagedPlatform& platform) {
                    const auto& live = sessions->live();
                    return std::any_of(live.begin(), live.end(),
                                       [&](const auto& entry) { return entry.second.platform == platform; });
                };
                // Set here and not in the constructor: until this callback runs, a default
                // BuildTool has an empty holdsLease, and calling an empty std::function throws
                // std::bad_function_call.
                apps_->holdsLease = holdsLease;
                builds_->holdsLease = holdsLease;
                fleet_->model = this;
                reconnector_->watchForWake();
            },
        .driveReconnects = [this] { reconnector_->driveReconnects(); },
        .liveIDs = [this] { return sessions_->liveIDs.get(); },
        .isReconnecting =
            [this](const std::string& id) {
                auto session = sessions_->live().find(id);
                // The end check must come first, since a device without a live session has no
                // backend to ask; it counts as not reconnecting.
                return session != sessions_->live().end() && session->second.backend->isReconnecting();
            },
        .select = [this](const DeviceTarget& row) { sessions_->select(row); },
        .streamEnded = [this](const std::string& id,
                              const std::string& reason) { sessions_->streamEnded(id, reason); },
        .clearAwaitingReturn = [this] { sessions_->clearAwaitingReturn(); },
        .closeDeviceWindows =
            [this](std::function<bool(std::optional<DeviceKind>)> closes) {
                windows_->closeDeviceWindows(closes);
            },
        .personalNames =
            [](const std::vector<DeviceTarget>& rows) { return FeedbackModel::personalNames(rows); },
    });
}

#ifndef NDEBUG
// Defined here because the header only declares MainExecutor. As it is noexcept, an exception
// leaving the check would end the program.
void DevicesModel::onMain() const noexcept {
    main_.checkMainThread();
}
#endif

// The timers and the wake watch are stopped while every part still exists. After this body the
// members are destroyed in reverse order of declaration, feedback_ first, so a later callback
// could reach a part already gone. The destructor also has to stand here, where the parts' types
// are complete for unique_ptr.
DevicesModel::~DevicesModel() {
    reconnector_->stopWatchingWake();
    inventory_->stopRefreshing();
    shown_->cancelLeaseNoticeTimer();
    reconnector_->cancelTimers();
}

// An answer for this instant only, and the first part that says yes ends the search. A new part
// that starts work of its own has to be added here, or the model looks idle while it runs.
bool DevicesModel::isBusy() const {
    return inventory_->isReading() || sessions_->isConnecting() || teardown_->isBusy() ||
           reconnector_->isBusy() || background_->isRunning() || takeBack_->isBusy();
}

void DevicesModel::attachLiveStatus() {
    const Tools* tools = tools_;
    ShownDeviceModel* shown = shown_.get();
    // The source holds plain pointers to the tools and the shown device's part, so it may be used
    // only as long as both exist.
    liveStatus_->attach(LiveStatus::Source{
        .shown = [shown] { return shown->liveShown(); },
        .bridge = [tools](std::vector<std::string> arguments,
                          Clock::Duration timeout) -> boost::asio::awaitable<std::string> {
            // The tools pointer lives in the lambda object, not in the coroutine's frame, so the
            // stored function must outlive every run it starts. The arguments are taken by value
            // and stay with the frame.
            co_return co_await tools->run(tools->adb(), std::move(arguments), timeout);
        },
        .log = errorLog_,
    });
}

} // namespace obrisk
