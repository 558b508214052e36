// The state a simulator's controller reads and sets: the element tree and the app in front through
// the accessibility worker, log lines, the pasteboard, appearance and a simulated location.

#include "Devices/Simulator/Controller/SimulatorController.h"
#include "Runtime/Text.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Accessibility/SimAX.h"
#include "Devices/Simulator/Controller/SimGeometry.h"
#include "Devices/Simulator/Controller/SimLogs.h"
#include "Runtime/Offload.h"

namespace obrisk {

void SimControlRules::listedFacts(const JSONValue& list, const std::string& udid, JSONObject& facts) {
    const JSONObject* root = list.asObject();
    auto devices = root ? root->find("devices") : JSONObject::const_iterator{};
    if (!root || devices == root->end() || !devices->second.asObject()) {
        return;
    }
    for (const auto& [runtime, entries] : *devices->second.asObject()) {
        const JSONArray* rows = entries.asArray();
        if (!rows) {
            continue;
        }
        for (const JSONValue& row : *rows) {
            const JSONObject* device = row.asObject();
            auto id = device ? device->find("udid") : JSONObject::const_iterator{};
            if (!device || id == device->end() || !id->second.asString() || *id->second.asString() != udid) {
                continue;
            }
            auto type = device->find("deviceTypeIdentifier");
            facts["model"] = type == device->end() ? JSONValue(nullptr) : type->second;
            facts["os"] = JSONValue(runtime);
            break;
        }
    }
}

boost::asio::awaitable<JSONObject> SimulatorController::deviceInfo() {
    std::vector<std::string> arguments{"simctl", "list", "devices", "--json"};
    std::string listing = co_await tools_.xcrun(std::move(arguments), std::chrono::seconds(30));
    JSONValue list = JSONValue::parse(listing);
    JSONObject facts;
    facts["engine"] = JSONValue("CoreSimulator");
    SimControlRules::listedFacts(list, udid_, facts);
    if (std::shared_ptr<SimSurface> surface = framebuffer_->currentSurface()) {
        JSONObject screen;
        screen["width"] = JSONValue(static_cast<std::int64_t>(surface->width()));
        screen["height"] = JSONValue(static_cast<std::int64_t>(surface->height()));
        facts["screen"] = JSONValue(std::move(screen));
    }
    if (!hid_->usesDTUHID() && route_) {
        if (std::optional<bool> taken = route_->taken()) {
            facts["inputTakenOver"] = JSONValue(*taken);
        }
    }
    co_return facts;
}

SimSize SimControlRules::interfaceSize(std::size_t pixelWidth, std::size_t pixelHeight, double scale,
                                       ControlOrientation orientation) {
    if (pixelWidth == 0 || pixelHeight == 0 || scale <= 0) {
        return {0, 0};
    }
    double width = static_cast<double>(pixelWidth) / scale;
    double height = static_cast<double>(pixelHeight) / scale;
    if (SimScreenLayout::isLandscape(orientation)) {
        std::swap(width, height);
    }
    return {width, height};
}

SimSize SimulatorController::interfaceSize() const {
    std::shared_ptr<SimSurface> surface = framebuffer_->currentSurface();
    if (!surface) {
        return {0, 0};
    }
    double scale = tools_.screenScale();
    return SimControlRules::interfaceSize(surface->width(), surface->height(), scale, orientation_.current());
}

boost::asio::awaitable<ControlNode> SimulatorController::treeNow() {
    Clock::TimePoint startedAt = clock_.now();
    CallContext context;
    SimAccessibilityReply reply = co_await readAccessibility(SimAccessibilityQuery::Kind::tree, true,
                                                             SimAccessibilityProcess::longestQuery, context);
    SimSize rootSize{0, 0};
    if (reply.rootFrame) {
        rootSize = {reply.rootFrame->width, reply.rootFrame->height};
    }
    co_await noteOrientation(rootSize, startedAt, context);
    SimSize size = interfaceSize();
    if (!reply.readings.empty() && size.width > 0 && size.height > 0) {
        if (std::optional<ControlNode> root = SimAX::tree(reply.readings, size.width, size.height)) {
            co_return std::move(*root);
        }
    }
    throw ControlError::unavailable("The simulator has no UI to read yet.");
}

boost::asio::awaitable<ControlNode> SimulatorController::snapshot() {
    if (!hid_->usesDTUHID() && route_) {
        // The next input call finds a fresh answer about the input's owner.
        route_->prewarm(takeoverMaxAge);
    }
    ControllerGate::Pass pass = gate_.enter("snapshot()");
    ControlNode root = co_await treeNow();
    co_return root;
}

boost::asio::awaitable<void> SimulatorController::restartAccessibilityReader() {
    ControllerGate::Pass pass = gate_.enter("restartAccessibilityReader()");
    co_await ax_->restart();
}

boost::asio::awaitable<std::optional<std::string>> SimulatorController::foregroundApp() {
    ControllerGate::Pass pass = gate_.enter("foregroundApp()");
    CallContext context;
    SimAccessibilityReply reply = co_await readAccessibility(SimAccessibilityQuery::Kind::foreground, true,
                                                             SimAccessibilityProcess::longestQuery, context);
    co_return reply.bundle;
}

boost::asio::awaitable<std::vector<ControlLogLine>>
SimulatorController::logs(std::optional<Date> since, std::optional<std::string> app, std::int64_t limit) {
    ControllerGate::Pass pass = gate_.enter("logs(since:app:limit:)");
    if (!logs_) {
        throw ControlError::unavailable("This simulator's control tool isn't available.");
    }
    int count = static_cast<int>(std::clamp<std::int64_t>(limit, 0, std::numeric_limits<int>::max()));
    std::optional<std::string> bundlePath;
    if (app) {
        std::vector<std::string> arguments{*app, "app"};
        std::string output =
            co_await tools_.simctl("get_app_container", std::move(arguments), std::chrono::seconds(5));
        std::string_view path = text::trim(output);
        if (!path.starts_with("/") || !path.ends_with(".app")) {
            throw ControlError::unavailable(
                "The simulator did not identify the app's installed bundle. No app logs were returned.");
        }
        bundlePath = std::string(path);
    }
    std::vector<ControlLogLine> lines = co_await logs_->query(since, bundlePath, count);
    co_return lines;
}

boost::asio::awaitable<std::string> SimulatorController::clipboard() {
    ControllerGate::Pass pass = gate_.enter("clipboard()");
    std::vector<std::string> none;
    std::string text = co_await tools_.simctl("pbpaste", std::move(none), std::chrono::seconds(5));
    co_return text;
}

boost::asio::awaitable<void> SimulatorController::setClipboard(std::string text) {
    ControllerGate::Pass pass = gate_.enter("setClipboard(_:)");
    std::vector<std::string> arguments{"pbcopy", udid_};
    co_await SimTool::write(std::move(text), tools_.simctlPath(), std::move(arguments));
}

boost::asio::awaitable<void> SimulatorController::setAppearance(ControlAppearance appearance) {
    ControllerGate::Pass pass = gate_.enter("setAppearance(_:)");
    SimDeviceCalls device = tools_.calls();
    std::int64_t style = appearance == ControlAppearance::dark ? 2 : 1;
    std::function<bool()> set = [device, style] {
        device.setInterfaceStyle(style);
        return true;
    };
    co_await offload(set);
}

boost::asio::awaitable<void> SimulatorController::setLocation(double latitude, double longitude) {
    ControllerGate::Pass pass = gate_.enter("setLocation(latitude:longitude:)");
    SimDeviceCalls device = tools_.calls();
    std::function<bool()> set = [device, latitude, longitude] {
        device.setLocation(latitude, longitude);
        return true;
    };
    co_await offload(set);
}

boost::asio::awaitable<void> SimulatorController::setPermission(std::string permission, std::string app,
                                                                bool granted) {
    ControllerGate::Pass pass = gate_.enter("setPermission(_:app:granted:)");
    if (std::optional<std::string> service = SimGeometry::tccService(permission)) {
        SimDeviceCalls device = tools_.calls();
        std::function<bool()> set = [device, service = *service, app, granted] {
            device.setPrivacy(service, app, granted);
            return true;
        };
        co_await offload(set);
        co_return;
    }
    // Names the privacy table lacks (location, for one) go to the control tool, which knows more.
    std::vector<std::string> arguments{granted ? "grant" : "revoke", permission, app};
    co_await tools_.simctl("privacy", std::move(arguments), std::chrono::seconds(15));
}

} // namespace obrisk
