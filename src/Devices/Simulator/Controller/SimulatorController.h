#pragma once

// The agents' controller of one booted simulator: the operations of the control protocol's device
// controller over the session's screen and input, each admitted through the controller's gate.
//
//   auto controller = SimulatorController::make(parts, {.runtime = &runtime, .run = runTool});
//   co_await controller->perform(ControlGesture::tap({0.5, 0.5}));
//   ControlImage shot = co_await controller->screenshot(ControlImageFormat::png, 800);
//   std::optional<std::string> problem = co_await controller->finish();   // when the session stops
//
// The simulator backend makes it once the screen and input are live (SimulatorBackend's makeLive
// hook: simulatorControllerMaker) and finishes it before its own clean-up. Input operations refuse
// to send anything while another program holds the simulator's input on the legacy route. Calls
// may overlap; shared values each have their own lock. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "DeviceControl/Session/DeviceController.h"
#include "DeviceControl/Session/DeviceEnvironmentController.h"
#include "DeviceControl/Session/DeviceWebController.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityProcess.h"
#include "Devices/Simulator/Controller/ControllerGate.h"
#include "Devices/Simulator/Controller/SimDeviceTools.h"
#include "Devices/Simulator/Controller/SimOrientationRefresh.h"
#include "Devices/Simulator/Controller/SimOrientationState.h"
#include "Devices/Simulator/Controller/SimRestores.h"
#include "Devices/Simulator/Controller/SimScreenReader.h"
#include "Devices/Simulator/Link/SimDeviceCalls.h"
#include "Devices/Simulator/Screen/SimScreenLayout.h"
#include "Devices/Simulator/Session/SimulatorBackend.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

namespace obrisk {

class FrameOCR;
class FrameRecorder;
class SimLogs;
class SimulatorWebController;
class TextRecognizer;

class SimulatorController final : public DeviceAccessibilityRecovering,
                                  public DeviceEnvironmentController,
                                  public DeviceUtilityController,
                                  public DeviceWebController,
                                  public SimulatorLive,
                                  public std::enable_shared_from_this<SimulatorController> {
public:
    static constexpr const char* takenOverText =
        "Xcode Device Hub or Simulator has this simulator's input, so nothing was sent. Choose Take Back "
        "in Obrisk Devices or close the other tool's view of it, then call again. Obrisk does not replay "
        "input.";
    static constexpr Clock::Duration drainLimit = std::chrono::seconds(10);
    static constexpr Clock::Duration takeoverMaxAge = std::chrono::seconds(2);

    // One accessibility query: its kind, the application's process for an application query,
    // whether to prepare accessibility first, and the allowance.
    using AccessibilityQuery = std::function<boost::asio::awaitable<SimAccessibilityReply>(
        SimAccessibilityQuery::Kind, std::optional<std::int32_t> pid, bool prepareAccessibility,
        Clock::Duration within, CallContext)>;

    struct Options {
        const SimRuntime* runtime = nullptr;
        // Runs simctl (the log stream); the app binds the host tool runner.
        SimToolRun run;
        Clock* clock = nullptr; // the live clock
        // Lists the simulators for the device facts; the app passes its tools' xcrun.
        std::filesystem::path xcrun = "/usr/bin/xcrun";
        // The accessibility worker's command; by default this executable in worker mode.
        std::optional<SimAccessibilityProcess::Command> accessibilityWorker;
        // Runs simctl with variables laid over the app's environment (a launch with an environment
        // for the app); the app binds the host tool runner.
        std::function<boost::asio::awaitable<std::string>(std::filesystem::path, std::vector<std::string>,
                                                          Clock::Duration,
                                                          std::map<std::string, std::string>)>
            runWithEnvironment;
        // Asks the person at the machine (an agent's request for help, the approval of an app data
        // export); answers {"status", "answered"}. Without it nobody can answer: "cancelled".
        std::function<boost::asio::awaitable<JSONValue>(JSONValue arguments)> askPerson;
        // The folder of the host's crash reports; by default Paths::crashReports().
        std::optional<std::filesystem::path> crashReports;
        // Private files of payloads and builds go into folders made here; by default the system's
        // temporary folder.
        std::optional<std::filesystem::path> scratch;
        // Answers every accessibility query instead of the worker (tests).
        AccessibilityQuery readAccessibility;
        // The text recognizer of readText; the Tesseract one when not given.
        std::function<std::unique_ptr<TextRecognizer>()> makeRecognizer;
    };

    static std::shared_ptr<SimulatorController> make(const SimulatorLiveParts& parts, Options options);
    ~SimulatorController() override;

    // --- The session's side (SimulatorLive) ----------------------------------------------------
    // Closes the gate (waiting at most 10 s for calls inside), stops the accessibility worker, the
    // recording and the log stream; the text of what could not be confirmed, or nothing.
    boost::asio::awaitable<std::optional<std::string>> finish() override;
    std::shared_ptr<DeviceController> controller() const override;
    std::optional<ControlOrientation> orientation() const override { return orientation_.current(); }
    // The first re-read once the session is live: it also prepares accessibility, retried up to 40 s.
    void refreshOrientationSoon() override { refreshOrientationSoon(Clock::Duration::zero(), true); }
    void refreshOrientation(Clock::Duration every) override { refreshOrientationSoon(every, false); }
    std::optional<double> screenScale() const override { return tools_.screenScale(); }

    // --- The agents' side ------------------------------------------------------------------------
    ControlDeviceKind kind() const override { return ControlDeviceKind::simulator; }
    // The device's type and runtime from the simulator list, the screen's pixel size and whether
    // another program holds the input; needs no admission.
    boost::asio::awaitable<JSONObject> deviceInfo() override;
    boost::asio::awaitable<ControlImage> screenshot(ControlImageFormat format,
                                                    std::optional<std::int64_t> maxEdge) override;
    boost::asio::awaitable<ControlImage>
    screenshot(ControlImageFormat format, std::optional<std::int64_t> maxEdge, double quality) override;
    boost::asio::awaitable<void> startRecording(std::filesystem::path movie) override;
    boost::asio::awaitable<std::filesystem::path> stopRecording() override;
    boost::asio::awaitable<void> perform(ControlGesture gesture) override;
    boost::asio::awaitable<void> press(ControlKey key) override;
    void validateText(std::string_view text) const override;
    boost::asio::awaitable<void> type(std::string text) override;
    boost::asio::awaitable<void> clearFocusedField(ControlNode field) override;
    boost::asio::awaitable<void> goBack() override;
    boost::asio::awaitable<void> hideKeyboard() override;
    boost::asio::awaitable<ControlNode> snapshot() override;
    boost::asio::awaitable<void> restartAccessibilityReader() override;
    boost::asio::awaitable<std::optional<std::string>> foregroundApp() override;
    boost::asio::awaitable<std::vector<ControlLogLine>>
    logs(std::optional<Date> since, std::optional<std::string> app, std::int64_t limit) override;
    boost::asio::awaitable<std::string> clipboard() override;
    boost::asio::awaitable<void> setClipboard(std::string text) override;
    boost::asio::awaitable<void> setAppearance(ControlAppearance appearance) override;
    boost::asio::awaitable<void> setLocation(double latitude, double longitude) override;
    boost::asio::awaitable<void> setOrientation(ControlOrientation orientation) override;
    boost::asio::awaitable<void> setPermission(std::string permission, std::string app,
                                               bool granted) override;
    boost::asio::awaitable<std::optional<std::string>> frameIdentity() override;
    boost::asio::awaitable<ControlOCRResult> readText(ControlOCROptions options) override;
    boost::asio::awaitable<std::vector<ControlApp>> listApps() override;
    boost::asio::awaitable<void> install(std::filesystem::path package) override;
    boost::asio::awaitable<void> uninstall(std::string app) override;
    boost::asio::awaitable<void> launch(std::string app, std::vector<std::string> arguments) override;
    boost::asio::awaitable<void> terminate(std::string app) override;
    boost::asio::awaitable<void> openURL(std::string url) override;

    // --- Conditions, app data and utilities -----------------------------------------------------
    boost::asio::awaitable<void> launch(std::string app, ControlLaunchOptions options) override;
    boost::asio::awaitable<void> pressNamed(std::string name,
                                            std::vector<ControlModifier> modifiers) override;
    boost::asio::awaitable<void> setEnvironment(ControlEnvironment environment) override;
    boost::asio::awaitable<void> resetEnvironment() override;
    boost::asio::awaitable<void> setNetwork(ControlNetworkCondition condition) override;
    boost::asio::awaitable<void> setCamera(std::optional<std::string> camera) override;
    boost::asio::awaitable<void> playRoute(std::vector<ControlRoutePoint> points) override;
    boost::asio::awaitable<void> stopRoute() override;
    boost::asio::awaitable<void> sendNotification(ControlNotification notification) override;
    boost::asio::awaitable<void> resetPermissions(std::string app) override;
    boost::asio::awaitable<void> setStatusBar(std::optional<ControlStatusBar> statusBar) override;
    boost::asio::awaitable<std::vector<ControlFileEntry>> listFiles(std::optional<std::string> app,
                                                                    std::string path) override;
    boost::asio::awaitable<std::vector<ControlPreference>> preferences(std::string app) override;
    boost::asio::awaitable<void> setPreference(ControlPreference preference, std::string app) override;
    boost::asio::awaitable<std::vector<std::string>> shortcuts(std::string app) override;
    boost::asio::awaitable<void> runShortcut(std::string title, std::string app) override;
    boost::asio::awaitable<void> pushFile(std::filesystem::path local, std::optional<std::string> app,
                                          std::string devicePath) override;
    boost::asio::awaitable<void> pullFile(std::optional<std::string> app, std::string devicePath,
                                          std::filesystem::path local) override;
    boost::asio::awaitable<ControlNode> alertSnapshot() override;
    std::set<std::string, std::less<>> supportedUtilities() const override;
    boost::asio::awaitable<JSONValue> utility(std::string name, JSONObject arguments) override;
    // device_app_data: the app's data container copied to a new folder once the person approved.
    boost::asio::awaitable<JSONValue> exportAppData(JSONObject arguments);
    // device_crashes and device_crash: this simulator's crash reports.
    boost::asio::awaitable<JSONValue> crashUtility(std::string tool, JSONObject arguments);
    // device_build_run: builds a project for this simulator, installs and launches its app (or
    // only launches an installed app). One build at a time in the whole app.
    boost::asio::awaitable<JSONValue> buildRun(JSONObject arguments);
    // --- Web pages (Safari and apps' web views) ------------------------------------------------
    // Pages, open and console; none on a watch. The other three fail as unsupported.
    std::set<std::string, std::less<>> supportedWebTools() const override;
    boost::asio::awaitable<std::vector<ControlWebPage>> webPages() override;
    boost::asio::awaitable<void> webOpen(std::string url) override;
    boost::asio::awaitable<ControlWebRead<ControlWebConsoleEntry>>
    webConsole(std::optional<std::string> page, std::optional<std::int64_t> after,
               std::int64_t limit) override;
    boost::asio::awaitable<ControlWebRead<ControlWebRequest>> webNetwork(std::optional<std::string> page,
                                                                         std::optional<std::int64_t> after,
                                                                         std::int64_t limit) override;
    boost::asio::awaitable<ControlWebValue>
    webEvaluate(std::optional<std::string> page, std::string expression, Clock::Duration timeout) override;
    boost::asio::awaitable<ControlImage> webScreenshot(std::optional<std::string> page,
                                                       ControlImageFormat format,
                                                       std::optional<std::int64_t> maxEdge, double quality,
                                                       bool fullPage) override;

    // Keys of the conditions recorded to be put back, in recording order.
    std::vector<std::string> restoreKeys() const { return restores_.keys(); }

    // Plays a gesture on the input without admission of its own (its callers are admitted).
    boost::asio::awaitable<void> run(ControlGesture gesture);

    // The element tree of the screen now, without admission of its own (its callers are admitted).
    boost::asio::awaitable<ControlNode> treeNow();
    // The screen in points as the app in front shows it; zero by zero before the first frame.
    SimSize interfaceSize() const;

    // --- Orientation ------------------------------------------------------------------------------
    // A background re-read of the interface orientation from the screen root's shape, unless one
    // runs or the last started less than `every` ago; the caller does not wait. With
    // `prepareAccessibility` a failing read is retried every 0.25 s for up to 40 s, else tried once.
    void refreshOrientationSoon(Clock::Duration every, bool prepareAccessibility);
    // Takes the shape of a screen root read from `startedAt` on: a wide root on an upright device
    // turns the device to landscape left; readings begun within 2 s of a rotation are ignored.
    boost::asio::awaitable<void> noteOrientation(SimSize rootSize, Clock::TimePoint startedAt,
                                                 CallContext context = {});
    // The interface orientation gone by and the device orientation last asked of the simulator.
    SimOrientationState& orientationState() noexcept { return orientation_; }
    bool isRefreshingOrientation() const { return refresh_ && refresh_->isRunning(); }
    ControllerGate& gate() noexcept { return gate_; }

private:
    SimulatorController(const SimulatorLiveParts& parts, Options options);
    // Fails with the takeover message when another program holds the input on the legacy route.
    boost::asio::awaitable<void> checkTakeover();
    boost::asio::awaitable<void> pause(Clock::Duration duration);
    // Records the undo of a boolean accessibility default, then writes it and posts `notify`.
    boost::asio::awaitable<void> setDefault(std::string domain, std::string key, bool value,
                                            std::string notify);
    // Stops the route and clears the simulated location (stopRoute's work, also its undo).
    boost::asio::awaitable<void> endRoute();
    void noteLocationRestore();
    // The data container of `app`, else the simulator's data folder.
    boost::asio::awaitable<std::filesystem::path> fileRoot(std::optional<std::string> app);
    // The app's property from the simulator's table of installed apps.
    boost::asio::awaitable<SimValue::Dictionary> appProperties(std::string app);
    boost::asio::awaitable<SimAccessibilityReply>
    readAccessibility(SimAccessibilityQuery::Kind kind, bool prepareAccessibility, Clock::Duration within,
                      CallContext context, std::optional<std::int32_t> pid = {});
    boost::asio::awaitable<void> rereadOrientation(bool prepareAccessibility, CallContext context);
    // Rotates the simulator off the caller; throws the device's refusal.
    boost::asio::awaitable<void> rotate(ControlOrientation orientation);

    std::string udid_;
    std::shared_ptr<SimDevice> device_;
    std::shared_ptr<SimHID> hid_;
    std::shared_ptr<SimFramebuffer> framebuffer_;
    bool isWatch_;
    std::shared_ptr<SimInputRoute> route_;
    SimDeviceTools tools_;
    Clock& clock_;
    ControllerGate gate_;
    SimScreenReader screen_;
    std::shared_ptr<SimLogs> logs_;
    std::unique_ptr<SimAccessibilityProcess> ax_;
    // The web tools, when the controller has an executor and can run simctl.
    std::unique_ptr<SimulatorWebController> web_;
    SimulatorWebController& webTools();

    AccessibilityQuery readAccessibility_;

    SimOrientationState orientation_;
    std::shared_ptr<SimOrientationRefresh> refresh_;

    // Conditions, app data and utilities.
    decltype(Options::askPerson) askPerson_;
    std::filesystem::path crashReports_;
    std::filesystem::path scratch_;
    SimRestores restores_;
    // The location route being played: its stop and the latch settled when its task has ended.
    struct RouteTask {
        std::stop_source stop;
        OneShot<> ended;
    };
    std::mutex routeMutex_;
    std::optional<RouteTask> routeTask_;
};

// The pure rules of the simulator's agent operations: where an agent's point lands on the portrait
// digitizer and which edge a gesture starts at, which keys a simulator has and which text its
// keyboard types, the interface size a surface shows, and readers of the simulator list, the
// installed-apps table, element trees and build products. No state.
struct SimControlRules {
    // An agent point on the screen as shown, in the device's portrait frame (unclamped).
    static SimHID::Point toPortrait(UnitPoint point, ControlOrientation orientation);
    // The screen edge a gesture starting at this portrait point begins at.
    static SimHID::Edge edgeOf(SimHID::Point portrait);
    // The reason this simulator has no such control, or nothing.
    static std::optional<std::string> unsupportedReason(ControlKey key, bool isWatch);
    // Fails with ControlError unsupported at the first character a US keyboard cannot type.
    static void validateKeyboardText(std::string_view text);
    // The screen in points from a surface's pixels, the screen's scale and the interface orientation.
    static SimSize interfaceSize(std::size_t pixelWidth, std::size_t pixelHeight, double scale,
                                 ControlOrientation orientation);
    // The facts the simulator list gives about a device: "model" and "os" when it is listed.
    static void listedFacts(const JSONValue& list, const std::string& udid, JSONObject& facts);
    // The installed-apps table as rows sorted by bundle identifier.
    static std::vector<ControlApp> apps(const std::map<std::string, SimValue::Dictionary>& table);
    // An element of the role "alert" anywhere in the tree, or an alert the screen model recognises.
    static bool containsAlert(const ControlNode& node);
    // The first node, depth first, labelled exactly `label` with a width; its centre.
    static std::optional<UnitPoint> labelledCentre(const ControlNode& root, const std::string& label);
    // The app bundle with this identifier below `folder`, not looking inside bundles.
    static std::filesystem::path builtApp(const std::string& bundleID, const std::filesystem::path& folder);
};

// Readers of the control tool's answers to a launch and a termination.
struct SimAppCommand {
    // The process id of "<bundle>: <pid>", the output's one line; nothing otherwise.
    static std::optional<std::int32_t> launchedPID(std::string_view output, std::string_view app);
    // A termination of an app that was not running: simctl's status 3 with the POSIX line first.
    static bool alreadyStopped(const std::string& tool, std::int32_t status, const std::string& output,
                               bool wasSignalled);
};

// The argument list and child environment of a launch with options.
struct SimLaunchInput {
    static constexpr const char* tagText = "Launch language or locale must be a language/locale identifier.";
    static constexpr const char* childPrefix = "SIMCTL_CHILD_";

    // What follows "launch --terminate-running-process <udid>": the app, its arguments, then the
    // language and region options. ControlError failed when the language or the locale holds
    // anything but ASCII letters, digits and - _ @ = ;.
    static std::vector<std::string> arguments(const std::string& app, const ControlLaunchOptions& options);
    // Each variable under the prefix simctl strips when it hands it to the app. ControlError failed
    // for a name holding "=" or NUL, which could set another variable than the one named.
    static std::map<std::string, std::string>
    environment(const std::map<std::string, std::string>& variables);
};

// The backend's makeLive hook: a controller for each started session.
std::function<std::shared_ptr<SimulatorLive>(const SimulatorLiveParts&)>
simulatorControllerMaker(SimulatorController::Options options);

} // namespace obrisk
