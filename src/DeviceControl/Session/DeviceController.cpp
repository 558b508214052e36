#include "DeviceControl/Session/DeviceController.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <fmt/format.h>

namespace obrisk {

namespace {

std::string kindWord(const DeviceController& controller) {
    return std::string(rawValue(controller.kind()));
}

std::string noVerifiedUtility(const DeviceController& controller, std::string_view name) {
    return fmt::format("{} has no verified {} implementation.", kindWord(controller), name);
}

} // namespace

void DeviceController::notOffered(std::string_view feature) const {
    throw ControlError::unsupported(fmt::format("{} has no {} yet.", kindWord(*this), feature));
}

DeviceController::Reasons DeviceController::declaredUnsupported() const {
    return {};
}

boost::asio::awaitable<JSONObject> DeviceController::deviceInfo(std::stop_token) {
    co_return JSONObject{};
}

boost::asio::awaitable<ControlImage> DeviceController::screenshot(ControlImageFormat,
                                                                  std::optional<std::int64_t>) {
    notOffered("screenshot");
    co_return ControlImage{};
}

boost::asio::awaitable<ControlImage> DeviceController::screenshot(ControlImageFormat format,
                                                                  std::optional<std::int64_t> maxEdge, double,
                                                                  std::stop_token) {
    co_return co_await screenshot(format, maxEdge);
}

boost::asio::awaitable<void> DeviceController::startRecording(std::filesystem::path) {
    notOffered("recording");
    co_return;
}

boost::asio::awaitable<std::filesystem::path> DeviceController::stopRecording() {
    notOffered("recording");
    co_return std::filesystem::path{};
}

boost::asio::awaitable<std::optional<std::string>> DeviceController::frameIdentity() {
    co_return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> DeviceController::pictureIdentity() {
    co_return co_await frameIdentity();
}

boost::asio::awaitable<void> DeviceController::perform(ControlGesture, std::stop_token) {
    notOffered("gestures");
    co_return;
}

boost::asio::awaitable<void>
DeviceController::pressNamed(std::string name, std::vector<ControlModifier> modifiers, std::stop_token stop) {
    auto key = choiceFromRaw<ControlKey>(name);
    if (!modifiers.empty() || !key) {
        throw ControlError::unsupported(
            fmt::format("{} does not support {} with these modifiers.", kindWord(*this), name));
    }
    co_await press(*key, std::move(stop));
}

boost::asio::awaitable<void> DeviceController::press(ControlKey key, std::stop_token) {
    notOffered(fmt::format("{} key", rawValue(key)));
    co_return;
}

void DeviceController::validateText(std::string_view) const { }

bool DeviceController::textMayOvertakeTouches() const {
    return false;
}

boost::asio::awaitable<void> DeviceController::type(std::string, std::stop_token) {
    notOffered("typing");
    co_return;
}

boost::asio::awaitable<void> DeviceController::clearFocusedField(ControlNode, std::stop_token) {
    notOffered("field replacement");
    co_return;
}

boost::asio::awaitable<void> DeviceController::goBack(std::stop_token) {
    notOffered("semantic back navigation");
    co_return;
}

boost::asio::awaitable<void> DeviceController::hideKeyboard(std::stop_token) {
    notOffered("keyboard dismissal");
    co_return;
}

boost::asio::awaitable<ControlNode> DeviceController::snapshot(std::stop_token) {
    notOffered("UI tree");
    co_return ControlNode{};
}

boost::asio::awaitable<ControlOCRResult> DeviceController::readText(ControlOCROptions) {
    notOffered("OCR");
    co_return ControlOCRResult{};
}

boost::asio::awaitable<ControlNode> DeviceController::alertSnapshot(std::stop_token stop) {
    co_return co_await snapshot(std::move(stop));
}

boost::asio::awaitable<std::vector<ControlApp>> DeviceController::listApps(std::stop_token) {
    notOffered("app list");
    co_return std::vector<ControlApp>{};
}

boost::asio::awaitable<void> DeviceController::install(std::filesystem::path, std::stop_token) {
    notOffered("install");
    co_return;
}

boost::asio::awaitable<void> DeviceController::uninstall(std::string, std::stop_token) {
    notOffered("uninstall");
    co_return;
}

boost::asio::awaitable<void> DeviceController::launch(std::string app, ControlLaunchOptions options,
                                                      std::stop_token stop) {
    if (!options.environment.empty() || options.language || options.locale) {
        throw ControlError::unsupported(fmt::format(
            "{} has no verified launch environment, language or locale support.", kindWord(*this)));
    }
    co_await launch(std::move(app), std::move(options.arguments), std::move(stop));
}

boost::asio::awaitable<void> DeviceController::launch(std::string, std::vector<std::string>,
                                                      std::stop_token) {
    notOffered("launch");
    co_return;
}

boost::asio::awaitable<void> DeviceController::terminate(std::string, std::stop_token) {
    notOffered("terminate");
    co_return;
}

boost::asio::awaitable<void> DeviceController::openURL(std::string, std::stop_token) {
    notOffered("open URL");
    co_return;
}

boost::asio::awaitable<std::optional<std::string>> DeviceController::foregroundApp(std::stop_token) {
    notOffered("foreground app");
    co_return std::nullopt;
}

boost::asio::awaitable<std::vector<ControlLogLine>>
DeviceController::logs(std::optional<Date>, std::optional<std::string>, std::int64_t, std::stop_token) {
    notOffered("logs");
    co_return std::vector<ControlLogLine>{};
}

boost::asio::awaitable<std::string> DeviceController::clipboard(std::stop_token) {
    notOffered("clipboard");
    co_return std::string{};
}

boost::asio::awaitable<void> DeviceController::setClipboard(std::string, std::stop_token) {
    notOffered("clipboard");
    co_return;
}

boost::asio::awaitable<void> DeviceController::setOrientation(ControlOrientation, std::stop_token) {
    notOffered("orientation");
    co_return;
}

boost::asio::awaitable<void> DeviceController::setAppearance(ControlAppearance, std::stop_token) {
    notOffered("appearance");
    co_return;
}

boost::asio::awaitable<void> DeviceController::setLocation(double, double, std::stop_token) {
    notOffered("location");
    co_return;
}

boost::asio::awaitable<void> DeviceController::setPermission(std::string, std::string, bool,
                                                             std::stop_token) {
    notOffered("permissions");
    co_return;
}

boost::asio::awaitable<void> DeviceController::pushFile(std::filesystem::path, std::optional<std::string>,
                                                        std::string, std::stop_token) {
    notOffered("file push");
    co_return;
}

boost::asio::awaitable<void> DeviceController::pullFile(std::optional<std::string>, std::string,
                                                        std::filesystem::path, std::stop_token) {
    notOffered("file pull");
    co_return;
}

std::set<std::string, std::less<>> DeviceUtilityController::supportedUtilities() const {
    return {};
}

boost::asio::awaitable<JSONValue> DeviceUtilityController::utility(std::string name, JSONObject,
                                                                   std::stop_token) {
    throw ControlError::unsupported(noVerifiedUtility(*this, name));
    co_return JSONValue{};
}

namespace ControlUtilities {

const std::set<std::string, std::less<>>& tools() {
    static const std::set<std::string, std::less<>> names{
        "device_reconnect",     "device_crashes",        "device_crash",
        "device_open_settings", "device_location_clear", "device_request_person",
        "device_build_run",     "device_app_data",       "device_system_gesture",
    };
    return names;
}

DeviceController::Reasons missing(const DeviceController& controller) {
    std::set<std::string, std::less<>> supported;
    if (const auto* utilities = dynamic_cast<const DeviceUtilityController*>(&controller)) {
        supported = utilities->supportedUtilities();
    }
    DeviceController::Reasons reasons;
    for (const auto& name : tools()) {
        if (!supported.contains(name)) {
            reasons.emplace(name, noVerifiedUtility(controller, name));
        }
    }
    return reasons;
}

} // namespace ControlUtilities

} // namespace obrisk
