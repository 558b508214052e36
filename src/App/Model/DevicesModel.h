#pragma once

// The app's central model: the device inventory, the person's selection, the shown device's phase,
// the live sessions and what follows them, and the tool models the panels use. It lives on the
// main executor: every operation is called there, and every task it starts runs there.
//
//   DevicesModel model(main, settings, services, clock);
//   model.startRefreshing();              // reads the inventory now and every 4 s after each read
//   auto s = model.targets.observe([](const std::vector<DeviceTarget>& rows) { ... });
//   model.setDeveloperMode(false);        // simulators and emulators leave the offered rows
//
// Observed fields announce a change only when the value differs; the setters run each field's
// follow-up work after every assignment, equal or not. The model is split by area across
// DevicesModel*.cpp files.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Feedback/FeedbackReport.h"
#include "App/Feedback/ReportRedaction.h"
#include "App/Model/CaptureTool.h"
#include "App/Model/ControlFeature.h"
#include "App/Model/DesktopServices.h"
#include "App/Model/DeviceInventoryRead.h"
#include "App/Model/ModelField.h"
#include "App/Model/ModelPanels.h"
#include "App/Model/ModelState.h"
#include "App/Model/RecentAgentCalls.h"
#include "App/Model/SessionReconnect.h"
#include "App/Model/SessionServices.h"
#include "App/Shared/DeviceOwnershipFailure.h"
#include "App/Shared/DeviceReservation.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/DeviceEnvironmentController.h"
#include "DeviceManagement/ManagedPlatform.h"
#include "Devices/Contract/DeviceBackend.h"
#include "Devices/Contract/DeviceKind.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/Clock.h"
#include "Runtime/MainTask.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace obrisk {

class AppsTool;
class BuildTool;
class ConditionsTool;
class ConnectionLog;
class DeviceOwnership;
class ErrorLog;
class FleetTool;
class PairTool;
class MainExecutor;
class NetworkTool;
class PaneStore;
class Settings;
class Tools;
class WindowModeStore;

// What the model is given at creation; every member left empty gets the process's default.
struct DevicesModelServices {
    const Tools* tools = nullptr; // Tools::shared()
    std::shared_ptr<PhoneLinks> phoneLinks; // reads the debug bridge's own list
    std::shared_ptr<IPhoneInventory> iPhones; // none
    std::optional<std::filesystem::path> emulatorDiscovery; // the emulators' own announcement folder
    std::shared_ptr<PaneStore> panes;
    std::shared_ptr<FleetTool> fleet;
    std::shared_ptr<AppsTool> apps;
    std::shared_ptr<BuildTool> builds;
    std::shared_ptr<NetworkTool> network;
    std::shared_ptr<ConditionsTool> conditions;
    std::shared_ptr<InspectorHooks> inspector;
    std::shared_ptr<LiveStatus> liveStatus;
    std::shared_ptr<AgentConsentPrompts> agents;
    ErrorLog* errorLog = nullptr; // ErrorLog::shared()
    std::shared_ptr<ConnectionLog> connectionLog;
    // OBRISK_DEVICES_SELFTEST is set (to any value): developer mode on by default, no last device restored.
    std::optional<bool> selfTest;
    // Whether a simulator tool or an Android SDK is installed.
    std::function<bool()> hasDeveloperTools;
    // Where live devices are claimed, and where a cold start claims the AVD itself (both the app's
    // shared store, DeviceOwnership::shared(), when absent).
    DeviceOwnership* sessionOwnership = nullptr;
    DeviceOwnership* sharedOwnership = nullptr;
    BackendMakers backends;
    std::shared_ptr<EmulatorStarter> emulators;
    WakeSource wake; // default: the system's suspend and resume
    // The desktop around the model (none: no pasteboard text, no key window, no screen).
    std::shared_ptr<Pasteboard> pasteboard;
    std::shared_ptr<ScreenMetrics> screens;
    // Where screenshots and recordings go (default: "Obrisk Devices" in Pictures and Videos).
    std::optional<std::filesystem::path> picturesFolder;
    std::optional<std::filesystem::path> moviesFolder;
    // The stage window's mode store (default: one over the model's settings).
    std::shared_ptr<WindowModeStore> windowMode;
    // The agents' recent calls, for problem reports (default: none).
    std::shared_ptr<RecentAgentCalls> agentCalls;
};

class DevicesModel {
public:
    // One live device.
    struct LiveSession {
        std::shared_ptr<DeviceBackend> backend;
        std::chrono::system_clock::time_point started;
        DeviceReservation lease;
        ManagedPlatform platform = ManagedPlatform::android("");
    };

    // The window follower fits the stage window to the shown picture and writes pictureSize.
    using Follower = std::function<void(bool animated)>;

    static constexpr std::chrono::seconds refreshPeriod{4};
    static constexpr double defaultLongEdge = 780;

    DevicesModel(MainExecutor& main, Settings& defaults, DevicesModelServices services = {},
                 Clock& clock = Clock::live());
    ~DevicesModel();
    DevicesModel(const DevicesModel&) = delete;
    DevicesModel& operator=(const DevicesModel&) = delete;

    // --- Observed state -------------------------------------------------------------------------
    ModelField<std::vector<DeviceTarget>> targets; // the published inventory, in display order
    ModelField<std::optional<std::string>> selectedID; // the device chosen for the stage
    ModelField<ConnectionPhase> phase;
    ModelField<std::set<std::string>> liveIDs; // devices with a live session
    ModelField<std::map<std::string, LinkState>> links; // link facts of live streams
    ModelField<std::optional<std::string>> notice; // the one-line notice on the stage
    ModelField<bool> crashNoticePending{false};
    ModelField<bool> hasLoaded{false}; // the first inventory refresh has completed
    ModelField<bool> showsDevices{true}; // the device list is shown beside the stage
    ModelField<std::string> deviceSearch;
    ModelField<bool> showsDeviceFrame{true};
    ModelField<bool> showsTouches{false};
    ModelField<std::int64_t> searchFocus{0}; // moves focus to the search field when it changes
    ModelField<PoppedOut> poppedOut;
    ModelField<std::optional<std::string>> androidIssue; // the last Android inventory problem
    ModelField<std::optional<StaleClaim>> staleClaim;
    ModelField<bool> isTerminating{false};
    ModelField<bool> isDisconnectingAll{false};
    ModelField<std::set<std::string>> retainedAgentDevices;
    ModelField<std::optional<std::string>> tuneTargetID;
    ModelField<std::int64_t> performanceRevision{0};
    ModelField<double> phoneLongEdge{defaultLongEdge}; // points
    ModelField<PictureSize> pictureSize;
    ModelField<bool> isStageVisible{true};
    ModelField<bool> showsURLEntry{false};
    ModelField<std::optional<std::string>> installingFile;
    ModelField<std::int64_t> surfaceGeneration{0}; // grows whenever the shown surface is replaced or dropped
    ModelField<std::set<std::string>> inputTakeovers; // simulators whose input another program holds

    // --- Setters of fields that carry follow-up work, or that views and the shell write ---------
    void setTargets(std::vector<DeviceTarget> rows);
    void setSelectedID(std::optional<std::string> id);
    void setPhase(ConnectionPhase next);
    void setNotice(std::optional<std::string> text);
    void setShowsTouches(bool on);
    void setPoppedOut(PoppedOut value);
    void setIsStageVisible(bool visible);
    void setAndroidIssue(std::optional<std::string> text);
    void setShowsDevices(bool shown);
    void setDeviceSearch(std::string text);
    void setShowsDeviceFrame(bool shown);
    void moveSearchFocus();
    void setPictureSize(PictureSize size);
    void setTuneTargetID(std::optional<std::string> id);
    void setShowsURLEntry(bool shown);
    void notePerformanceChange();
    // The person dismissed the crash notice without sending a report.
    void dismissCrashNotice();
    // The stage's recovery card sets the claim aside before releasing it (Connect Anyway).
    void setStaleClaim(std::optional<StaleClaim> claim);

    // True when nothing is shown, connected or selected and no panel is visible.
    bool isChoosingDevice() const;
    bool simulatorInputTakenOver() const;

    // --- Inventory ------------------------------------------------------------------------------
    // Starts the refresh loop once: a full refresh, then 4 s of sleep after each one ends.
    void startRefreshing();
    // One full refresh: the Apple and Android reads side by side, each published as it ends.
    boost::asio::awaitable<void> refresh();
    // Re-reads only simulators or only emulators; true when a fresh inventory was published.
    boost::asio::awaitable<bool> refreshVirtualInventory(DeviceKind kind);
    // Publishes one virtual kind's rows; false (and nothing published) for a phone kind or a read
    // that failed.
    bool publishVirtualInventory(const std::vector<DeviceTarget>& rows, DeviceKind kind,
                                 const std::optional<std::string>& issue);

    // The rows offered in the device list and the Go menu: without developer mode, no simulators
    // or emulators.
    std::vector<DeviceTarget> workspaceTargets() const;
    // The offered rows by kind, in kind order, without empty kinds.
    std::vector<std::pair<DeviceKind, std::vector<DeviceTarget>>> grouped() const;
    // How many simulators and emulators developer mode hides.
    std::size_t hiddenVirtualCount() const;
    void setDeveloperMode(bool on);
    bool developerMode() const;
    // A fresh read of some kinds merged into the current rows: the current rows of other kinds and
    // other ids first, in their order, then the fresh rows.
    static std::vector<DeviceTarget> mergeInventory(const std::vector<DeviceTarget>& fresh,
                                                    const std::vector<DeviceTarget>& current,
                                                    const DeviceKinds& replaced);
    // Ends the sessions of live devices that two reads of their kind in a row did not find.
    void endVanishedStreams(const DeviceKinds& kinds);

    // Hidden ids: publishing leaves them out.
    const std::set<std::string>& hiddenIDs() const noexcept { return hiddenIDs_; }
    // Removes the device from the list and keeps it out of every later read (stored under
    // "hiddenDevices"); an id not listed is hidden all the same. A live device is refused with
    // ControlError busy and nothing changes.
    void hide(const std::string& id);
    // Forgets every hidden id and reads the inventory again, so the devices come back.
    void showHiddenDevices();

    // --- Live sessions ----------------------------------------------------------------------------
    static constexpr std::string_view ownerLabel = "Obrisk Devices";
    static constexpr int livePoppedLimit = 4;
    static constexpr int warmLimit = 2;
    static constexpr std::string_view sessionLimitMessage =
        "4 devices are live\nClose a device window to connect another.";
    static constexpr std::string_view lastSessionMessage =
        "Last session didn't close\nChoose Disconnect All, then Try Again.";
    static constexpr std::chrono::seconds devicePatience{120};

    // The person (or the app) picks a device: shows its session, or starts one connect task.
    void select(const DeviceTarget& target);
    // Reserves the device, cold-starts a stopped emulator, makes and starts the backend and
    // registers the session; every outcome is left in the model's fields.
    boost::asio::awaitable<void> connect(DeviceTarget target, std::stop_token stop);
    // Puts a live backend's picture on the stage (or clears the stage for a popped-out device).
    void show(const std::shared_ptr<DeviceBackend>& backend, const std::string& id);
    // A stream ended without being asked to: the session goes, its teardown starts and a shown
    // device is reconnected.
    void streamEnded(const std::string& id, const std::string& reason);
    // The person's Disconnect of the shown device; returns at once.
    void disconnectSelected();
    // Disconnects the least recently shown warm sessions beyond the limit.
    boost::asio::awaitable<void> trimWarmSessions();
    // The backend of the target's kind, unstarted, wired to the model's notices and logs.
    boost::asio::awaitable<std::shared_ptr<DeviceBackend>> makeBackend(DeviceTarget target);
    // The text shown when a device cannot be opened: a reservation conflict in two lines, else the
    // error's own message.
    std::string describe(const std::exception_ptr& error) const;
    // Ends the device's session (or retries its retained teardown) and waits for the teardown.
    boost::asio::awaitable<void> disconnect(std::string id);
    // Starts the session's teardown (taken out of the sessions already), or gives the running one.
    MainTask tearDown(LiveSession session, const std::string& id);
    // The person's Disconnect All: spares devices whose agent lease the control core retains.
    boost::asio::awaitable<void> disconnectAllForUser();
    // The last step of quitting.
    boost::asio::awaitable<void> disconnectAll();
    // Returns once no person's Disconnect All runs.
    boost::asio::awaitable<void> waitForDisconnectAll();
    // Gives the device's backend keyboard focus.
    void focus(const std::string& id);

    const std::map<std::string, LiveSession>& sessions() const noexcept { return sessions_; }
    // The app's one set of Android phone links (wireless pairing goes through it too).
    const std::shared_ptr<PhoneLinks>& phoneLinks() const noexcept { return phoneLinks_; }
    const std::map<std::string, LiveSession>& retainedTeardowns() const noexcept {
        return retainedTeardowns_;
    }
    const std::map<std::string, ConnectFailure>& connectFailures() const noexcept { return connectFailures_; }
    const std::vector<std::string>& recency() const noexcept { return recency_; }
    const std::optional<std::string>& awaitingReturn() const noexcept { return awaitingReturn_; }
    const std::shared_ptr<DeviceSurface>& currentSurface() const noexcept { return currentSurface_; }
    // True while an inventory refresh, a connect, a teardown, a reconnect try or other work the
    // model started runs.
    bool isBusy() const;
    MainTask connectingTask(const std::string& id) const;
    MainTask teardownTask(const std::string& id) const;
    DeviceOwnership& sessionOwnership() const noexcept { return *sessionOwnership_; }

    // For the control host's agent sessions: a start of the device under way, a session it
    // started, a session whose clean-up it could not confirm.
    void setConnecting(const std::string& id, MainTask task);
    void removeConnecting(const std::string& id, const MainTask& task);
    void installSession(const std::string& id, LiveSession session);
    void retainTeardown(const std::string& id, LiveSession session);

    // The control core, while the control plane runs.
    std::shared_ptr<DisconnectAllParticipant> controlCore;

    // --- Popped-out device windows ------------------------------------------------------------
    std::shared_ptr<DeviceWindowPresenting> deviceWindows;
    void openDeviceWindow(const std::string& id);
    void bringBack(const std::string& id);
    void releaseDeviceWindow(const std::string& id);
    void returnToMainWindow(const std::string& id);
    // Releases and returns every popped-out device whose kind (none: no longer listed) passes.
    void closeDeviceWindows(const std::function<bool(std::optional<DeviceKind>)>& passes =
                                [](std::optional<DeviceKind>) { return true; });
    void deviceWindowBecameKey(const std::string& id);
    void deviceWindowResignedKey(const std::string& id);
    int livePoppedCount() const;
    bool selectedIsPoppedOut() const;
    bool canOpenSelectedInWindow() const;
    // Shown on the stage, kept warm for it, or in a window of its own.
    bool isShownInWindow(const std::string& id) const;

    // --- Reconnect ------------------------------------------------------------------------------
    ModelField<std::map<std::string, SessionReconnect>> reconnects;
    // The device's record while it is not parked.
    std::optional<SessionReconnect> reconnectStatus(const std::optional<std::string>& id) const;
    void beginReconnect(const std::string& id, const std::string& reason);
    void stopReconnecting(const std::string& id);
    void stopReconnectingByPerson(const std::string& id);
    void driveReconnects();
    // The device's one connection task, shared by a try and a selection.
    MainTask startConnect(const DeviceTarget& target);
    void rehostDeviceWindow(const std::string& id, const std::shared_ptr<DeviceSurface>& surface);
    void watchForWake();
    void didWake();
    // The display name of the device with that id or device id; the id itself when none has it.
    std::string deviceName(const std::string& id) const;
    // Another program took over (or gave back) a live simulator's input.
    void noteInputTakeover(bool takenOver, const std::string& id);
    // "Take Back": clears the simulator's takeover flag, restarts its input service (which closes
    // its apps) and connects it again; for the selected device when no id is given. One take-back
    // per device at a time; returns at once.
    void takeBackSimulatorInput(std::optional<std::string> id);
    // "Check Again": a fresh read of the takeover flag; the answer arrives through noteInputTakeover.
    void recheckSimulatorInput(std::optional<std::string> id);

    // --- Lease notice and touch feedback --------------------------------------------------------
    static constexpr std::chrono::seconds leaseNoticeLifetime{45};
    const std::optional<LeaseNotice>& leaseNotice() const noexcept { return leaseNotice_; }
    void postLeaseNotice(const std::string& reason, const std::string& id);
    void clearLeaseNotice(const std::optional<std::string>& id);
    void updateTouchFeedback();
    static std::shared_ptr<TouchFeedbackChannel> touchFeedback(const std::shared_ptr<DeviceSurface>& surface);

    // --- Controller access ----------------------------------------------------------------------
    // Per device, the features its controller refused, with the controller's message. Only grows.
    using UnsupportedFeatures = std::map<std::string, std::map<ControlFeature, std::string>>;
    ModelField<UnsupportedFeatures> unsupported;
    static constexpr std::string_view connectFirst = "Connect a device first.";
    static constexpr std::string_view noControlYet = "This device doesn't offer control yet.";
    static constexpr std::string_view notOfferedYet = "This device doesn't offer this yet.";

    // The controller of the selected live session, while no quit or Disconnect All runs.
    std::shared_ptr<DeviceController> selectedController() const;
    // Runs `work(controller)` on the selected device's controller for a feature. No controller:
    // ControlError unsupported with unsupportedReason's text. A refusal (ControlError unsupported)
    // is recorded under the device selected when the call began and passed on; other failures
    // pass unchanged.
    template <class Work>
    auto control(ControlFeature feature, Work work)
        -> std::invoke_result_t<Work&, std::shared_ptr<DeviceController>>;
    // The same for controllers that also offer the environment operations.
    template <class Work>
    auto environment(ControlFeature feature, Work work)
        -> std::invoke_result_t<Work&, std::shared_ptr<DeviceEnvironmentController>>;
    // Fire and forget: a failure becomes the notice.
    using ControllerWork = std::function<boost::asio::awaitable<void>(std::shared_ptr<DeviceController>)>;
    void attempt(ControlFeature feature, ControllerWork work);
    // Why the feature is unavailable on the shown device; none when it is available.
    std::optional<std::string> unsupportedReason(ControlFeature feature) const;
    // "<selected id>#<surface generation>" while a device is shown live: panels reload when it changes.
    std::optional<std::string> liveKey() const;
    // Clears the current notice 5 s later if it is still shown (notices about leases stay).
    boost::asio::awaitable<void> clearNoticeSoon(std::stop_token stop = {});

    // --- Hardware buttons, orientation, zoom, typing ----------------------------------------------
    static constexpr double smallestLongEdge = 420;
    static constexpr double largestLongEdge = 1400;
    static constexpr std::chrono::milliseconds orientationSettle{1500};
    ModelField<std::map<std::string, ControlOrientation>> orientations;
    Clock::TimePoint lastOrientationCommand{}; // the distant past at start
    bool canPress(HardwareButton button) const;
    void press(HardwareButton button);
    void press(HardwareButton button, const std::string& id);
    // The selected live device's picture; BackendFailure unavailable "No device is connected." without one.
    boost::asio::awaitable<RasterImage> currentScreenshot();
    void setOrientation(ControlOrientation orientation);
    void rotate(bool clockwise);
    ControlOrientation currentOrientation() const;
    // The reported orientation when it agrees with the picture's shape, else the shape's own.
    static ControlOrientation inferOrientation(bool wide, std::optional<ControlOrientation> reported);
    static ControlOrientation rotated(ControlOrientation from, bool clockwise);
    void zoom(double factor);
    void pasteAsTyping();

    // --- Commands aimed at the device in front ------------------------------------------------
    // The key popped-out window's device, when it shows another live device than the selected one.
    std::optional<std::string> poppedOutKeyID() const;
    bool canRotate() const;
    void setOrientation(ControlOrientation orientation, const std::string& windowID);
    ControlOrientation windowOrientation(const std::string& id) const;
    bool canShake() const;
    void shake();
    void toggleInspect();

    // --- Sizing, system gestures, the device's own reconnect ----------------------------------
    void actualSize();
    void fitToScreen();
    bool canPerformSystemGesture(std::string_view gesture) const;
    void performSystemGesture(std::string gesture);
    bool canReconnect() const;
    void reconnectCurrent();
    // The system gestures offered per kind (none for an iPhone).
    static const std::vector<std::string_view>& systemGestures(DeviceKind kind);

    // --- Screenshots and recordings -----------------------------------------------------------
    CaptureTool capture;
    void copyScreenshot();
    void saveScreenshot(const std::string& id);
    void toggleRecording();
    // Stops the device's recording through `controller` (none: the device is gone).
    boost::asio::awaitable<void> stopRecording(std::string id, std::shared_ptr<DeviceController> controller);
    // A new, exclusively created file for a recording of the named device.
    std::filesystem::path recordingFile(std::string_view name,
                                        std::chrono::system_clock::time_point at) const;
    // The live backend of the device with that id.
    std::shared_ptr<DeviceBackend> liveBackend(const std::string& id) const;
    // The shown device and its session as the live status follows them (DevicesModelLive.cpp).
    LiveShown liveShown() const;

    // --- Problem reports ----------------------------------------------------------------------
    // Raises crashNoticePending when a crash report of this app in `reports` (default: the crash
    // handler's folder) is newer than the previous launch; stores this launch. The folder is read
    // off the main executor.
    boost::asio::awaitable<void>
    checkForCrashSinceLastLaunch(Settings& defaults, std::optional<std::filesystem::path> reports = {});
    void openFeedback();
    bool hasLivePhysicalDevice() const;
    FeedbackSummary feedbackSummary(FeedbackTime now) const;
    ReportRedaction feedbackRedaction() const;
    // The names and identifiers of iPhones, which reports must not show.
    static std::vector<std::string> personalNames(const std::vector<DeviceTarget>& rows);
    // The short model text of a device in a report.
    static std::string deviceModel(const DeviceTarget& row);

    // --- Open URL and install -------------------------------------------------------------------
    // A typed text as a web address or deep link: dotted names and localhost get "https://".
    static std::optional<std::string> parseURL(std::string_view text);
    void openURL(std::string text);
    // Installs the accepted files of a drop one after another; true when an install started.
    bool install(const std::vector<std::filesystem::path>& dropped);
    void chooseAppToInstall();
    // The selected device's install target while it is listed, ready and live.
    std::optional<ManagedPlatform> managedPlatform() const;

    // --- Performance gates ----------------------------------------------------------------------
    std::vector<DeviceTarget> tunableTargets() const;
    std::optional<DeviceTarget> tuneTarget() const;
    void syncPerformanceGates();
    // Brings the iOS and Android pair in step with the inventory, and tells once per launch that a
    // pair that was up at the last quit can be brought back.
    void syncPair();
    static constexpr std::string_view pairReturnNotice =
        "iOS + Android was up when Obrisk last quit. Choose Device > Bring Back iOS + Android.";

    // --- Wiring by the app shell ----------------------------------------------------------------
    Follower follower;
    std::function<void()> onInventoryChange;

    // --- Collaborators --------------------------------------------------------------------------
    MainExecutor& main() const noexcept { return main_; }
    Clock& clock() const noexcept { return clock_; }
    const Tools& tools() const noexcept { return *tools_; }
    const DeviceInventoryRead& reads() const noexcept { return *reads_; }
    PaneStore& panes() const noexcept { return *panes_; }
    FleetTool& fleet() const noexcept { return *fleet_; }
    PairTool& pair() const noexcept { return *pair_; }
    AppsTool& apps() const noexcept { return *apps_; }
    BuildTool& builds() const noexcept { return *builds_; }
    InspectorHooks& inspector() const noexcept { return *inspector_; }
    LiveStatus& liveStatus() const noexcept { return *liveStatus_; }
    ErrorLog& errorLog() const noexcept { return *errorLog_; }
    ConnectionLog& connectionLog() const noexcept { return *connectionLog_; }
    bool isSelfTest() const noexcept { return selfTest_; }
    const OneShot<>& quitting() const noexcept { return quitting_; }

    static constexpr std::string_view hiddenDevicesKey = "hiddenDevices";
    static constexpr std::string_view showsTouchesKey = "showsTouches";
    static constexpr std::string_view developerModeKey = "developerMode";
    static constexpr std::string_view lastSelectedKey = "lastSelectedDevice";
    static constexpr std::string_view longEdgeKey = "phoneLongEdge";

private:
    friend struct DevicesModelTestAccess;

    // Sequence numbers of the reads of one kind: a read older than the last one published for a
    // kind is dropped for that kind, so overlapping refreshes publish in order.
    using ReadTickets = std::map<DeviceKind, std::uint64_t>;
    ReadTickets takeTickets(const DeviceKinds& kinds);
    DeviceKinds freshKinds(const ReadTickets& tickets, const DeviceKinds& kinds) const;
    void markPublished(const ReadTickets& tickets, const DeviceKinds& kinds);

    boost::asio::awaitable<void> refreshLoop(std::stop_token stop);
    boost::asio::awaitable<void> refreshApple(ReadTickets tickets);
    boost::asio::awaitable<void> refreshAndroid(ReadTickets tickets);
    void publishAppleRead(const AppleRead& read, const ReadTickets& tickets);
    void publishAndroidRead(const AndroidRead& read, const ReadTickets& tickets);
    void publish(const std::vector<DeviceTarget>& rows, const DeviceKinds& replacing);
    void restoreLastDevice();
    void dropShownSurface();
    void setShownSurface(std::shared_ptr<DeviceSurface> surface);
    std::optional<DeviceTarget> target(const std::string& id) const;

    bool publishVirtualRead(const std::vector<DeviceTarget>& rows, DeviceKind kind,
                            const std::optional<std::string>& issue, const ReadTickets& tickets);
    void selectionChangedForLeaseNotice();
    boost::asio::awaitable<void> leaseNoticeExpiry(std::stop_token stop);
    void recordInventoryProblems(const std::vector<DeviceTarget>& before);

    // Hands the live status what it reads of the model (DevicesModelLive.cpp).
    void attachLiveStatus();
    // Live sessions (DevicesModelSessions.cpp).
    boost::asio::awaitable<void> selectTask(DeviceTarget target, std::stop_token stop);
    boost::asio::awaitable<void> connectAttempt(DeviceTarget target, std::stop_token stop, bool& restart);
    boost::asio::awaitable<bool> coldStart(DeviceTarget& copy, std::vector<std::string>& spares,
                                           std::stop_token stop);
    boost::asio::awaitable<std::optional<DeviceReservation>> claimDevice(DeviceTarget& copy,
                                                                         std::vector<std::string>& spares,
                                                                         const DeviceTarget& original,
                                                                         std::stop_token stop, bool& restart);
    boost::asio::awaitable<void> startEmulator(DeviceTarget copy);
    void connectFailed(const DeviceTarget& target, const std::exception_ptr& error,
                       const std::optional<DeviceReservation>& lease,
                       const std::shared_ptr<DeviceBackend>& backend);
    boost::asio::awaitable<void> abandon(std::shared_ptr<DeviceBackend> backend, DeviceReservation lease,
                                         DeviceTarget target);
    boost::asio::awaitable<bool> releaseIdleIPhoneClaim(std::exception_ptr failure, DeviceTarget target);
    void releaseQuietly(const DeviceReservation& lease);
    boost::asio::awaitable<bool> serialIsFree(std::string serial);
    // The store's refusal of a claim because the device is reserved, if the error is one.
    static std::optional<DeviceOwnershipFailure> busyClaim(const std::exception_ptr& error);
    void disconnectTask(std::string id);
    static ManagedPlatform platformOf(const DeviceTarget& target);
    static ControlPlatform controlPlatformOf(DeviceKind kind);
    // Teardown (DevicesModelTeardown.cpp).
    boost::asio::awaitable<void> tearDownBody(LiveSession session, std::string id);
    boost::asio::awaitable<void> disconnectAllForUserBody();
    void finishDisconnectAll();
    boost::asio::awaitable<void> releaseSettledClaims();
    // Keeps a reservation a failed cold start could not confirm free, until the serial is free again.
    void keepUntilSerialFree(DeviceOwnership& store, const DeviceReservation& reservation,
                             const std::string& serial);
    // Controller access (DevicesModelControl.cpp).
    struct ControlTarget {
        std::string id;
        std::shared_ptr<DeviceController> controller;
    };
    ControlTarget controlTarget(ControlFeature feature) const;
    [[noreturn]] void controlFailed(const std::string& id, ControlFeature feature, std::exception_ptr error);
    void recordUnsupported(const std::string& id, ControlFeature feature, const std::string& message);
    std::optional<std::string> frontID() const;
    // Task bodies take everything by value: a task's lambda may be gone before its coroutine ends.
    boost::asio::awaitable<void> attemptBody(ControlFeature feature, ControllerWork work);
    boost::asio::awaitable<void> orientWindow(std::shared_ptr<DeviceController> controller,
                                              ControlOrientation orientation, std::string id);
    boost::asio::awaitable<void> runUtility(std::shared_ptr<DeviceUtilityController> utilities,
                                            std::string name, JSONObject arguments);
    boost::asio::awaitable<void> openURLBody(std::string typed, std::string url);
    boost::asio::awaitable<void> stopRecordingByPerson(std::string id);
    boost::asio::awaitable<void> installFiles(ManagedPlatform platform,
                                              std::vector<std::filesystem::path> files);
    // Capture (DevicesModelCapture.cpp).
    boost::asio::awaitable<void> startRecording(std::string id, std::filesystem::path file);
    boost::asio::awaitable<void> takeScreenshot(std::shared_ptr<DeviceBackend> backend, bool copy,
                                                std::string name);
    // Reconnect (DevicesModelReconnect.cpp).
    SessionReconnect::Presence presence(const std::string& id) const;
    void startAttempt(const std::string& id, int attempt);
    boost::asio::awaitable<void> attemptBody(DeviceTarget target, std::stop_token stop);
    void attemptEnded(const std::string& id);
    void showLost(const std::string& id, const std::string& message);
    void finishReconnect(const std::string& id, const std::string& message);
    void scheduleReconnectDrive(Clock::Duration after);
    boost::asio::awaitable<void> reconnectDriveAfter(Clock::Duration after, std::stop_token stop);
    boost::asio::awaitable<void> connectTask(DeviceTarget target, std::stop_token stop);
    void setReconnect(const std::string& id, const std::optional<SessionReconnect>& record);
    // Backends (DevicesModelBackends.cpp).
    void wireAndroid(AndroidConnectionReporting& backend, const DeviceTarget& target);
    // Input take-back (DevicesModelTakeBack.cpp).
    boost::asio::awaitable<void> takeBackBody(DeviceTarget target, bool wasPoppedOut);
    // The two simulator commands of a take-back; the first failure, or none.
    boost::asio::awaitable<std::exception_ptr> restartInputService(DeviceTarget target);
    void startTrim();

    MainExecutor& main_;
    Settings& defaults_;
    Clock& clock_;
    const Tools* tools_;
    std::shared_ptr<PhoneLinks> phoneLinks_;
    std::shared_ptr<IPhoneInventory> iPhones_;
    std::unique_ptr<DeviceInventoryRead> reads_;
    std::shared_ptr<PaneStore> panes_;
    std::shared_ptr<FleetTool> fleet_;
    std::unique_ptr<PairTool> pair_;
    std::shared_ptr<AppsTool> apps_;
    std::shared_ptr<BuildTool> builds_;
    std::shared_ptr<NetworkTool> network_;
    std::shared_ptr<ConditionsTool> conditions_;
    std::shared_ptr<InspectorHooks> inspector_;
    std::shared_ptr<LiveStatus> liveStatus_;
    std::shared_ptr<AgentConsentPrompts> agents_;
    ErrorLog* errorLog_;
    std::shared_ptr<ConnectionLog> connectionLog_;
    bool selfTest_;
    std::function<bool()> hasDeveloperTools_;

    std::set<std::string> hiddenIDs_;
    std::optional<std::string> awaitingReturn_;
    std::optional<std::string> hiddenSelectionID_;
    std::set<std::string> missingOnce_;
    std::shared_ptr<DeviceSurface> currentSurface_;
    std::map<std::string, LiveSession> sessions_;
    std::vector<std::string> recency_;
    std::optional<LeaseNotice> leaseNotice_;
    MainTask leaseNoticeTimeout_;
    MainTask refreshTask_;
    OneShot<> quitting_;

    DeviceOwnership* sessionOwnership_;
    DeviceOwnership* sharedOwnership_;
    BackendMakers backends_;
    std::shared_ptr<EmulatorStarter> emulators_;
    std::shared_ptr<Pasteboard> pasteboard_;
    std::shared_ptr<ScreenMetrics> screens_;
    std::filesystem::path picturesFolder_;
    std::filesystem::path moviesFolder_;
    std::shared_ptr<WindowModeStore> windowMode_;
    std::shared_ptr<RecentAgentCalls> agentCalls_;
    WakeSource wakeSource_;
    Subscription wakeWatch_;
    bool watchingWake_ = false;
    std::map<std::string, MainTask> connecting_;
    std::map<std::string, MainTask> teardowns_;
    std::map<std::string, LiveSession> retainedTeardowns_;
    std::map<std::string, ConnectFailure> connectFailures_;
    std::map<std::string, MainTask> reconnectAttempts_;
    std::map<std::string, MainTask> inputResets_;
    std::vector<OneShot<>> disconnectAllWaiters_;
    // Timers of the reconnect schedule; cancelled when the model goes.
    std::vector<MainTask> reconnectTimers_;
    // Work started without waiting for it (disconnects, trims, quiet releases).
    std::vector<MainTask> background_;
    void startBackground(const MainTask::Body& body, std::string what);

    std::shared_ptr<int> refreshesRunning_ = std::make_shared<int>(0);
    ReadTickets startedReads_;
    ReadTickets publishedReads_;
};

template <class Work>
auto DevicesModel::control(ControlFeature feature, Work work)
    -> std::invoke_result_t<Work&, std::shared_ptr<DeviceController>> {
    ControlTarget target = controlTarget(feature);
    std::exception_ptr failure;
    try {
        co_return co_await work(target.controller);
    } catch (...) {
        failure = std::current_exception();
    }
    controlFailed(target.id, feature, failure);
}

template <class Work>
auto DevicesModel::environment(ControlFeature feature, Work work)
    -> std::invoke_result_t<Work&, std::shared_ptr<DeviceEnvironmentController>> {
    auto inRole = [&work](std::shared_ptr<DeviceController> controller) {
        auto role = std::dynamic_pointer_cast<DeviceEnvironmentController>(controller);
        if (!role) {
            throw ControlError::unsupported(std::string(notOfferedYet));
        }
        return work(std::move(role));
    };
    co_return co_await control(feature, std::move(inRole));
}

} // namespace obrisk
