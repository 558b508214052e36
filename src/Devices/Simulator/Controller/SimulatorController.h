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
// hook: simulatorControllerMaker) and finishes it before its own clean-up. The controller owns the
// gate and the device's tools and hands them to its collaborators, each given only what it uses:
// the input (SimAgentInput), the interface read through accessibility with the orientation
// (SimInterfaceReader), the apps and their data (SimApps), the conditions (SimConditions), the
// utilities (SimUtilities), the screen (SimScreenReader) and the web tools; the operations forward
// to them. The roles callers find on the controller (dynamic_cast) are parts it is made of, each a
// base forwarding to its collaborator: the apps and their data (SimAppRole), the conditions
// (SimConditionRole), the utilities (SimUtilityRole) and the web tools (SimWebRole). Input operations refuse
// to send anything while another program holds the simulator's input on the legacy route. Calls may overlap;
// shared values each have their own lock. Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Session/DeviceController.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityProcess.h"
#include "Devices/Simulator/Controller/ControllerGate.h"
#include "Devices/Simulator/Controller/SimAgentInput.h"
#include "Devices/Simulator/Controller/SimAppRole.h"
#include "Devices/Simulator/Controller/SimApps.h"
#include "Devices/Simulator/Controller/SimConditionRole.h"
#include "Devices/Simulator/Controller/SimConditions.h"
#include "Devices/Simulator/Controller/SimControlRules.h"
#include "Devices/Simulator/Controller/SimDeviceTools.h"
#include "Devices/Simulator/Controller/SimInterfaceReader.h"
#include "Devices/Simulator/Controller/SimScreenReader.h"
#include "Devices/Simulator/Controller/SimUtilities.h"
#include "Devices/Simulator/Controller/SimUtilityRole.h"
#include "Devices/Simulator/Controller/SimWebRole.h"
#include "Devices/Simulator/Link/SimDeviceCalls.h"
#include "Devices/Simulator/Session/SimulatorBackend.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace obrisk {

class SimLogs;
class SimulatorWebController;
class TextRecognizer;

class SimulatorController final : public SimAppRole,
                                  public SimConditionRole,
                                  public SimUtilityRole,
                                  public SimWebRole,
                                  public DeviceAccessibilityRecovering,
                                  public SimulatorLive,
                                  public std::enable_shared_from_this<SimulatorController> {
public:
    // One accessibility query: its kind, the application's process for an application query,
    // whether to prepare accessibility first, and the allowance.
    using AccessibilityQuery = SimInterfaceReader::Query;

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
        // for the app), ended by the calling agent's stop; the app binds the host tool runner.
        SimDeviceTools::RunWithEnvironment runWithEnvironment;
        // Runs xcrun so that the calling agent's stop ends it (a build); the app binds the host tool
        // runner. Without it a build runs to its end after its agent has gone.
        SimDeviceTools::RunStoppable runStoppable;
        // Asks the person at the machine (an agent's request for help, the approval of an app data
        // export); answers {"status", "answered"}. Without it nobody can answer: "cancelled".
        SimUtilities::AskPerson askPerson;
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
    std::optional<ControlOrientation> orientation() const override;
    // The first re-read once the session is live: it also prepares accessibility, retried up to 40 s.
    void refreshOrientationSoon() override;
    void refreshOrientation(Clock::Duration every) override;
    std::optional<double> screenScale() const override { return tools_.screenScale(); }

    // --- The agents' side ------------------------------------------------------------------------
    ControlDeviceKind kind() const override { return ControlDeviceKind::simulator; }
    // The device's type and runtime from the simulator list, the screen's pixel size and whether
    // another program holds the input; needs no admission.
    boost::asio::awaitable<JSONObject> deviceInfo(std::stop_token stop = {}) override;
    boost::asio::awaitable<ControlImage> screenshot(ControlImageFormat format,
                                                    std::optional<std::int64_t> maxEdge) override;
    boost::asio::awaitable<ControlImage> screenshot(ControlImageFormat format,
                                                    std::optional<std::int64_t> maxEdge, double quality,
                                                    std::stop_token stop = {}) override;
    boost::asio::awaitable<void> startRecording(std::filesystem::path movie) override;
    boost::asio::awaitable<std::filesystem::path> stopRecording() override;
    boost::asio::awaitable<void> perform(ControlGesture gesture, std::stop_token stop = {}) override;
    boost::asio::awaitable<void> press(ControlKey key, std::stop_token stop = {}) override;
    void validateText(std::string_view text) const override;
    boost::asio::awaitable<void> type(std::string text, std::stop_token stop = {}) override;
    boost::asio::awaitable<void> clearFocusedField(ControlNode field, std::stop_token stop = {}) override;
    boost::asio::awaitable<void> goBack(std::stop_token stop = {}) override;
    boost::asio::awaitable<void> hideKeyboard(std::stop_token stop = {}) override;
    boost::asio::awaitable<ControlNode> snapshot(std::stop_token stop = {}) override;
    boost::asio::awaitable<void> restartAccessibilityReader() override;
    boost::asio::awaitable<std::optional<std::string>> foregroundApp(std::stop_token stop = {}) override;
    boost::asio::awaitable<std::vector<ControlLogLine>> logs(std::optional<Date> since,
                                                             std::optional<std::string> app,
                                                             std::int64_t limit,
                                                             std::stop_token stop = {}) override;
    boost::asio::awaitable<std::string> clipboard(std::stop_token stop = {}) override;
    boost::asio::awaitable<void> setClipboard(std::string text, std::stop_token stop = {}) override;
    boost::asio::awaitable<void> setAppearance(ControlAppearance appearance,
                                               std::stop_token stop = {}) override;
    boost::asio::awaitable<void> setLocation(double latitude, double longitude,
                                             std::stop_token stop = {}) override;
    boost::asio::awaitable<void> setOrientation(ControlOrientation orientation,
                                                std::stop_token stop = {}) override;
    boost::asio::awaitable<void> setPermission(std::string permission, std::string app, bool granted,
                                               std::stop_token stop = {}) override;
    boost::asio::awaitable<std::optional<std::string>> frameIdentity() override;
    boost::asio::awaitable<ControlOCRResult> readText(ControlOCROptions options) override;

    // --- The named keys and the alert ----------------------------------------------------------
    boost::asio::awaitable<void> pressNamed(std::string name, std::vector<ControlModifier> modifiers,
                                            std::stop_token stop = {}) override;
    boost::asio::awaitable<ControlNode> alertSnapshot(std::stop_token stop = {}) override;

    // Keys of the conditions recorded to be put back, in recording order.
    std::vector<std::string> restoreKeys() const { return conditions_.restoreKeys(); }
    // The element tree, the app in front and the interface orientation with its re-reads.
    SimInterfaceReader& interfaceReader() noexcept { return interface_; }
    ControllerGate& gate() noexcept { return gate_; }

private:
    SimulatorController(const SimulatorLiveParts& parts, Options options);

    // ---- what the parts forward to ----
    SimApps& apps() override { return apps_; }
    SimConditions& conditions() override { return conditions_; }
    SimUtilities& utilities() override { return utilities_; }
    SimulatorWebController* webController() const override { return web_.get(); }
    bool isWatch() const override { return input_.isWatch(); }

    // The gate and the tools first: every collaborator below refers to them.
    SimDeviceTools tools_;
    ControllerGate gate_;
    SimScreenReader screen_;
    std::shared_ptr<SimLogs> logs_;
    SimInterfaceReader interface_;
    SimAgentInput input_;
    SimApps apps_;
    SimConditions conditions_;
    SimUtilities utilities_;
    // The web tools, when the controller has an executor and can run simctl.
    std::unique_ptr<SimulatorWebController> web_;
};

// The backend's makeLive hook: a controller for each started session.
std::function<std::shared_ptr<SimulatorLive>(const SimulatorLiveParts&)>
simulatorControllerMaker(SimulatorController::Options options);

} // namespace obrisk
