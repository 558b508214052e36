#pragma once

// What an agent drives on a bridged iPhone: one-finger gestures through the bridge's input pipe,
// screenshots and the frame identity from the decoded video, recordings and text recognition from
// the backend's frame feed, apps through the device tool, and the person-help utility. Everything else is
// refused: tool by tool in `declaredUnsupported`, and by the defaults ("iPhone has no <feature> yet.").
//
//   auto controller = std::make_shared<IPhoneController>(IPhoneController::Parts{...});
//   controller->work().resume();           // the backend, on a fresh picture of the live stream
//   bool clean = co_await controller->finish();   // at teardown; refuses every later call
//
// Calls that touch the phone are admitted through the controller's work, which the backend keeps
// suspended ("Waiting for a fresh iPhone frame.") until the stream shows a fresh picture.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Session/DeviceController.h"
#include "DeviceManagement/AppsService.h"
#include "Devices/Stream/ControllerWork.h"
#include "Devices/iPhone/Stream/IPhoneRecording.h"
#include "Platform/OCR/TextRecognizer.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

namespace obrisk {

class InputGate;
class FrameFeed;
class FrameOCR;
class IPhoneFingers;
class IPhoneFrameDecoder;

// The app service bound to one phone: the only way the controller reaches its apps.
struct IPhoneManagement {
    static constexpr std::string_view missingText = "This iPhone session has no app-management service.";
    static constexpr std::string_view launchOptionsText =
        "iPhone launch arguments, environment, language and locale are not supported by this "
        "app-management path.";
    // "device_apps", "device_install", "device_uninstall", "device_launch", "device_terminate".
    static const std::set<std::string, std::less<>>& methods();

    ManagedPlatform platform;
    std::shared_ptr<AppsService> service;
};

class IPhoneController final : public DeviceUtilityController {
public:
    static constexpr std::string_view waitingText = "Waiting for a fresh iPhone frame.";
    // Agents' calls once the bridge's output has ended: the last picture is no longer the phone's.
    static constexpr std::string_view bridgeClosedText = "The iPhone bridge closed.";
    static constexpr std::string_view reconnectingText =
        "The iPhone stream is reconnecting. Waiting for a fresh frame.";
    static constexpr std::string_view unsupportedText = "The iPhone bridge does not support this operation.";
    static constexpr std::string_view oneFingerText = "The iPhone bridge supports one finger only.";
    static constexpr std::string_view noFrameText = "No decoded frame has arrived yet.";

    struct Parts {
        std::shared_ptr<IPhoneFrameDecoder> decoder;
        // The backend's pictures, which recordings and text recognition take.
        std::shared_ptr<FrameFeed> frames;
        std::shared_ptr<InputGate> gate;
        std::shared_ptr<IPhoneFingers> fingers;
        std::optional<IPhoneManagement> management;
        Clock* clock = nullptr; // Clock::live() when absent
        // Asks the person for help; none when nobody can be asked.
        std::function<boost::asio::awaitable<JSONValue>(JSONObject, std::stop_token)> requestPerson;
        // The text recognizer of its readings; Tesseract when absent.
        std::function<std::unique_ptr<TextRecognizer>()> recognizer;
    };

    // The work starts suspended with `waitingText`.
    explicit IPhoneController(Parts parts);
    ~IPhoneController() override;

    ControllerWork& work() { return work_; }
    // Closes the work (waiting up to 5 s for the calls running), lifts every touch, clears the touch
    // overlay, finishes a recording, then waits for the writes; true when the calls drained in time
    // and the recording finished cleanly.
    boost::asio::awaitable<bool> finish();

    ControlDeviceKind kind() const override { return ControlDeviceKind::iPhone; }
    Reasons declaredUnsupported() const override;
    boost::asio::awaitable<JSONObject> deviceInfo(std::stop_token stop = {}) override;
    boost::asio::awaitable<ControlImage> screenshot(ControlImageFormat format,
                                                    std::optional<std::int64_t> maxEdge) override;
    boost::asio::awaitable<ControlImage> screenshot(ControlImageFormat format,
                                                    std::optional<std::int64_t> maxEdge, double quality,
                                                    std::stop_token stop = {}) override;
    boost::asio::awaitable<void> startRecording(std::filesystem::path movie) override;
    boost::asio::awaitable<std::filesystem::path> stopRecording() override;
    boost::asio::awaitable<std::optional<std::string>> frameIdentity() override;
    boost::asio::awaitable<void> perform(ControlGesture gesture, std::stop_token stop = {}) override;
    boost::asio::awaitable<ControlOCRResult> readText(ControlOCROptions options) override;
    boost::asio::awaitable<std::vector<ControlApp>> listApps(std::stop_token stop = {}) override;
    boost::asio::awaitable<void> install(std::filesystem::path package, std::stop_token stop = {}) override;
    boost::asio::awaitable<void> uninstall(std::string app, std::stop_token stop = {}) override;
    boost::asio::awaitable<void> launch(std::string app, ControlLaunchOptions options,
                                        std::stop_token stop = {}) override;
    boost::asio::awaitable<void> launch(std::string app, std::vector<std::string> arguments,
                                        std::stop_token stop = {}) override;
    boost::asio::awaitable<void> terminate(std::string app, std::stop_token stop = {}) override;

    std::set<std::string, std::less<>> supportedUtilities() const override;
    boost::asio::awaitable<JSONValue> utility(std::string name, JSONObject arguments,
                                              std::stop_token stop = {}) override;

private:
    const IPhoneManagement& management() const;

    Parts parts_;
    Clock& clock_;
    ControllerWork work_;
    std::unique_ptr<FrameOCR> ocr_;
    IPhoneRecording recording_;
};

} // namespace obrisk
