#pragma once

// Everything the shell reads of the app's central model and its tool models, and every command it
// gives them: the windows, views and menus reach the model only through this. The app implements
// it over its central model; tests implement it with plain fields.
//
//   auto s = model.observe([&] { view.refresh(); });   // after any change the views read
//   if (model.phase().is(shell::ConnectionPhase::Kind::live)) { ... }
//   model.press(shell::HardwareButton::home);
//
// Main thread only: every read and every command is made on the main executor, and observers run
// there. Light header.

#include "App/Shell/ViewModel/ShellTypes.h"
#include "App/Stage/PaneStandIn.h"
#include "Runtime/Observable.h"

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace obrisk {

class Clock;

class CaptureTool;
class LiveStatus;

namespace shell {

// An agent that drives a device.
struct AgentActivity {
    std::string device; // device id
    std::optional<std::string> leaseID;
    std::string client; // the agent's name
    std::string action; // what it does now, for its pill
    bool operator==(const AgentActivity&) const = default;
};

// The newest tool call an agent made on a device.
struct AgentCall {
    std::string tool;
    std::optional<double> duration; // seconds; none while the call runs
    bool operator==(const AgentCall&) const = default;
};

// An agent's lease on a device that no activity reports.
enum class LeaseState : std::uint8_t { driving, releasing, retained };

// A consent prompt waiting for the person.
struct GrantRequest {
    std::string id;
    std::string device; // device id
    std::string client; // agent name
    bool operator==(const GrantRequest&) const = default;
};

// The iOS + Android pair.
struct PairState {
    enum class Phase : std::uint8_t { idle, starting, running, stopping };
    Phase phase = Phase::idle;
    std::optional<std::string> iOSID; // the running pair's members
    std::optional<std::string> androidID;
    bool canStop = false;
    bool hasDeveloperTools = false; // a simulator tool or an Android SDK is installed
    std::string startLabel = "Start iOS + Android";
    std::string progress; // the pair line's text
    std::optional<std::string> error; // the last start's or stop's failure, on one line
    bool operator==(const PairState&) const = default;
};

// A button of the switch that chooses which pair member the stage shows.
struct PairFollow {
    std::string id;
    std::string title; // "Follow <member>"
    std::string symbol;
    bool active = false; // the member on the stage
    bool operator==(const PairFollow&) const = default;
};

} // namespace shell

class ShellModel {
public:
    virtual ~ShellModel() = default;

    // Called (on the main executor) after any change of what the shell reads.
    [[nodiscard]] virtual Subscription observe(std::function<void()> changed) = 0;

    // --- Inventory and selection ------------------------------------------------------------------
    virtual std::vector<shell::DeviceTarget> targets() const = 0;
    // The rows offered in the device list and the Go menu.
    virtual std::vector<shell::DeviceTarget> workspaceTargets() const = 0;
    // The offered rows by kind, in kind order, without empty kinds.
    virtual std::vector<shell::DeviceTarget> switchOrder() const = 0;
    virtual std::optional<std::string> selectedID() const = 0;
    virtual void setSelectedID(std::optional<std::string> id) = 0;
    virtual void select(const shell::DeviceTarget& target) = 0;
    virtual std::string deviceName(const std::string& id) const = 0;
    virtual bool hasHiddenDevices() const = 0;
    virtual void showHiddenDevices() = 0;

    // --- The shown device -------------------------------------------------------------------------
    virtual shell::ConnectionPhase phase() const = 0;
    virtual void setPhase(shell::ConnectionPhase phase) = 0;
    virtual std::set<std::string> liveIDs() const = 0;
    virtual bool isChoosingDevice() const = 0;
    virtual std::optional<std::string> notice() const = 0;
    virtual std::optional<std::string> androidIssue() const = 0;
    // Clears the notice 5 s after it was set, unless it mentions a lease or changed meanwhile.
    virtual void clearNoticeSoon() = 0;
    virtual bool crashNoticePending() const = 0;
    virtual void dismissCrashNotice() = 0;
    virtual std::optional<std::string> installingFile() const = 0;
    virtual std::optional<shell::StaleClaim> staleClaim() const = 0;
    virtual void setStaleClaim(std::optional<shell::StaleClaim> claim) = 0;
    // Deletes the stopped owner's reservation; the error's text when that fails.
    virtual std::optional<std::string> releaseStaleClaim(const shell::StaleClaim& claim) = 0;
    virtual bool simulatorInputTakenOver() const = 0;
    virtual std::set<std::string> inputTakeovers() const = 0;
    virtual void takeBackSimulatorInput(std::optional<std::string> id) = 0;
    virtual void recheckSimulatorInput(std::optional<std::string> id) = 0;
    // The device's reconnect while the model is trying (none when parked or not reconnecting).
    virtual std::optional<shell::SessionReconnect>
    reconnectStatus(const std::optional<std::string>& id) const = 0;
    virtual void stopReconnectingByPerson(const std::string& id) = 0;
    // None when the shown device offers the feature, else why not.
    virtual std::optional<std::string> unsupportedReason(shell::ControlFeature feature) const = 0;
    // The link the device's live stream travels over, as its backend names it.
    virtual std::optional<std::string> liveLinkName(const std::string& id) const = 0;
    // When the device's live session began; none without one.
    virtual std::optional<std::chrono::system_clock::time_point> liveSince(const std::string& id) const = 0;
    // The clock those wall times come from, which the views' running timers read too.
    virtual Clock& clock() const = 0;
    // The device's live session is getting its picture back after a drop.
    virtual bool liveIsReconnecting(const std::string& id) const = 0;
    // A plain-text diagnosis of the shown device, for the person to paste where help is asked.
    virtual std::string liveDiagnostics() = 0;
    // Swaps the live panel for the device information dialog.
    virtual void showDeviceInfo() = 0;
    // The shown device's live status (readings, vitals, tiles); none where nothing is measured.
    virtual LiveStatus* liveStatusModel() { return nullptr; }
    // The live panel is open (true) or closed: its host sampling and vitals readings follow the
    // shown device while it is open.
    virtual void followLiveReadings(bool /*open*/) { }
    virtual void focus(const std::string& id) = 0;

    // --- Stage and picture ------------------------------------------------------------------------
    virtual double phoneLongEdge() const = 0;
    virtual std::optional<ShellSize> pictureSize() const = 0;
    // The size of the picture the shown device's surface presents right now (none without a surface
    // or before its first frame); the follower reads it and stores it as pictureSize.
    virtual std::optional<ShellSize> currentPicture() const = 0;
    // Recordings and the count of screenshots of the shown device (the shutter flash follows it).
    virtual CaptureTool& capture() = 0;
    virtual void setPictureSize(ShellSize size) = 0;
    virtual std::uint64_t surfaceGeneration() const = 0;
    virtual bool isStageVisible() const = 0;
    virtual void setIsStageVisible(bool visible) = 0;
    virtual bool showsDevices() const = 0;
    virtual void setShowsDevices(bool shown) = 0;
    virtual void moveSearchFocus() = 0;
    virtual bool showsDeviceFrame() const = 0;
    virtual void setShowsDeviceFrame(bool shown) = 0;
    virtual bool showsTouches() const = 0;
    virtual void setShowsTouches(bool shown) = 0;
    virtual bool showsURLEntry() const = 0;
    virtual void setShowsURLEntry(bool shown) = 0;
    virtual void openURL(const std::string& typed) = 0;
    virtual bool install(const std::vector<std::string>& droppedFiles) = 0;
    virtual void zoom(double factor) = 0;
    virtual void actualSize() = 0;
    virtual void fitToScreen() = 0;
    // Asks a live simulator (the shown device, or the one with this id) for its orientation, at most
    // once a second, and turns its screen view to the orientation last read.
    virtual void refreshOrientation(const std::optional<std::string>& id = std::nullopt) = 0;

    // --- Device windows ---------------------------------------------------------------------------
    virtual shell::PoppedOut poppedOut() const = 0;
    virtual bool selectedIsPoppedOut() const = 0;
    virtual std::optional<std::string> poppedOutKeyID() const = 0;
    virtual bool canOpenSelectedInWindow() const = 0;
    virtual void openDeviceWindow(const std::string& id) = 0;
    virtual void bringBack(const std::string& id) = 0;
    virtual void releaseDeviceWindow(const std::string& id) = 0;
    virtual void returnToMainWindow(const std::string& id) = 0;
    virtual void deviceWindowBecameKey(const std::string& id) = 0;
    virtual void deviceWindowResignedKey(const std::string& id) = 0;

    // --- Device commands --------------------------------------------------------------------------
    virtual bool canPress(shell::HardwareButton button) const = 0;
    virtual void press(shell::HardwareButton button, std::optional<std::string> id = std::nullopt) = 0;
    virtual bool canPerformSystemGesture(const std::string& name) const = 0;
    virtual void performSystemGesture(const std::string& name) = 0;
    virtual bool canRotate() const = 0;
    virtual void rotate(bool clockwise) = 0;
    virtual void setPortrait() = 0;
    virtual bool canShake() const = 0;
    virtual void shake() = 0;
    virtual bool canReconnect() const = 0;
    virtual void reconnectCurrent() = 0;
    virtual void saveScreenshot(const std::string& id) = 0;
    virtual void copyScreenshot() = 0;
    virtual bool isRecording(const std::optional<std::string>& id) const = 0;
    virtual std::optional<std::chrono::system_clock::time_point>
    recordingStarted(const std::optional<std::string>& id) const = 0;
    virtual void toggleRecording() = 0;
    virtual void pasteAsTyping() = 0;
    virtual bool hasManagedPlatform() const = 0;
    virtual void chooseAppToInstall() = 0;
    virtual void disconnectSelected() = 0;
    virtual void disconnectAllForUser() = 0;
    virtual void openFeedback() = 0;

    // --- Developer mode, panes and tools ----------------------------------------------------------
    virtual shell::PaneStore& panes() = 0;
    virtual void setDeveloperMode(bool on) = 0;
    virtual bool isInspecting() const = 0;
    virtual void toggleInspect() = 0;
    virtual void reloadInspector() = 0;
    virtual bool liveStatusShown() const = 0;
    virtual void setLiveStatusShown(bool shown) = 0;
    virtual bool streamIsSlow() const = 0;
    virtual bool isStudioRecording() const = 0;
    virtual void toggleStudioRecording() = 0;
    virtual bool fleetCanManage(const shell::DeviceTarget& target) const = 0;
    virtual void bootOrShutDown(const shell::DeviceTarget& target) = 0;
    virtual void confirmErase(const std::string& id) = 0;
    virtual void showNewDeviceForm() = 0;

    // --- Agents -----------------------------------------------------------------------------------
    virtual std::optional<shell::AgentActivity>
    agentActivity(const std::optional<shell::DeviceTarget>& target) const = 0;
    virtual std::optional<shell::LeaseState> leaseState(const shell::DeviceTarget& target) const = 0;
    virtual std::optional<shell::AgentCall>
    lastAgentCall(const shell::DeviceTarget& target, const std::optional<std::string>& leaseID) const = 0;
    virtual void stopAgent(const shell::AgentActivity& activity) = 0;
    virtual std::vector<shell::GrantRequest> grantRequests() const = 0;
    virtual void answer(const shell::GrantRequest& request, bool allowed) = 0;
    // Whether an activity source is attached, and its all-virtual-devices flag.
    virtual bool hasAgentSource() const = 0;
    virtual bool agentsMayUseAllVirtualDevices() const = 0;
    virtual void toggleAgentsMayUseAllVirtualDevices() = 0;

    // --- iOS + Android pair -----------------------------------------------------------------------
    virtual shell::PairState pair() const = 0;
    virtual void startPair() = 0;
    virtual void stopPair() = 0;
    virtual bool canSwitchPairDevice() const = 0;
    virtual void switchPairDevice() = 0;
    // While the pair runs and a member is on the stage: one button per member, iOS first.
    virtual std::vector<shell::PairFollow> pairFollowButtons() const { return {}; }
    virtual void followPairDevice(const std::string&) { }

    // --- Convenience ------------------------------------------------------------------------------
    // The first target whose id is the selected id.
    std::optional<shell::DeviceTarget> selectedTarget() const;
    std::optional<shell::DeviceTarget> target(const std::string& id) const;
    bool isLive() const { return phase().is(shell::ConnectionPhase::Kind::live); }
    bool developerMode() { return panes().showsDeveloperTools.get(); }
};

} // namespace obrisk
