#pragma once

// The app's model: a thin coordinator that owns its parts and the services they share, and wires
// the parts together. Each part is a model of one concern; callers reach the part they need:
//
//   DevicesModel model(main, settings, services, clock);
//   model.inventory().startRefreshing();     // reads the inventory now and every 4 s after each read
//   auto s = model.inventory().targets.observe([](const std::vector<DeviceTarget>& rows) { ... });
//   model.sessions().select(row);            // shows the device's session, or connects it
//   co_await model.teardown().disconnectAll(); // the last step of quitting
//
//   inventory()   the device rows, developer mode, hidden devices and the refresh loop
//   gates()       the pane store's flags, the device the Tune panel tunes, the iOS + Android pair
//   shown()       the device on the stage: selection, phase, picture, notice, view options
//   windows()     devices popped out into windows of their own
//   sessions()    live sessions: select, show, stream ends, warm sessions
//   connector()   starting a session: reservation, cold start, backend
//   teardown()    ending sessions: disconnect, Disconnect All, quitting
//   reconnector() bringing back a shown device whose stream ended
//   takeBack()    a simulator whose input another program holds
//   gate()        the one way to the shown device's controller
//   commands()    buttons, orientation, gestures, shake and typing on the device in front
//   capture()     screenshots and recordings
//   install()     addresses to open and apps to install
//   feedback()    the crash notice and what problem reports say of this instant
//
// Everything lives on the main executor: every operation is called there, and every task a part
// starts runs there. Observed fields announce a change only when the value differs; the setters
// run each field's follow-up work after every assignment, equal or not.
// Light header: the parts are declared, not defined; include the part's own header to use it.

#include "App/Model/DevicesModelServices.h"
#include "Runtime/Clock.h"

#include <functional>
#include <memory>

namespace obrisk {

class BackgroundWork;
class CaptureModel;
class DeviceGate;
class DeviceCommands;
class DeviceWindowsModel;
class FeedbackModel;
class InputTakeBack;
class InstallModel;
class InventoryModel;
class MainExecutor;
class PairTool;
class PanelGates;
class Reconnector;
class SessionConnect;
class SessionTeardown;
class SessionsModel;
class Settings;
class ShownDeviceModel;
class StateTool;
class AppDataTool;

class DevicesModel {
public:
    DevicesModel(MainExecutor& main, Settings& defaults, DevicesModelServices services = {},
                 Clock& clock = Clock::live());
    ~DevicesModel();
    DevicesModel(const DevicesModel&) = delete;
    DevicesModel& operator=(const DevicesModel&) = delete;

    // --- The parts ------------------------------------------------------------------------------
    InventoryModel& inventory() const noexcept {
        onMain();
        return *inventory_;
    }
    PanelGates& gates() const noexcept {
        onMain();
        return *gates_;
    }
    ShownDeviceModel& shown() const noexcept {
        onMain();
        return *shown_;
    }
    DeviceWindowsModel& windows() const noexcept {
        onMain();
        return *windows_;
    }
    SessionsModel& sessions() const noexcept {
        onMain();
        return *sessions_;
    }
    SessionConnect& connector() const noexcept {
        onMain();
        return *connector_;
    }
    SessionTeardown& teardown() const noexcept {
        onMain();
        return *teardown_;
    }
    Reconnector& reconnector() const noexcept {
        onMain();
        return *reconnector_;
    }
    InputTakeBack& takeBack() const noexcept {
        onMain();
        return *takeBack_;
    }
    DeviceGate& gate() const noexcept {
        onMain();
        return *gate_;
    }
    DeviceCommands& commands() const noexcept {
        onMain();
        return *commands_;
    }
    CaptureModel& capture() const noexcept {
        onMain();
        return *capture_;
    }
    InstallModel& install() const noexcept {
        onMain();
        return *install_;
    }
    FeedbackModel& feedback() const noexcept {
        onMain();
        return *feedback_;
    }
    // Work started without waiting for it (disconnects, trims, quiet releases, commands).
    BackgroundWork& background() const noexcept {
        onMain();
        return *background_;
    }

    // True while an inventory refresh, a connect, a teardown, a reconnect try or other work the
    // model started runs.
    bool isBusy() const;

    // --- Services the parts share ---------------------------------------------------------------
    MainExecutor& main() const noexcept { return main_; }
    Settings& settings() const noexcept { return defaults_; }
    Clock& clock() const noexcept { return clock_; }
    const Tools& tools() const noexcept { return *tools_; }
    // The one starter of emulators, shared with the agents' boots.
    const std::shared_ptr<EmulatorStarter>& emulators() const noexcept { return emulators_; }
    // The app's one set of Android phone links (wireless pairing goes through it too).
    const std::shared_ptr<PhoneLinks>& phoneLinks() const noexcept { return phoneLinks_; }
    // Where live devices are claimed.
    DeviceOwnership& sessionOwnership() const noexcept { return *sessionOwnership_; }
    ModelPanes& panes() const noexcept {
        onMain();
        return *panes_;
    }
    FleetTool& fleet() const noexcept {
        onMain();
        return *fleet_;
    }
    PairTool& pair() const noexcept {
        onMain();
        return *pair_;
    }
    AppsTool& apps() const noexcept {
        onMain();
        return *apps_;
    }
    // Test conditions set on devices, put back at teardown.
    ConditionsTool& conditions() const noexcept {
        onMain();
        return *conditions_;
    }
    // Appearance, location, clipboard and permissions of the shown device.
    StateTool& deviceState() const noexcept {
        onMain();
        return *deviceState_;
    }
    AppDataTool& appData() const noexcept {
        onMain();
        return *appData_;
    }
    BuildTool& builds() const noexcept {
        onMain();
        return *builds_;
    }
    InspectorHooks& inspector() const noexcept {
        onMain();
        return *inspector_;
    }
    LiveStatus& liveStatus() const noexcept { return *liveStatus_; }
    ErrorLog& errorLog() const noexcept { return *errorLog_; }
    ConnectionLog& connectionLog() const noexcept { return *connectionLog_; }
    bool isSelfTest() const noexcept { return selfTest_; }

private:
    // The parts hold the app's model state: in a debug build, reaching one from another thread
    // stops the app there (the parts themselves say "main thread only").
#ifdef NDEBUG
    void onMain() const noexcept { }
#else
    void onMain() const noexcept;
#endif
    // Wires the inventory to the sessions and problem reports above it.
    void linkInventory();
    // Hands the live status what it reads of the model.
    void attachLiveStatus();

    MainExecutor& main_;
    Settings& defaults_;
    Clock& clock_;
    const Tools* tools_;
    std::shared_ptr<PhoneLinks> phoneLinks_;
    std::shared_ptr<EmulatorStarter> emulators_;
    DeviceOwnership* sessionOwnership_;
    std::shared_ptr<ModelPanes> panes_;
    std::shared_ptr<FleetTool> fleet_;
    std::unique_ptr<PairTool> pair_;
    std::shared_ptr<AppsTool> apps_;
    std::shared_ptr<ConditionsTool> conditions_;
    std::unique_ptr<StateTool> deviceState_;
    std::unique_ptr<AppDataTool> appData_;
    std::shared_ptr<BuildTool> builds_;
    std::shared_ptr<InspectorHooks> inspector_;
    std::shared_ptr<LiveStatus> liveStatus_;
    ErrorLog* errorLog_;
    std::shared_ptr<ConnectionLog> connectionLog_;
    bool selfTest_;

    std::unique_ptr<BackgroundWork> background_;
    std::unique_ptr<InventoryModel> inventory_;
    std::unique_ptr<PanelGates> gates_;
    std::unique_ptr<ShownDeviceModel> shown_;
    std::unique_ptr<DeviceWindowsModel> windows_;
    std::unique_ptr<SessionsModel> sessions_;
    std::unique_ptr<SessionConnect> connector_;
    std::unique_ptr<SessionTeardown> teardown_;
    std::unique_ptr<Reconnector> reconnector_;
    std::unique_ptr<InputTakeBack> takeBack_;
    std::unique_ptr<DeviceGate> gate_;
    std::unique_ptr<DeviceCommands> commands_;
    std::unique_ptr<CaptureModel> capture_;
    std::unique_ptr<InstallModel> install_;
    std::unique_ptr<FeedbackModel> feedback_;
};

} // namespace obrisk
