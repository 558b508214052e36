#pragma once

// The app's model: a thin coordinator that owns its parts and the services they share, and wires
// the parts together. Each part is a model of one concern; callers reach the part they need:
//
//   DevicesModel model(main, settings, services, clock);
//   model.inventory().startRefreshing();     // reads the inventory now and every 4 s after each read
//   auto s = model.inventory().targets.observe([](const std::vector<DeviceTarget>& rows) { ... });
//   model.selection().select(row);           // shows the device's session, or connects it
//   co_await model.teardown().disconnectAll(); // the last step of quitting
//
// The parts stand on each other in this order, each handed at construction only parts made before
// it; what a part asks of the parts above it is wired once every part is made.
//
//   shown()       the device on the stage: selection, phase, picture, notice, view options
//   inventory()   the device rows, developer mode, hidden devices and the refresh loop
//   gates()       the pane store's flags, the device the Tune panel tunes, the iOS + Android pair
//   sessions()    live sessions: backends, starts under way, connect failures, warm sessions
//   windows()     where a session shows: on the stage, or in a window of its own
//   teardown()    ending sessions: disconnect, warm-session trims, Disconnect All, quitting
//   connector()   starting a session: reservation, cold start, backend
//   reconnector() a stream's end, and bringing back a shown device whose stream ended
//   selection()   the person's choice of a device, and Disconnect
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
class SessionSelection;
class SessionTeardown;
class SessionsModel;
class Settings;
class ShownDeviceModel;
class StateTool;
struct ShownDeviceParts;
class AppDataTool;
struct DevicesModelTestAccess;

class DevicesModel {
public:
    DevicesModel(MainExecutor& main, Settings& defaults, DevicesModelServices services = {},
                 Clock& clock = Clock::live());
    ~DevicesModel();
    DevicesModel(const DevicesModel&) = delete;
    DevicesModel& operator=(const DevicesModel&) = delete;

    // --- The parts ------------------------------------------------------------------------------
    ShownDeviceModel& shown() const noexcept;
    InventoryModel& inventory() const noexcept;
    PanelGates& gates() const noexcept;
    SessionsModel& sessions() const noexcept;
    DeviceWindowsModel& windows() const noexcept;
    SessionTeardown& teardown() const noexcept;
    SessionConnect& connector() const noexcept;
    Reconnector& reconnector() const noexcept;
    SessionSelection& selection() const noexcept;
    InputTakeBack& takeBack() const noexcept;
    DeviceGate& gate() const noexcept;
    DeviceCommands& commands() const noexcept;
    CaptureModel& capture() const noexcept;
    InstallModel& install() const noexcept;
    FeedbackModel& feedback() const noexcept;
    // Work started without waiting for it (disconnects, trims, quiet releases, commands).
    BackgroundWork& background() const noexcept;
    // What a panel about the shown device works with.
    ShownDeviceParts shownParts() const noexcept;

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
    ModelPanes& panes() const noexcept { return onMain(*panes_); }
    FleetTool& fleet() const noexcept { return onMain(*fleet_); }
    PairTool& pair() const noexcept { return onMain(*pair_); }
    AppsTool& apps() const noexcept { return onMain(*apps_); }
    // Test conditions set on devices, put back at teardown.
    ConditionsTool& conditions() const noexcept { return onMain(*conditions_); }
    // Appearance, location, clipboard and permissions of the shown device.
    StateTool& deviceState() const noexcept { return onMain(*deviceState_); }
    AppDataTool& appData() const noexcept { return onMain(*appData_); }
    BuildTool& builds() const noexcept { return onMain(*builds_); }
    InspectorHooks& inspector() const noexcept { return onMain(*inspector_); }
    LiveStatus& liveStatus() const noexcept { return *liveStatus_; }
    ErrorLog& errorLog() const noexcept { return *errorLog_; }
    ConnectionLog& connectionLog() const noexcept { return *connectionLog_; }
    bool isSelfTest() const noexcept { return selfTest_; }

private:
    friend struct DevicesModelTestAccess;

    // The parts hold the app's model state: in a debug build, reaching one from another thread
    // stops the app there (the parts themselves say "main thread only").
#ifdef NDEBUG
    void onMain() const noexcept { }
#else
    void onMain() const noexcept;
#endif
    template <class T>
    T& onMain(T& object) const noexcept {
        onMain();
        return object;
    }
    // Wires the inventory to the sessions, the fleet and problem reports above it.
    void linkInventory();
    // Hands the fleet tool the parts it works across (once refreshing starts).
    void linkFleet();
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

    // The parts, made in order, each handed the ones below it.
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace obrisk
