// The state a simulator's controller reads and sets: the device's facts, log lines, the pasteboard,
// appearance, a simulated location and permissions; and the element tree, the app in front and the
// orientation through the interface reader.

#include "Devices/Simulator/Controller/SimulatorController.h"
#include "Runtime/Text.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Controller/SimGeometry.h"
#include "Devices/Simulator/Controller/SimLogs.h"
#include "Runtime/Cancellation.h"

namespace obrisk {

boost::asio::awaitable<JSONObject> SimulatorController::deviceInfo(std::stop_token stop) {
    std::vector<std::string> arguments{"simctl", "list", "devices", "--json"};
    std::string listing =
        co_await tools_.xcrun(std::move(arguments), std::chrono::seconds(30), std::move(stop));
    JSONValue list = JSONValue::parse(listing);
    JSONObject facts;
    facts["engine"] = JSONValue("CoreSimulator");
    SimControlRules::listedFacts(list, tools_.udid(), facts);
    if (std::shared_ptr<SimSurface> surface = screen_.currentSurface()) {
        JSONObject screen;
        screen["width"] = JSONValue(static_cast<std::int64_t>(surface->width()));
        screen["height"] = JSONValue(static_cast<std::int64_t>(surface->height()));
        facts["screen"] = JSONValue(std::move(screen));
    }
    if (std::optional<bool> taken = input_.takenOver()) {
        facts["inputTakenOver"] = JSONValue(*taken);
    }
    co_return facts;
}

boost::asio::awaitable<std::vector<ControlLogLine>> SimulatorController::logs(std::optional<Date> since,
                                                                              std::optional<std::string> app,
                                                                              std::int64_t limit,
                                                                              std::stop_token stop) {
    ControllerGate::Pass pass = gate_.enter("logs(since:app:limit:)");
    if (!logs_) {
        throw ControlError::unavailable("This simulator's control tool isn't available.");
    }
    int count = static_cast<int>(std::clamp<std::int64_t>(limit, 0, std::numeric_limits<int>::max()));
    std::optional<std::string> bundlePath;
    if (app) {
        std::vector<std::string> arguments{*app, "app"};
        std::string output =
            co_await tools_.simctl("get_app_container", std::move(arguments), std::chrono::seconds(5), stop);
        std::string_view path = text::trim(output);
        if (!path.starts_with("/") || !path.ends_with(".app")) {
            throw ControlError::unavailable(
                "The simulator did not identify the app's installed bundle. No app logs were returned.");
        }
        bundlePath = std::string(path);
    }
    std::vector<ControlLogLine> lines = co_await logs_->query(since, bundlePath, count, std::move(stop));
    co_return lines;
}

boost::asio::awaitable<std::string> SimulatorController::clipboard(std::stop_token stop) {
    ControllerGate::Pass pass = gate_.enter("clipboard()");
    std::vector<std::string> none;
    std::string text =
        co_await tools_.simctl("pbpaste", std::move(none), std::chrono::seconds(5), std::move(stop));
    co_return text;
}

boost::asio::awaitable<void> SimulatorController::setClipboard(std::string text, std::stop_token stop) {
    ControllerGate::Pass pass = gate_.enter("setClipboard(_:)");
    std::vector<std::string> arguments{"pbcopy", tools_.udid()};
    co_await SimTool::write(std::move(text), tools_.simctlPath(), std::move(arguments), std::move(stop));
}

boost::asio::awaitable<void> SimulatorController::setAppearance(ControlAppearance appearance,
                                                                std::stop_token stop) {
    ControllerGate::Pass pass = gate_.enter("setAppearance(_:)");
    SimDeviceCalls device = tools_.calls();
    std::int64_t style = appearance == ControlAppearance::dark ? 2 : 1;
    std::function<void()> set = [device, style] { device.setInterfaceStyle(style); };
    co_await SimDeviceTools::offThread(std::move(set), std::move(stop));
}

boost::asio::awaitable<void> SimulatorController::setLocation(double latitude, double longitude,
                                                              std::stop_token stop) {
    ControllerGate::Pass pass = gate_.enter("setLocation(latitude:longitude:)");
    SimDeviceCalls device = tools_.calls();
    std::function<void()> set = [device, latitude, longitude] { device.setLocation(latitude, longitude); };
    co_await SimDeviceTools::offThread(std::move(set), std::move(stop));
}

boost::asio::awaitable<void> SimulatorController::setPermission(std::string permission, std::string app,
                                                                bool granted, std::stop_token stop) {
    ControllerGate::Pass pass = gate_.enter("setPermission(_:app:granted:)");
    if (std::optional<std::string> service = SimGeometry::tccService(permission)) {
        SimDeviceCalls device = tools_.calls();
        std::function<void()> set = [device, service = *service, app, granted] {
            device.setPrivacy(service, app, granted);
        };
        co_await SimDeviceTools::offThread(std::move(set), stop);
        co_return;
    }
    // Names the privacy table lacks (location, for one) go to the control tool, which knows more.
    std::vector<std::string> arguments{granted ? "grant" : "revoke", permission, app};
    co_await tools_.simctl("privacy", std::move(arguments), std::chrono::seconds(15), std::move(stop));
}

// --- The interface through accessibility ----------------------------------------------------------

boost::asio::awaitable<ControlNode> SimulatorController::snapshot(std::stop_token stop) {
    // The next input call finds a fresh answer about the input's owner.
    input_.prewarmTakeover();
    co_return co_await interface_.snapshot(std::move(stop));
}

boost::asio::awaitable<ControlNode> SimulatorController::alertSnapshot(std::stop_token stop) {
    co_return co_await interface_.alertSnapshot(std::move(stop));
}

boost::asio::awaitable<void> SimulatorController::restartAccessibilityReader() {
    co_await interface_.restartReader();
}

boost::asio::awaitable<std::optional<std::string>> SimulatorController::foregroundApp(std::stop_token stop) {
    co_return co_await interface_.foregroundApp(std::move(stop));
}

boost::asio::awaitable<void> SimulatorController::setOrientation(ControlOrientation orientation,
                                                                 std::stop_token stop) {
    try {
        co_await interface_.setOrientation(orientation, std::move(stop));
    } catch (const Cancelled&) {
        // Its caller left before the app was seen to turn: the shape is read again in the background,
        // so that pictures and input follow the app all the same.
        interface_.refreshOrientationSoon(std::chrono::milliseconds(300), false, weak_from_this());
        throw;
    }
}

} // namespace obrisk
