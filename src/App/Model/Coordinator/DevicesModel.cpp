/*
 * Assembles the devices model in two passes and hands out its parts. The constructor first settles
 * the services, taking the caller's or a default, then makes Parts, where a member is given only
 * members declared before it; the link functions afterwards fill in the callbacks that lead back
 * up. At run time the inventory's refresh drives selection, reconnects and the panel gates through
 * those callbacks, while a stream's end reaches the reconnector from either the connector or the
 * inventory. The shown device and the registry of live sessions are the state that nearly all of
 * this wiring reads. Destruction stops the wake watch, refreshing and timers before the parts go.
 */
#include "App/Model/Coordinator/DevicesModel.h"

#include "App/Feedback/ErrorLog.h"
#include "App/Model/AppData/AppDataTool.h"
#include "App/Model/BackgroundWork.h"
#include "App/Model/Capture/CaptureModel.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/DesktopServices.h"
#include "App/Model/DeviceState/StateTool.h"
#include "App/Model/DeviceWorkTools.h"
#include "App/Model/Feedback/FeedbackModel.h"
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
#include "App/Model/Sessions/SessionSelection.h"
#include "App/Model/Sessions/SessionTeardown.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/DeviceCommands.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Model/Shown/ShownDeviceParts.h"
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

// The fallback is created only when the given pointer is null, so a supplied service is the very
// object its owner still holds. T has to be default constructible; services that need a clock,
// tools or settings are therefore chosen by hand where they are used.
template <class T>
std::shared_ptr<T> orMake(std::shared_ptr<T> given) {
    return given ? std::move(given) : std::make_shared<T>();
}

// Either toolchain is enough: an xcrun this process may execute, or an Android home that is a
// directory. A machine with only the Android folder answers true on the second test.
bool developerToolsInstalled(const Tools& tools) {
    std::error_code error;
    // The overload with an error code reports a missing or unreadable path as false instead of
    // throwing.
    return ::access(tools.xcrun().c_str(), X_OK) == 0 ||
           std::filesystem::is_directory(tools.androidHome(), error);
}

// Without a desktop: nothing on the pasteboard.
struct NoPasteboard final : Pasteboard {
    std::optional<std::string> text() const override { return std::nullopt; }
    void setPNG(std::string) override { }
};

} // namespace devicesModelDetail

// The parts in the order they are made, each handed only the parts made before it: the stage
// first (the parts above it write it), then the inventory and its panel gates, the sessions from
// their registry up to the take-back, and the tools on the shown device. What a part asks of the
// parts above it reaches it through its links, wired once every part is made.
struct DevicesModel::Parts {
    // Members are initialized in the order they are declared below, whatever the order of this
    // list, so a new part must be declared after everything it is handed. The services are
    // borrowed, not copied, and two values are used up on the way: the backends move into the
    // connector, and the pasteboard is copied for commands before it moves into capture. No later
    // initializer may read either of them. The inventory read gets the iPhone inventory as a plain
    // reference, while the connector gets the shared pointer.
    Parts(DevicesModel& m, DevicesModelServices& services, std::shared_ptr<IPhoneInventory> iPhones,
          DeviceOwnership* sharedOwnership, std::shared_ptr<Pasteboard> pasteboard)
        : background(m.main_), shown({.clock = m.clock_,
                                      .errorLog = *m.errorLog_,
                                      .liveStatus = *m.liveStatus_,
                                      .main = m.main_,
                                      .panes = *m.panes_,
                                      .settings = m.defaults_}),
          inventory({.background = background,
                     .clock = m.clock_,
                     .errorLog = *m.errorLog_,
                     .liveStatus = *m.liveStatus_,
                     .main = m.main_,
                     .panes = *m.panes_,
                     .isSelfTest = m.selfTest_,
                     .settings = m.defaults_},
                    shown,
                    std::make_unique<DeviceInventoryRead>(*m.tools_, *m.phoneLinks_, *iPhones,
                                                          services.emulatorDiscovery)),
          gates({.inventory = inventory, .panes = *m.panes_, .pair = *m.pair_}, shown), sessions(shown),
          windows({.inventory = inventory,
                   .sessions = sessions,
                   .settings = m.defaults_,
                   .inspector = *m.inspector_,
                   .connectionLog = *m.connectionLog_,
                   .main = m.main_},
                  shown),
          teardown({.background = background,
                    .clock = m.clock_,
                    .inventory = inventory,
                    .sessions = sessions,
                    .main = m.main_,
                    .fleet = *m.fleet_,
                    .windows = windows,
                    .connectionLog = *m.connectionLog_,
                    .sessionOwnership = *m.sessionOwnership_},
                   shown,
                   SessionTeardown::Services{
                       .apps = m.apps_,
                       .builds = m.builds_,
                       .network = devicesModelDetail::orMake(services.network),
                       .conditions = m.conditions_,
                       .agents = devicesModelDetail::orMake(services.agents),
                       .sharedOwnership = sharedOwnership,
                   }),
          connector({.background = background,
                     .clock = m.clock_,
                     .main = m.main_,
                     .sessions = sessions,
                     .teardown = teardown,
                     .windows = windows,
                     .connectionLog = *m.connectionLog_,
                     .sessionOwnership = *m.sessionOwnership_},
                    shown,
                    SessionConnect::Services{
                        .backends = std::move(services.backends),
                        .emulators = m.emulators_,
                        .iPhones = iPhones,
                        .sharedOwnership = sharedOwnership,
                    }),
          reconnector({.background = background,
                       .clock = m.clock_,
                       .inventory = inventory,
                       .sessions = sessions,
                       .main = m.main_,
                       .fleet = *m.fleet_,
                       .teardown = teardown,
                       .windows = windows,
                       .connectionLog = *m.connectionLog_,
                       .connector = connector},
                      shown, services.wake),
          selection({.background = background,
                     .inventory = inventory,
                     .main = m.main_,
                     .fleet = *m.fleet_,
                     .settings = m.defaults_,
                     .connectionLog = *m.connectionLog_,
                     .sessions = sessions,
                     .windows = windows,
                     .teardown = teardown,
                     .connector = connector,
                     .reconnector = reconnector},
                    shown),
          takeBack({.inventory = inventory,
                    .sessions = sessions,
                    .main = m.main_,
                    .teardown = teardown,
                    .tools = *m.tools_,
                    .windows = windows,
                    .connector = connector,
                    .selection = selection},
                   shown),
          gate({.background = background, .sessions = sessions, .shown = shown, .teardown = teardown}),
          commands({.background = background,
                    .clock = m.clock_,
                    .gate = gate,
                    .inventory = inventory,
                    .sessions = sessions,
                    .shown = shown,
                    .panes = *m.panes_,
                    .inspector = *m.inspector_,
                    .windows = windows},
                   pasteboard),
          capture({.background = background,
                   .clock = m.clock_,
                   .gate = gate,
                   .inventory = inventory,
                   .sessions = sessions,
                   .shown = shown},
                  CaptureModel::Services{
                      .pasteboard = std::move(pasteboard),
                      .picturesFolder =
                          services.picturesFolder ? *services.picturesFolder : Screenshots::picturesFolder(),
                      .moviesFolder =
                          services.moviesFolder ? *services.moviesFolder : Screenshots::moviesFolder(),
                  }),
          install({.background = background,
                   .gate = gate,
                   .inventory = inventory,
                   .sessions = sessions,
                   .shown = shown,
                   .panes = *m.panes_},
                  m.apps_),
          feedback({.clock = m.clock_,
                    .inventory = inventory,
                    .sessions = sessions,
                    .errorLog = *m.errorLog_,
                    .liveStatus = *m.liveStatus_,
                    .main = m.main_,
                    .panes = *m.panes_},
                   FeedbackModel::Services{
                       .windowMode = services.windowMode ? services.windowMode
                                                         : std::make_shared<WindowModeStore>(m.defaults_),
                       .agentCalls =
                           services.agentCalls ? services.agentCalls : std::make_shared<RecentAgentCalls>(),
                   }) {
        // Linking waits for the constructor body because the callbacks name members that do not
        // exist while the list above is still running. They capture this, so a Parts must stay at
        // one address; the model keeps it on the heap and never replaces it.
        link();
    }

    // What each part asks of the parts above it.
    void link() {
        // The shown device is made before all other models, yet its changes matter to the gates,
        // and its pictures and quitting state come from the sessions, windows and teardown. It
        // asks for these through callbacks instead of holding the parts.
        shown.link(ShownDeviceModel::Links{
            .selectionChanged =
                [this](const std::optional<std::string>& before) { gates.selectionChanged(before); },
            .phaseChanged = [this](const ConnectionPhase& next) { gates.phaseChanged(next); },
            .livePictures =
                [this] {
                    // Built afresh at each call, one entry per live session. With two live
                    // sessions, one of them in its own window, the result has two entries and only
                    // one carries the popped-out flag; with no session it is empty.
                    std::vector<ShownDeviceModel::LivePicture> pictures;
                    for (const auto& [id, session] : sessions.live()) {
                        pictures.push_back({id, session.backend->surface(), windows.isPoppedOut(id)});
                    }
                    return pictures;
                },
            .isTerminating = [this] { return teardown.isTerminating.get(); },
        });
        // When the registry reports a session as ended, the take-back drops what it noted about
        // that device's input, so a later session under the same id does not start with the old
        // takeover.
        sessions.link(
            SessionsModel::Links{.ended = [this](const std::string& id) { takeBack.forgetTakeover(id); }});
        // The windows are made before teardown and selection, so both the question whether
        // everything is being ended and the requests to trim or to select travel upwards here.
        windows.link(DeviceWindowsModel::Links{
            .isEndingAll = [this] { return teardown.isEndingAll(); },
            .trimWarmSessions = [this] { teardown.startTrim(); },
            .select = [this](const DeviceTarget& row) { selection.select(row); },
        });
        // Ending a session touches work owned by parts made later: a recording in capture, an
        // input reset in the take-back, and pending reconnects. Stopping a recording takes the
        // controller along with the id, so capture is told which controller to use instead of
        // having to look it up.
        teardown.link(SessionTeardown::Links{
            .stopRecording =
                [this](std::string id, std::shared_ptr<DeviceController> controller) {
                    return capture.stopRecording(std::move(id), std::move(controller));
                },
            .takeBackTask = [this](const std::string& id) { return takeBack.resetTask(id); },
            .clearReconnects = [this] { reconnector.clear(); },
            .cancelReconnectTimers = [this] { reconnector.cancelTimers(); },
        });
        // The connector only reports what happens to a stream it started. What follows is decided
        // elsewhere: the reconnector handles the end, and the take-back records a change of input
        // holder. The two arguments are swapped on the way to noteInputTakeover, which wants the
        // flag first.
        connector.link(SessionConnect::Links{
            .streamEnded = [this](const std::string& id,
                                  const std::string& reason) { reconnector.streamEnded(id, reason); },
            .inputTakenOver = [this](const std::string& id,
                                     bool takenOver) { takeBack.noteInputTakeover(takenOver, id); },
        });
    }

    // Closes the device's live session (as Disconnect does for the shown one) and waits until its
    // teardown has finished.
    boost::asio::awaitable<void> letGo(std::string id) {
        // The shown device goes through the selection first, so the stage is handled as with a
        // Disconnect by hand. This applies only while it has a live session; a device in another
        // window or in the background skips to the teardown.
        if (shown.selectedID.get() == id && sessions.live().contains(id)) {
            selection.disconnectSelected();
        }
        // The running task is looked up after this wait, so a teardown still under way at that
        // moment is waited for too. An empty task means there is nothing left to wait for. The id
        // is taken by value because it must survive these suspensions.
        co_await teardown.disconnect(id);
        if (MainTask running = teardown.teardownTask(id)) {
            co_await running.finished();
        }
    }

    // The shown device and its session as the live status follows them.
    LiveShown liveShown() const {
        // Returns a fresh snapshot at each call. The fields are filled in stages, so a reader must
        // expect some to be unset: with nothing selected, only the terminating and live flags say
        // anything.
        LiveShown live;
        live.selectedID = shown.selectedID.get();
        live.isTerminating = teardown.isTerminating.get();
        live.live = shown.phase.get().is(ConnectionPhase::Kind::live);
        if (!live.selectedID) {
            return live;
        }
        // The selection may name a device that has no row at present. Kind and device id then keep
        // their defaults, but the session below is still looked up, since it is found by the
        // selected id and not by the row.
        for (const DeviceTarget& row : inventory.targets.get()) {
            if (row.id == *live.selectedID) {
                live.kind = row.kind;
                live.deviceID = row.deviceID;
                break;
            }
        }
        // The session is reported only if it has a backend. The snapshot keeps a bare pointer to
        // that backend without owning it, so it is good only while the session lives. The last
        // field is a run-time type test: true when this backend also implements
        // AndroidLinkReporting, false for any other kind.
        auto found = sessions.live().find(*live.selectedID);
        if (found != sessions.live().end() && found->second.backend) {
            const DeviceBackend& backend = *found->second.backend;
            live.session = LiveShown::Session{&backend, found->second.started, backend.streamStatus(),
                                              backend.linkName(),
                                              dynamic_cast<const AndroidLinkReporting*>(&backend) != nullptr};
        }
        return live;
    }

    // The order of these members is the order of construction, and the reverse is the order of
    // destruction: feedback goes first and the background work last. Moving a line changes which
    // parts exist when another is made, and which are still there when it is destroyed.
    BackgroundWork background;
    ShownDeviceModel shown;
    InventoryModel inventory;
    PanelGates gates;
    SessionsModel sessions;
    DeviceWindowsModel windows;
    SessionTeardown teardown;
    SessionConnect connector;
    Reconnector reconnector;
    SessionSelection selection;
    InputTakeBack takeBack;
    DeviceGate gate;
    DeviceCommands commands;
    CaptureModel capture;
    InstallModel install;
    FeedbackModel feedback;
};

// The steps depend on one another: the tools come before the phone links and emulators made from
// them, every service that Parts dereferences comes before Parts, and the link functions come
// after it because they reach through parts_. An exception on the way leaves no model, and the
// destructor body does not run.
DevicesModel::DevicesModel(MainExecutor& main, Settings& defaults, DevicesModelServices services,
                           Clock& clock)
    : main_(main), defaults_(defaults), clock_(clock) {
    main.checkMainThread();
    using namespace devicesModelDetail;
    // The pane store is the one service without a default. The check comes before anything is
    // made, so a missing store fails with a clear message instead of a null dereference in Parts.
    if (!services.panes) {
        throw std::invalid_argument("the model is made without a pane store");
    }
    panes_ = services.panes;
    // Tools, the error log and both ownerships are held as plain pointers. A caller who supplies
    // one keeps it alive for as long as the model; the defaults are the process-wide instances.
    tools_ = services.tools ? services.tools : &Tools::shared();
    phoneLinks_ =
        services.phoneLinks ? services.phoneLinks : std::make_shared<PhoneLinks>(liveAdbCommands(*tools_));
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
    // An explicit choice in the services wins over the environment. Otherwise only the presence of
    // the variable counts, not its value, so setting it to 0 turns the self-test on as well.
    selfTest_ = services.selfTest ? *services.selfTest : std::getenv("OBRISK_DEVICES_SELFTEST") != nullptr;
    sessionOwnership_ = services.sessionOwnership ? services.sessionOwnership : &DeviceOwnership::shared();
    // Two ownerships can be given separately, one where sessions are claimed and one shared with
    // emulator starts and the fleet. With neither supplied, both pointers lead to the same shared
    // instance.
    DeviceOwnership* sharedOwnership =
        services.sharedOwnership ? services.sharedOwnership : &DeviceOwnership::shared();
    std::shared_ptr<Pasteboard> pasteboard =
        services.pasteboard ? services.pasteboard : std::make_shared<NoPasteboard>();
    // The default check captures the tools pointer and not the model, and runs only when called,
    // so choosing it here costs no file access.
    std::function<bool()> hasDeveloperTools = services.hasDeveloperTools;
    if (!hasDeveloperTools) {
        const Tools* tools = tools_;
        hasDeveloperTools = [tools] { return developerToolsInstalled(*tools); };
    }

    emulators_ = services.emulators ? services.emulators
                                    : std::make_shared<EmulatorStarter>(*tools_, *sharedOwnership);
    // Stays null when the fleet tool already brings a service of its own, so a service is made
    // here only for a tool without one.
    std::shared_ptr<FleetService> fleetService;
    if (!fleet_->services().service) {
        // The fleet's commands go to the same tools (or stand-ins) the model reads devices with.
        FleetService::Setup fleetSetup = FleetService::processSetup();
        fleetSetup.tools = tools_->paths();
        fleetService = std::make_shared<FleetService>(std::move(fleetSetup));
    }
    // The fleet gets the same starter and ownership that the connector receives below, so a claim
    // or a start made through one is visible to the other.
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
            // The lambda is a coroutine without captures. Its arguments and this local object live
            // in the coroutine's frame, which keeps them valid until the change has finished.
            EmulatorSnapshots snapshots = EmulatorSnapshots::standard();
            co_await snapshots.change(std::move(avd), std::move(serial), action, std::move(name));
        },
    });
    // In a self-test the check is skipped altogether and the answer is false, whatever is
    // installed on the machine.
    bool developerTools = !selfTest_ && hasDeveloperTools();
    // Made just before the parts, because the panel gates are handed a reference to it.
    pair_ = std::make_unique<PairTool>(defaults_, developerTools);
    parts_ = std::make_unique<Parts>(*this, services, std::move(iPhones), sharedOwnership, pasteboard);
    // This sets the inventory's callbacks only. The links of the fleet, the lease checks and the
    // wake watch wait until the inventory reports that refreshing starts.
    linkInventory();
    attachLiveStatus();
    inspector_->attach(shownParts(), parts_->windows);

    // A stored choice wins, even a stored false in a self-test. With nothing stored, a self-test
    // turns developer mode on although developerTools is false there, and an ordinary run follows
    // the installed tools: found gives on, not found gives off.
    std::optional<bool> storedMode = defaults_.boolean(InventoryModel::developerModeKey);
    bool mode = storedMode ? *storedMode : (selfTest_ || developerTools);
    panes_->setDeveloperMode(mode);
    // The pane store is shared and may outlive the model. A weak pointer keeps its callback from
    // holding the inspector alive, and the callback does nothing once the inspector is gone.
    std::weak_ptr<InspectorHooks> inspector = inspector_;
    panes_->onInspectorDeactivated([inspector] {
        if (auto tool = inspector.lock()) {
            tool->stopInspecting();
        }
    });
}

// This and the accessors below return a reference into parts_, valid as long as the model. Each
// passes through onMain, so a debug build checks the calling thread at the point where the part is
// fetched; later use of a kept reference is not checked by it.
InventoryModel& DevicesModel::inventory() const noexcept {
    return onMain(parts_->inventory);
}

PanelGates& DevicesModel::gates() const noexcept {
    return onMain(parts_->gates);
}

ShownDeviceModel& DevicesModel::shown() const noexcept {
    return onMain(parts_->shown);
}

DeviceWindowsModel& DevicesModel::windows() const noexcept {
    return onMain(parts_->windows);
}

SessionsModel& DevicesModel::sessions() const noexcept {
    return onMain(parts_->sessions);
}

SessionConnect& DevicesModel::connector() const noexcept {
    return onMain(parts_->connector);
}

SessionSelection& DevicesModel::selection() const noexcept {
    return onMain(parts_->selection);
}

SessionTeardown& DevicesModel::teardown() const noexcept {
    return onMain(parts_->teardown);
}

Reconnector& DevicesModel::reconnector() const noexcept {
    return onMain(parts_->reconnector);
}

InputTakeBack& DevicesModel::takeBack() const noexcept {
    return onMain(parts_->takeBack);
}

DeviceGate& DevicesModel::gate() const noexcept {
    return onMain(parts_->gate);
}

DeviceCommands& DevicesModel::commands() const noexcept {
    return onMain(parts_->commands);
}

CaptureModel& DevicesModel::capture() const noexcept {
    return onMain(parts_->capture);
}

InstallModel& DevicesModel::install() const noexcept {
    return onMain(parts_->install);
}

FeedbackModel& DevicesModel::feedback() const noexcept {
    return onMain(parts_->feedback);
}

BackgroundWork& DevicesModel::background() const noexcept {
    return onMain(parts_->background);
}

// Goes through the checked accessors, so it needs the main thread and finished parts. The
// constructor can call it for the inspector only after parts_ is set.
ShownDeviceParts DevicesModel::shownParts() const noexcept {
    return {.main = main_, .shown = shown(), .gate = gate()};
}

void DevicesModel::linkInventory() {
    parts_->inventory.link(InventoryModel::Links{
        .refreshingStarts =
            [this] {
                // The pointer stays right while the model lives, since Parts never moves.
                SessionsModel* sessions = &parts_->sessions;
                // The answer is worked out from the sessions live at the moment of the question:
                // true as soon as one of them runs on the given platform, false with no live
                // session. Apps and builds share the same rule.
                HoldsLease holdsLease = [sessions](const ManagedPlatform& platform) {
                    const auto& live = sessions->live();
                    return std::any_of(live.begin(), live.end(),
                                       [&](const auto& entry) { return entry.second.platform == platform; });
                };
                apps_->holdsLease = holdsLease;
                builds_->holdsLease = holdsLease;
                // The apps list of the device a build just installed on shows the new app.
                builds_->installed = [this](const ManagedPlatform& platform) {
                    // Only the list now loaded is read again. If the apps of device A are loaded
                    // and a build installs on device B, nothing is started, because the list for A
                    // has not changed.
                    if (apps_->loadedPlatform == platform) {
                        // The job holds its own share of the apps tool and a copy of the platform,
                        // so neither depends on the callback's arguments, which are gone by the
                        // time it runs.
                        std::shared_ptr<AppsTool> apps = apps_;
                        background().start([apps, platform](std::stop_token) { return apps->load(platform); },
                                           "list apps after a build");
                    }
                };
                linkFleet();
                // Paired with stopWatchingWake in the destructor.
                parts_->reconnector.watchForWake();
            },
        .rowsSet = [this] { parts_->gates.sync(); },
        .driveReconnects = [this] { parts_->reconnector.driveReconnects(); },
        .liveIDs = [this] { return parts_->sessions.liveIDs.get(); },
        .isReconnecting =
            [this](const std::string& id) {
                // A device without a live session counts as not reconnecting.
                auto session = parts_->sessions.live().find(id);
                return session != parts_->sessions.live().end() && session->second.backend->isReconnecting();
            },
        .select = [this](const DeviceTarget& row) { parts_->selection.select(row); },
        .streamEnded = [this](const std::string& id,
                              const std::string& reason) { parts_->reconnector.streamEnded(id, reason); },
        .clearAwaitingReturn = [this] { parts_->sessions.clearAwaitingReturn(); },
        .virtualDevicesHidden =
            [this] {
                // Both belong to virtual devices, so an open create form and a pending erase
                // question are withdrawn when those devices are hidden.
                fleet_->showsCreate.set(false);
                fleet_->confirmingErase.set(std::nullopt);
            },
        .closeDeviceWindows =
            [this](std::function<bool(std::optional<DeviceKind>)> closes) {
                parts_->windows.closeDeviceWindows(closes);
            },
        .personalNames =
            [](const std::vector<DeviceTarget>& rows) { return FeedbackModel::personalNames(rows); },
    });
}

void DevicesModel::linkFleet() {
    // The callbacks capture the Parts and not the model, and read rows, tasks and sessions at the
    // time of each call, so the fleet sees the present state and not that of the moment of
    // linking. A device counts as connecting as long as the registry holds a start task for it.
    Parts* parts = parts_.get();
    fleet_->link(FleetTool::Links{
        .refresh = [parts] { return parts->inventory.refresh(); },
        .rows = [parts] { return parts->inventory.targets.get(); },
        .isConnecting =
            [parts](const std::string& id) { return static_cast<bool>(parts->sessions.connectingTask(id)); },
        .select = [parts](const DeviceTarget& row) { parts->selection.select(row); },
        .setNotice = [parts](std::string text) { parts->shown.setNotice(std::move(text)); },
        .letGo = [parts](std::string id) { return parts->letGo(std::move(id)); },
        .describe = [parts](const std::exception_ptr& failure) { return parts->connector.describe(failure); },
    });
}

#ifndef NDEBUG
// Compiled under the same condition as its declaration in the class, where release builds get an
// empty inline body instead. Both conditions have to change together.
void DevicesModel::onMain() const noexcept {
    main_.checkMainThread();
}
#endif

// The body runs while all members still exist. It silences what could start new work on its own:
// the wake watch, the refresh loop, the lease notice timer and the reconnect timers. Afterwards
// parts_, declared last in the class, is destroyed first, while the services its members were
// handed are still held by the model.
DevicesModel::~DevicesModel() {
    // The build tool may outlive the model; a run that installs later tells nobody.
    builds_->installed = nullptr;
    parts_->reconnector.stopWatchingWake();
    parts_->inventory.stopRefreshing();
    parts_->shown.cancelLeaseNoticeTimer();
    parts_->reconnector.cancelTimers();
}

// One busy source is enough. Work passed to background() counts too, such as the apps list read
// again after a build, so the model is idle only when that has ended as well.
bool DevicesModel::isBusy() const {
    return parts_->inventory.isReading() || parts_->sessions.isConnecting() || parts_->teardown.isBusy() ||
           parts_->reconnector.isBusy() || parts_->background.isRunning() || parts_->takeBack.isBusy();
}

// The live status pulls what it needs: it calls these functions whenever it wants a reading, and
// nothing is pushed from here. The bridge runs adb through the model's tools and takes its
// arguments by value, so they last through the wait. The adb path is asked for anew on each run.
void DevicesModel::attachLiveStatus() {
    const Tools* tools = tools_;
    Parts* parts = parts_.get();
    liveStatus_->attach(LiveStatus::Source{
        .shown = [parts] { return parts->liveShown(); },
        .bridge = [tools](std::vector<std::string> arguments,
                          Clock::Duration timeout) -> boost::asio::awaitable<std::string> {
            co_return co_await tools->run(tools->adb(), std::move(arguments), timeout);
        },
        .log = errorLog_,
    });
}

} // namespace obrisk
