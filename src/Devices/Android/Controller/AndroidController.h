#pragma once

// The device controller of one live Android session (a phone through the on-device agent, or an
// emulator). It owns no process or connection: pictures, text recognition, recordings and touches
// go through the session's lane; keys, text, the tree, the clipboard, rotation and the app in
// front through the UI helper; reads of the device through its shell. Every device call is
// admitted through the controller's work, so a backend can refuse or drain calls while its stream
// reconnects or the session ends.
//
//   auto controller = AndroidController::make({.kind = ControlDeviceKind::androidPhone,
//                                              .lane = connection, .helper = helper,
//                                              .shell = AndroidShell(serial), .gate = gate});
//   controller->work().suspend(std::string(AndroidSessionTexts::waitingForFrame));   // the backend
//   ControlNode root = co_await controller->snapshot();
//   std::optional<std::string> problem = co_await controller->shutdown();
//
// The controller plays its roles through parts it is made of, each a base callers find the role on:
// the apps, permissions and files (AndroidAppRole), the device's conditions, appearance, location
// and logs (AndroidConditionRole, over the companions), the utilities and named keys
// (AndroidUtilityRole) and the web tools (AndroidWebRole). The controller makes each part's calls
// over its own work, shell, helper and companions, and holds the restart the reconnect utility
// calls; the maker (AndroidControllerCalls.cpp) makes one AndroidCompanions bundle per controller.
// Companions also take part in the teardown through its steps. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "DeviceControl/Session/DeviceController.h"
#include "Devices/Android/Controller/AndroidAppRole.h"
#include "Devices/Android/Controller/AndroidConditionRole.h"
#include "Devices/Android/Controller/AndroidUtilityCalls.h"
#include "Devices/Android/Controller/AndroidUtilityRole.h"
#include "Devices/Android/Controller/AndroidWebRole.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "Devices/Android/Stream/AndroidBackendParts.h"
#include "Devices/Stream/ControllerWork.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace obrisk {

class AdbRoutes;
class InputGate;
class AndroidCompanions;
struct AndroidAppCalls;
struct AndroidConditionCalls;
class AndroidHelper;
class AndroidLane;
class AndroidWebController;
class AndroidWebInspector;
class Clock;

// What the controller's teardown asks of the companions; a missing step is skipped.
struct AndroidTeardownSteps {
    using Restore = std::function<boost::asio::awaitable<std::optional<std::string>>()>;
    using Stop = std::function<boost::asio::awaitable<void>()>;
    // The device's conditions and its appearance put back: the problem for the person, or none.
    Restore restoreConditions;
    Restore restoreAppearance;
    Stop stopLogs;
    Stop closeWeb;
};

class AndroidController final : public AndroidAppRole,
                                public AndroidConditionRole,
                                public AndroidUtilityRole,
                                public AndroidWebRole,
                                public DeviceAccessibilityRecovering,
                                public AndroidBackendController,
                                public std::enable_shared_from_this<AndroidController> {
public:
    static constexpr auto shellReadLimit = std::chrono::seconds(30);
    static constexpr auto teardownLimit = std::chrono::seconds(10);

    struct Parts {
        ControlDeviceKind kind = ControlDeviceKind::androidPhone;
        std::shared_ptr<AndroidLane> lane;
        std::shared_ptr<AndroidHelper> helper;
        AndroidShell shell;
        // Shared with the person's input view; the controller makes its own when absent.
        std::shared_ptr<InputGate> gate;
        AndroidTeardownSteps teardown{};
        // The work's time limits; Clock::live() when absent.
        Clock* clock = nullptr;
        // What the condition, appearance, location and log operations run through; without it they
        // are not offered.
        std::shared_ptr<AndroidCompanions> companions;
        // Asking the person for help (the utility's); empty: refused.
        std::function<boost::asio::awaitable<JSONValue>(JSONObject, std::stop_token)> requestPerson;
        // The device's web pages; without it the web tools are not offered.
        std::shared_ptr<AndroidWebInspector> web;
    };

    // What the maker gives every controller it makes, beside the backend's parts.
    struct MakerOptions {
        // The bridge and its routes; the shared ones when absent.
        const Tools* tools = nullptr;
        const AdbRoutes* routes = nullptr;
        std::function<boost::asio::awaitable<JSONValue>(JSONObject, std::stop_token)> requestPerson;
    };

    static std::shared_ptr<AndroidController> make(Parts parts);
    // The maker a backend takes: a controller for its parts, with a shell for the serial through the
    // options' bridge and, when the parts name an executor and a helper, its companions.
    static AndroidControllerMaker maker(MakerOptions options);
    static AndroidControllerMaker maker();

    // ---- the backend's side ----
    ControllerWork& work() override { return work_; }
    boost::asio::awaitable<std::optional<std::string>> shutdown(std::stop_token quitting = {}) override;
    void setRestartMirror(RestartHandler handler) override;
    // The handler the reconnect utility calls, taken out under the lock; empty when none was set.
    RestartHandler restartMirror() const;
    std::shared_ptr<DeviceController> deviceController() override { return shared_from_this(); }
    // Drains the running calls, leaves the work suspended as ending, and puts the conditions back.
    // ControlError failed "A device call did not finish in 10 seconds." when calls remain, or with
    // the conditions' problem.
    boost::asio::awaitable<void> restoreConditionsForTeardown();

    const std::shared_ptr<AndroidLane>& lane() const noexcept { return parts_.lane; }
    const std::shared_ptr<InputGate>& gate() const noexcept { return parts_.gate; }
    const AndroidShell& shell() const noexcept { return parts_.shell; }
    const std::shared_ptr<AndroidCompanions>& companions() const noexcept { return parts_.companions; }

    // The screen size "wm size" printed (an override line wins over the physical size); none when
    // it cannot be read.
    static std::optional<std::pair<std::int64_t, std::int64_t>> screenSize(std::string_view wmSize);

    // ---- DeviceController ----
    ControlDeviceKind kind() const override { return parts_.kind; }
    boost::asio::awaitable<JSONObject> deviceInfo(std::stop_token stop = {}) override;
    boost::asio::awaitable<ControlImage> screenshot(ControlImageFormat format,
                                                    std::optional<std::int64_t> maxEdge) override;
    boost::asio::awaitable<ControlImage> screenshot(ControlImageFormat format,
                                                    std::optional<std::int64_t> maxEdge, double quality,
                                                    std::stop_token stop = {}) override;
    boost::asio::awaitable<void> startRecording(std::filesystem::path movie) override;
    boost::asio::awaitable<std::filesystem::path> stopRecording() override;
    boost::asio::awaitable<std::optional<std::string>> frameIdentity() override;
    boost::asio::awaitable<std::optional<std::string>> pictureIdentity() override;
    boost::asio::awaitable<void> press(ControlKey key, std::stop_token stop = {}) override;
    // Plays the gesture on the lane's touches, admitted by the device's input gate (a person's touch
    // stops it).
    boost::asio::awaitable<void> perform(ControlGesture gesture, std::stop_token stop = {}) override;
    void validateText(std::string_view text) const override;
    // Touches go down the media lane (the emulator's input stream, the agent's link), text through
    // the on-device helper.
    bool textMayOvertakeTouches() const override { return true; }
    boost::asio::awaitable<void> type(std::string text, std::stop_token stop = {}) override;
    boost::asio::awaitable<void> clearFocusedField(ControlNode field, std::stop_token stop = {}) override;
    boost::asio::awaitable<void> goBack(std::stop_token stop = {}) override;
    boost::asio::awaitable<void> hideKeyboard(std::stop_token stop = {}) override;
    boost::asio::awaitable<ControlNode> snapshot(std::stop_token stop = {}) override;
    boost::asio::awaitable<ControlOCRResult> readText(ControlOCROptions options) override;
    boost::asio::awaitable<ControlNode> alertSnapshot(std::stop_token stop = {}) override;
    boost::asio::awaitable<std::optional<std::string>> foregroundApp(std::stop_token stop = {}) override;
    boost::asio::awaitable<std::string> clipboard(std::stop_token stop = {}) override;
    boost::asio::awaitable<void> setClipboard(std::string text, std::stop_token stop = {}) override;
    boost::asio::awaitable<void> setOrientation(ControlOrientation orientation,
                                                std::stop_token stop = {}) override;

    // ---- DeviceAccessibilityRecovering ----
    boost::asio::awaitable<void> restartAccessibilityReader() override;

    // Drains the running calls for a teardown, then stops the lane's recording even though new calls
    // are refused from then on.
    boost::asio::awaitable<std::filesystem::path> stopRecordingForTeardown();

    explicit AndroidController(Parts parts);
    ~AndroidController() override;

private:
    // ---- what the parts ask of the controller (AndroidControllerCalls.cpp) ----
    std::shared_ptr<DeviceController> keepAlive() override { return shared_from_this(); }
    AndroidAppCalls appCalls() override;
    AndroidUtilityCalls utilityCalls() override;
    AndroidConditionCalls conditionCalls(std::string_view feature) override;
    AndroidWebController* webController() const override { return web_.get(); }

    Parts parts_;
    ControllerWork work_;
    // The reconnect utility takes the backend's restart out of it under its lock.
    std::shared_ptr<AndroidUtilityCalls::RestartBox> restartBox_ =
        std::make_shared<AndroidUtilityCalls::RestartBox>();
    std::unique_ptr<AndroidWebController> web_;
};

// What the model's teardown hands to the generic stop-recording path for an Android device: its
// stop drains the controller's calls first, then stops the recording; everything else is the
// protocol's default (not offered).
class AndroidRecordingCleanup final : public DeviceController {
public:
    explicit AndroidRecordingCleanup(std::shared_ptr<AndroidController> controller)
        : controller_(std::move(controller)) { }

    ControlDeviceKind kind() const override { return controller_->kind(); }
    boost::asio::awaitable<std::filesystem::path> stopRecording() override;

private:
    std::shared_ptr<AndroidController> controller_;
};

} // namespace obrisk
