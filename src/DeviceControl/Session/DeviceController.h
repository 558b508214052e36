#pragma once

// One device's agent-facing operations. A lease hands its device's controller to the control
// session, which drives it; the app's tool panels call the same controller.
//
// Each device kind (simulator, iPhone, emulator, Android phone) derives from DeviceController and
// overrides what it can do. Everything else keeps the defaults here, which are the system's one
// source of not-offered answers: they fail with ControlError unsupported "<kind> has no <feature>
// yet." and touch neither the device nor any state. A few defaults forward instead (the quality
// screenshot, named keys, launch options, the alert tree); an implementation's own failures pass
// through them unchanged.
//
// Refinements (DeviceUtilityController, DeviceAccessibilityRecovering) inherit DeviceController
// virtually, so one controller can offer several; callers find them with dynamic_cast.
// Operations take their arguments by value, as a coroutine must not hold on to its caller's objects.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlChoice.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "DeviceControl/Protocol/ControlGesture.h"
#include "DeviceControl/Protocol/ControlKey.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "DeviceControl/Screen/ControlOCR.h"
#include "Runtime/JSONValue.h"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// A keyboard modifier held during a named key press.
enum class ControlModifier : std::uint8_t { shift, control, alt, command };

template <>
struct ControlChoiceTraits<ControlModifier> {
    static constexpr std::array<std::string_view, 4> rawValues{"shift", "control", "alt", "command"};
};

class DeviceController {
public:
    using Reasons = std::map<std::string, std::string, std::less<>>;
    using Date = std::chrono::system_clock::time_point;

    virtual ~DeviceController() = default;

    virtual ControlDeviceKind kind() const = 0;
    // Tools this controller knows it cannot serve, each with the sentence to show. Empty by default.
    virtual Reasons declaredUnsupported() const;

    // Empty by default. A stop asked for while the device is read ends it with Cancelled where the
    // kind can end that read.
    virtual boost::asio::awaitable<JSONObject> deviceInfo(std::stop_token stop = {});
    virtual boost::asio::awaitable<ControlImage> screenshot(ControlImageFormat format,
                                                            std::optional<std::int64_t> maxEdge);
    // By default the two-argument form; the quality and the stop are dropped. A stop asked for while
    // the picture is fetched from the device ends it with Cancelled where the kind can end that wait.
    virtual boost::asio::awaitable<ControlImage> screenshot(ControlImageFormat format,
                                                            std::optional<std::int64_t> maxEdge,
                                                            double quality, std::stop_token stop = {});
    virtual boost::asio::awaitable<void> startRecording(std::filesystem::path movie);
    virtual boost::asio::awaitable<std::filesystem::path> stopRecording();
    // Identifies the picture now on screen; never fails. Absent by default.
    virtual boost::asio::awaitable<std::optional<std::string>> frameIdentity();
    // Identifies what the picture on screen shows: unlike frameIdentity, the same for a frame the
    // device sent again unchanged. frameIdentity by default, for devices that send no repeats.
    virtual boost::asio::awaitable<std::optional<std::string>> pictureIdentity();
    // Plays an agent's gesture; a stop asked for while it plays ends it early where the kind can lift
    // the finger at once.
    virtual boost::asio::awaitable<void> perform(ControlGesture gesture, std::stop_token stop = {});
    // By default: a plain key name with no modifiers presses that key; anything else is refused.
    virtual boost::asio::awaitable<void> pressNamed(std::string name, std::vector<ControlModifier> modifiers,
                                                    std::stop_token stop = {});
    // Presses a key or hardware control; a stop asked for during one of its pauses (a crown turn's,
    // between the two presses of recents, the back swipe's) ends it there, leaving the rest unsent.
    virtual boost::asio::awaitable<void> press(ControlKey key, std::stop_token stop = {});
    // Checks a text before it is typed; does not suspend. Accepts everything by default.
    virtual void validateText(std::string_view text) const;
    // Whether text typed right after a tap can overtake it: the touch and the text reach the device
    // by two roads that keep no order between them. Typing into a tapped selector then waits for the
    // tap's focus before it sends the text. False by default.
    virtual bool textMayOvertakeTouches() const;
    // Types a text; a stop asked for while it types ends it before the next character where the kind
    // sends characters one at a time.
    virtual boost::asio::awaitable<void> type(std::string text, std::stop_token stop = {});
    // Empties the focused field; a stop asked for while the select-all is held lets it go and
    // deletes nothing.
    virtual boost::asio::awaitable<void> clearFocusedField(ControlNode field, std::stop_token stop = {});
    virtual boost::asio::awaitable<void> goBack(std::stop_token stop = {});
    // A stop asked for while the keyboard's state is read or its key is pressed ends it with
    // Cancelled; a key already down is still let go.
    virtual boost::asio::awaitable<void> hideKeyboard(std::stop_token stop = {});
    // The root of the element tree. A stop asked for while the tree is read ends it with Cancelled.
    virtual boost::asio::awaitable<ControlNode> snapshot(std::stop_token stop = {});
    virtual boost::asio::awaitable<ControlOCRResult> readText(ControlOCROptions options);
    // A tree that includes system alerts; by default the plain snapshot. A stop asked for before the
    // system's own tree is read ends it with Cancelled.
    virtual boost::asio::awaitable<ControlNode> alertSnapshot(std::stop_token stop = {});
    // The app and state calls below take the calling agent's stop: a stop asked for while one waits
    // on the device ends it with Cancelled where the kind can end that wait (the program or request
    // it waits on is ended or given up); what the device already did stays done.
    virtual boost::asio::awaitable<std::vector<ControlApp>> listApps(std::stop_token stop = {});
    virtual boost::asio::awaitable<void> install(std::filesystem::path package, std::stop_token stop = {});
    virtual boost::asio::awaitable<void> uninstall(std::string app, std::stop_token stop = {});
    // By default refuses any environment, language or locale and launches with the arguments.
    virtual boost::asio::awaitable<void> launch(std::string app, ControlLaunchOptions options,
                                                std::stop_token stop = {});
    virtual boost::asio::awaitable<void> launch(std::string app, std::vector<std::string> arguments,
                                                std::stop_token stop = {});
    virtual boost::asio::awaitable<void> terminate(std::string app, std::stop_token stop = {});
    virtual boost::asio::awaitable<void> openURL(std::string url, std::stop_token stop = {});
    virtual boost::asio::awaitable<std::optional<std::string>> foregroundApp(std::stop_token stop = {});
    virtual boost::asio::awaitable<std::vector<ControlLogLine>> logs(std::optional<Date> since,
                                                                     std::optional<std::string> app,
                                                                     std::int64_t limit,
                                                                     std::stop_token stop = {});
    virtual boost::asio::awaitable<std::string> clipboard(std::stop_token stop = {});
    virtual boost::asio::awaitable<void> setClipboard(std::string text, std::stop_token stop = {});
    virtual boost::asio::awaitable<void> setOrientation(ControlOrientation orientation,
                                                        std::stop_token stop = {});
    virtual boost::asio::awaitable<void> setAppearance(ControlAppearance appearance,
                                                       std::stop_token stop = {});
    virtual boost::asio::awaitable<void> setLocation(double latitude, double longitude,
                                                     std::stop_token stop = {});
    virtual boost::asio::awaitable<void> setPermission(std::string permission, std::string app, bool granted,
                                                       std::stop_token stop = {});
    virtual boost::asio::awaitable<void> pushFile(std::filesystem::path local, std::optional<std::string> app,
                                                  std::string devicePath, std::stop_token stop = {});
    virtual boost::asio::awaitable<void> pullFile(std::optional<std::string> app, std::string devicePath,
                                                  std::filesystem::path local, std::stop_token stop = {});

protected:
    // Throws unsupported "<kind> has no <feature> yet."
    [[noreturn]] void notOffered(std::string_view feature) const;
};

// A controller that offers extra utility tools by name (the names of ControlUtilities::tools()).
class DeviceUtilityController : public virtual DeviceController {
public:
    // Empty by default.
    virtual std::set<std::string, std::less<>> supportedUtilities() const;
    // The reply body of one utility call. By default unsupported
    // "<kind> has no verified <name> implementation."
    // `stop` is the calling agent's: a utility that waits (a prompt, a gesture, a build) ends early
    // when it is asked for.
    virtual boost::asio::awaitable<JSONValue> utility(std::string name, JSONObject arguments,
                                                      std::stop_token stop = {});
};

// A controller whose element-tree reader can be restarted when it stops answering.
class DeviceAccessibilityRecovering : public virtual DeviceController {
public:
    virtual boost::asio::awaitable<void> restartAccessibilityReader() = 0;
};

namespace ControlUtilities {

// The nine utility tool names, fixed.
const std::set<std::string, std::less<>>& tools();
// Every utility the controller does not support, with "<kind> has no verified <name>
// implementation."; all nine for a controller that is no utility controller.
DeviceController::Reasons missing(const DeviceController& controller);

} // namespace ControlUtilities

} // namespace obrisk
