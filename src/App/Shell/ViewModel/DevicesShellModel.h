#pragma once

// The shell's model over the app's central model: every view, window and menu of the shell reads
// the central model's state and gives it commands through this. The central model's observed fields
// are told on to the shell's observers; commands that run as tasks start on the model's main
// executor and are cancelled when this goes.
//
//   DevicesShellModel shell(devices, &settings);
//   auto s = shell.observe([&] { view.refresh(); });
//   shell.select(*shell.target("sim:…"));          // the central model connects it
//
// Studio clips are recorded by the app's one Studio model, which follows this central model. What
// the central model does not hold yet (the agents' presence) comes from hooks the app sets, the iOS
// and Android pair from its operations, or reads as absent. Main thread only.

#include "App/Shell/ViewModel/ShellModel.h"
#include "App/Status/LiveReadings.h"
#include "Runtime/MainTask.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class DevicesModel;
class PairControl;
class Settings;

class DevicesShellModel final : public ShellModel {
public:
    // What agents do on the devices, from the app's control plane; each hook may be left empty.
    struct Agents {
        std::function<std::optional<shell::AgentActivity>(const shell::DeviceTarget&)> activity;
        std::function<std::optional<shell::LeaseState>(const shell::DeviceTarget&)> leaseState;
        std::function<std::optional<shell::AgentCall>(const shell::DeviceTarget&,
                                                      const std::optional<std::string>& leaseID)>
            lastCall;
        std::function<void(const shell::AgentActivity&)> stop;
        // Called with a function to run after any change of the facts above.
        std::function<Subscription(std::function<void()>)> observe;
        std::function<bool()> mayUseAllVirtualDevices;
        std::function<void()> toggleMayUseAllVirtualDevices;
    };

    // `settings` keeps the panes' widths (none: not kept).
    explicit DevicesShellModel(DevicesModel& model, Settings* settings = nullptr);
    ~DevicesShellModel() override;
    DevicesShellModel(const DevicesShellModel&) = delete;
    DevicesShellModel& operator=(const DevicesShellModel&) = delete;

    void setAgents(Agents agents);
    DevicesModel& devices() const noexcept { return model_; }

    Subscription observe(std::function<void()> changed) override;

    std::vector<shell::DeviceTarget> targets() const override;
    std::vector<shell::DeviceTarget> workspaceTargets() const override;
    std::vector<shell::DeviceTarget> switchOrder() const override;
    std::optional<std::string> selectedID() const override;
    void setSelectedID(std::optional<std::string> id) override;
    void select(const shell::DeviceTarget& target) override;
    std::string deviceName(const std::string& id) const override;
    bool hasHiddenDevices() const override;
    void showHiddenDevices() override;

    shell::ConnectionPhase phase() const override;
    void setPhase(shell::ConnectionPhase phase) override;
    std::set<std::string> liveIDs() const override;
    bool isChoosingDevice() const override;
    std::optional<std::string> notice() const override;
    std::optional<std::string> androidIssue() const override;
    void clearNoticeSoon() override;
    bool crashNoticePending() const override;
    void dismissCrashNotice() override;
    std::optional<std::string> installingFile() const override;
    std::optional<shell::StaleClaim> staleClaim() const override;
    void setStaleClaim(std::optional<shell::StaleClaim> claim) override;
    std::optional<std::string> releaseStaleClaim(const shell::StaleClaim& claim) override;
    bool simulatorInputTakenOver() const override;
    std::set<std::string> inputTakeovers() const override;
    void takeBackSimulatorInput(std::optional<std::string> id) override;
    void recheckSimulatorInput(std::optional<std::string> id) override;
    std::optional<shell::SessionReconnect>
    reconnectStatus(const std::optional<std::string>& id) const override;
    void stopReconnectingByPerson(const std::string& id) override;
    std::optional<std::string> unsupportedReason(shell::ControlFeature feature) const override;
    std::optional<std::string> liveLinkName(const std::string& id) const override;
    std::optional<std::chrono::system_clock::time_point> liveSince(const std::string& id) const override;
    Clock& clock() const override;
    bool liveIsReconnecting(const std::string& id) const override;
    std::string liveDiagnostics() override;
    void showDeviceInfo() override;
    // Set while the device information dialog shows; closing the dialog clears it.
    Observable<bool>& deviceInfoShown() noexcept { return deviceInfoShown_; }
    void focus(const std::string& id) override;

    double phoneLongEdge() const override;
    std::optional<ShellSize> pictureSize() const override;
    std::optional<ShellSize> currentPicture() const override;
    void setPictureSize(ShellSize size) override;
    std::uint64_t surfaceGeneration() const override;
    bool isStageVisible() const override;
    void setIsStageVisible(bool visible) override;
    bool showsDevices() const override;
    void setShowsDevices(bool shown) override;
    void moveSearchFocus() override;
    bool showsDeviceFrame() const override;
    void setShowsDeviceFrame(bool shown) override;
    bool showsTouches() const override;
    void setShowsTouches(bool shown) override;
    bool showsURLEntry() const override;
    void setShowsURLEntry(bool shown) override;
    void openURL(const std::string& typed) override;
    bool install(const std::vector<std::string>& droppedFiles) override;
    void zoom(double factor) override;
    void actualSize() override;
    void fitToScreen() override;
    void refreshOrientation(const std::optional<std::string>& id) override;

    shell::PoppedOut poppedOut() const override;
    bool selectedIsPoppedOut() const override;
    std::optional<std::string> poppedOutKeyID() const override;
    bool canOpenSelectedInWindow() const override;
    void openDeviceWindow(const std::string& id) override;
    void bringBack(const std::string& id) override;
    void releaseDeviceWindow(const std::string& id) override;
    void returnToMainWindow(const std::string& id) override;
    void deviceWindowBecameKey(const std::string& id) override;
    void deviceWindowResignedKey(const std::string& id) override;

    bool canPress(shell::HardwareButton button) const override;
    void press(shell::HardwareButton button, std::optional<std::string> id) override;
    bool canPerformSystemGesture(const std::string& name) const override;
    void performSystemGesture(const std::string& name) override;
    bool canRotate() const override;
    void rotate(bool clockwise) override;
    void setPortrait() override;
    bool canShake() const override;
    void shake() override;
    bool canReconnect() const override;
    void reconnectCurrent() override;
    void saveScreenshot(const std::string& id) override;
    void copyScreenshot() override;
    CaptureTool& capture() override;
    bool isRecording(const std::optional<std::string>& id) const override;
    std::optional<std::chrono::system_clock::time_point>
    recordingStarted(const std::optional<std::string>& id) const override;
    void toggleRecording() override;
    void pasteAsTyping() override;
    bool hasManagedPlatform() const override;
    void chooseAppToInstall() override;
    void disconnectSelected() override;
    void disconnectAllForUser() override;
    void openFeedback() override;

    shell::PaneStore& panes() override { return *panes_; }
    void setDeveloperMode(bool on) override;
    bool isInspecting() const override;
    void toggleInspect() override;
    void reloadInspector() override;
    bool liveStatusShown() const override;
    void setLiveStatusShown(bool shown) override;
    bool streamIsSlow() const override;
    LiveStatus* liveStatusModel() override;
    void followLiveReadings(bool open) override;
    bool isStudioRecording() const override;
    void toggleStudioRecording() override;
    bool fleetCanManage(const shell::DeviceTarget& target) const override;
    void bootOrShutDown(const shell::DeviceTarget& target) override;
    void confirmErase(const std::string& id) override;
    void showNewDeviceForm() override;

    std::optional<shell::AgentActivity>
    agentActivity(const std::optional<shell::DeviceTarget>& target) const override;
    std::optional<shell::LeaseState> leaseState(const shell::DeviceTarget& target) const override;
    std::optional<shell::AgentCall> lastAgentCall(const shell::DeviceTarget& target,
                                                  const std::optional<std::string>& leaseID) const override;
    void stopAgent(const shell::AgentActivity& activity) override;
    std::vector<shell::GrantRequest> grantRequests() const override { return {}; }
    void answer(const shell::GrantRequest&, bool) override { }
    bool hasAgentSource() const override;
    bool agentsMayUseAllVirtualDevices() const override;
    void toggleAgentsMayUseAllVirtualDevices() override;

    // The model's pair operations; the pair is not offered without them.
    void setPairs(PairControl* pairs);
    shell::PairState pair() const override;
    void startPair() override;
    void stopPair() override;
    bool canSwitchPairDevice() const override;
    void switchPairDevice() override;
    std::vector<shell::PairFollow> pairFollowButtons() const override;
    void followPairDevice(const std::string& id) override;

private:
    void changed();
    void watchModel();
    // Tells observers when a Studio clip starts or stops, and shows what Studio reports as the notice.
    void watchStudio();
    // Starts model work that outlives the call; a second start of the same kind cancels the first.
    void run(const std::string& what, MainTask::Body body);

    DevicesModel& model_;
    std::unique_ptr<shell::PaneStore> panes_;
    Agents agents_;
    Observable<bool> deviceInfoShown_{false};
    std::vector<Subscription> watches_;
    Subscription agentWatch_;
    PairControl* pairs_ = nullptr;
    std::vector<Subscription> pairWatches_;
    std::map<std::uint64_t, std::function<void()>> observers_;
    std::uint64_t nextObserver_ = 0;
    std::map<std::string, MainTask> tasks_;
    std::unique_ptr<LiveReadings> readings_; // while the live panel has been opened
};

} // namespace obrisk
