// The utilities a simulator offers agents: asking the person, clearing the location, the Settings
// app, system gestures, app data export, crash reports, build and run.

#include "Devices/Simulator/Controller/SimUtilities.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Common/AppDataExport.h"
#include "Devices/Common/LocalPaths.h"
#include "Devices/Common/Tools.h"
#include "Devices/Simulator/Controller/ControllerGate.h"
#include "Devices/Simulator/Controller/SimAgentInput.h"
#include "Devices/Simulator/Controller/SimApps.h"
#include "Devices/Simulator/Controller/SimControlRules.h"
#include "Devices/Simulator/Controller/SimDeviceTools.h"
#include "Devices/Simulator/Controller/SimulatorCrashReports.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Graphemes.h"
#include "Runtime/Offload.h"
#include "Runtime/Paths.h"
#include "Runtime/Text.h"
#include "Runtime/TextTail.h"

#include <atomic>

namespace obrisk {

namespace simutility_detail {

JSONValue completed() {
    return JSONValue::object({{"completed", true}});
}

// Without a way to ask, nobody was asked: neither a help request nor an export counts as turned down.
[[noreturn]] void nobodyToAsk() {
    throw ControlError::unavailable("The person can't be asked right now.");
}

JSONValue messageArguments(const std::string& message) {
    return JSONValue::object({{"message", message}});
}

const std::string* textArgument(const JSONObject& arguments, std::string_view key) {
    auto found = arguments.find(std::string(key));
    return found == arguments.end() ? nullptr : found->second.asString();
}

// Builds of every simulator share one slot.
std::atomic<bool> buildRunning{false};

struct BuildSlot {
    BuildSlot() {
        if (buildRunning.exchange(true)) {
            throw ControlError::busy("Another Xcode device build is running. Wait for it to finish.");
        }
    }
    ~BuildSlot() { buildRunning = false; }
    BuildSlot(const BuildSlot&) = delete;
    BuildSlot& operator=(const BuildSlot&) = delete;
};

} // namespace simutility_detail

SimUtilities::SimUtilities(std::shared_ptr<SimDevice> device, ControllerGate& gate,
                           const SimDeviceTools& tools, SimApps& apps, SimAgentInput& input, Options options)
    : device_(std::move(device)), gate_(gate), tools_(tools), apps_(apps), input_(input),
      askPerson_(std::move(options.askPerson)), crashReports_(std::move(options.crashReports)),
      scratch_(std::move(options.scratch)) { }

// --- Utilities -------------------------------------------------------------------------------------

std::set<std::string, std::less<>> SimUtilities::supported() {
    return {"device_build_run",     "device_app_data",       "device_request_person", "device_location_clear",
            "device_open_settings", "device_system_gesture", "device_crashes",        "device_crash"};
}

boost::asio::awaitable<JSONValue> SimUtilities::run(std::string name, JSONObject arguments,
                                                    std::stop_token stop) {
    using namespace simutility_detail;
    if (name == "device_build_run") {
        co_return co_await buildRun(std::move(arguments), std::move(stop));
    }
    if (name == "device_app_data") {
        co_return co_await exportAppData(std::move(arguments), std::move(stop));
    }
    if (name == "device_request_person") {
        if (!askPerson_) {
            nobodyToAsk();
        }
        JSONValue request(std::move(arguments));
        JSONValue answer = co_await askPerson_(std::move(request), std::move(stop));
        co_return answer;
    }
    if (name == "device_location_clear") {
        ControllerGate::Pass pass = gate_.enter("utility(_:arguments:)");
        std::vector<std::string> clear{"clear"};
        co_await tools_.simctl("location", std::move(clear), std::chrono::seconds(10));
        co_return completed();
    }
    if (name == "device_open_settings") {
        if (arguments.contains("app") || arguments.contains("page")) {
            throw ControlError::unsupported(
                "Simulator named settings pages and per-app settings have no verified "
                "routing.");
        }
        std::vector<std::string> none;
        co_await apps_.launch("com.apple.Preferences", std::move(none), std::move(stop));
        co_return completed();
    }
    if (name == "device_system_gesture") {
        const std::string* gesture = textArgument(arguments, "gesture");
        struct Swipe {
            const char* name;
            UnitPoint from;
            UnitPoint to;
        };
        static constexpr Swipe swipes[] = {
            {"control_center", {0.9, 0.004}, {0.9, 0.5}},
            {"notification_center", {0.3, 0.004}, {0.3, 0.7}},
            {"spotlight", {0.5, 0.35}, {0.5, 0.75}},
        };
        if (gesture && *gesture == "go_home") {
            co_await input_.press(ControlKey::home, std::move(stop));
            co_return completed();
        }
        if (gesture && *gesture == "app_switcher") {
            co_await input_.press(ControlKey::recents, std::move(stop));
            co_return completed();
        }
        for (const Swipe& swipe : swipes) {
            if (gesture && *gesture == swipe.name) {
                ControlGesture played = ControlGesture::swipe(swipe.from, swipe.to, 350, 14);
                co_await input_.perform(std::move(played), std::move(stop));
                co_return completed();
            }
        }
        throw ControlError::unsupported("Unknown system gesture.");
    }
    if (name == "device_crashes" || name == "device_crash") {
        co_return co_await crashUtility(std::move(name), std::move(arguments));
    }
    throw ControlError::unsupported("Simulator does not implement " + name + ".");
}

// --- App data export -------------------------------------------------------------------------------

boost::asio::awaitable<JSONValue> SimUtilities::exportAppData(JSONObject arguments, std::stop_token stop) {
    using namespace simutility_detail;
    const std::string* app = textArgument(arguments, "app");
    const std::string* action = textArgument(arguments, "action");
    const std::string* path = textArgument(arguments, "path");
    // The app id's limit is in characters as a person counts them, not in bytes.
    const bool appFits = app && !app->empty() && graphemePrefix(*app, 512) == app->size();
    if (!appFits || !action || *action != "export" || !path) {
        throw ControlInvalid(ControlInvalid::Kind::invalidParams,
                             "App data export requires app, action export and an absolute destination path.");
    }
    ControllerGate::Pass pass = gate_.enter("exportAppData(arguments:)");
    std::string bundle = *app;
    std::string destination = *path;
    AppDataExport::Confirm confirm = [this, bundle, destination,
                                      stop]() -> boost::asio::awaitable<JSONValue> {
        std::string message =
            "Allow exporting all data for simulator app " + bundle + " to " + destination +
            "? App data can contain private information. Click Done to allow this export, or "
            "Cancel to refuse.";
        if (!askPerson_) {
            nobodyToAsk();
        }
        JSONValue request = messageArguments(message);
        JSONValue answer = co_await askPerson_(std::move(request), stop);
        co_return answer;
    };
    AppDataExport::Source source = [this, bundle, stop]() -> boost::asio::awaitable<std::string> {
        std::vector<std::string> arguments{bundle, "data"};
        std::string output =
            co_await tools_.simctl("get_app_container", std::move(arguments), std::chrono::seconds(30), stop);
        co_return std::string(text::trim(output));
    };
    std::string exported = co_await AppDataExport::perform(destination, confirm, source, CallContext(stop));
    co_return JSONValue::object({{"exported", true}, {"path", exported}});
}

// --- Crash reports ---------------------------------------------------------------------------------

boost::asio::awaitable<JSONValue> SimUtilities::crashUtility(std::string tool, JSONObject arguments) {
    using namespace simutility_detail;
    ControllerGate::Pass pass = gate_.enter("crashUtility(tool:params:)");
    SimulatorCrashReports reports{crashReports_, tools_.udid()};
    // The runtime's data folder lies in the device's own folder.
    if (std::optional<std::string> data = device_ ? device_->dataPath() : std::nullopt) {
        reports.deviceFolder = std::filesystem::path(*data).parent_path();
    }
    std::function<JSONValue()> work = [reports, tool, arguments]() -> JSONValue {
        if (tool == "device_crashes") {
            std::optional<std::string> app;
            if (const std::string* filter = textArgument(arguments, "app")) {
                app = *filter;
            }
            JSONArray rows;
            for (const auto& report : reports.list(app)) {
                rows.push_back(JSONValue::object({{"id", report.id},
                                                  {"app", report.app},
                                                  {"name", report.name},
                                                  {"format", report.format},
                                                  {"date", report.date}}));
            }
            return JSONValue::object(
                {{"reports", JSONValue(std::move(rows))},
                 {"coverage", "Only host reports whose process path identifies this simulator "
                              "are included. Other reports cannot be attributed safely."}});
        }
        const std::string* id = tool == "device_crash" ? textArgument(arguments, "id") : nullptr;
        if (!id || id->empty()) {
            throw ControlInvalid(ControlInvalid::Kind::invalidParams,
                                 "id must be an opaque report id from device_crashes.");
        }
        return JSONValue::object({{"id", *id}, {"report", reports.read(*id)}});
    };
    co_return co_await offload(work);
}

// --- Build and run ---------------------------------------------------------------------------------

boost::asio::awaitable<JSONValue> SimUtilities::buildRun(JSONObject arguments, std::stop_token stop) {
    using namespace simutility_detail;
    const std::string* appArgument = textArgument(arguments, "app");
    if (!appArgument) {
        throw ControlInvalid(ControlInvalid::Kind::invalidParams, "Build/run requires app.");
    }
    std::string app = *appArgument;
    const std::string* project = textArgument(arguments, "project");
    if (!project) {
        std::vector<std::string> none;
        co_await apps_.launch(app, std::move(none), std::move(stop));
        co_return JSONValue::object(
            {{"status", "done"}, {"stage", "launch"}, {"app", app}, {"errors", JSONValue(JSONArray{})}});
    }
    // A project is a folder: its path may end in a slash, as a shell completes it.
    std::string extension = withoutTrailingSlashes(*project).extension().string();
    if (extension != ".xcodeproj" && extension != ".xcworkspace") {
        throw ControlInvalid(ControlInvalid::Kind::invalidParams,
                             "project must be an Xcode project or workspace.");
    }
    BuildSlot slot;
    throwIfCancelled(stop);
    // Derived data in a folder of our own (mode 0700), kept for the agent to look into.
    std::filesystem::path derived = PrivateFolder::withUUID("device-build-", scratch_).release();
    std::vector<std::string> build{"xcodebuild",
                                   extension == ".xcworkspace" ? "-workspace" : "-project",
                                   *project,
                                   "-destination",
                                   "platform=iOS Simulator,id=" + tools_.udid(),
                                   "-configuration",
                                   "Debug",
                                   "-derivedDataPath",
                                   derived.string(),
                                   "-onlyUsePackageVersionsFromResolvedFile",
                                   "build"};
    if (const std::string* scheme = textArgument(arguments, "scheme")) {
        build.insert(build.end(), {"-scheme", *scheme});
    }
    std::optional<Tools::Failure> failed;
    try {
        // Its agent gone, the build tool is ended (the call then ends as cancelled below).
        co_await tools_.xcrun(std::move(build), std::chrono::seconds(600), stop);
        std::filesystem::path products = derived / "Build/Products";
        std::function<std::filesystem::path()> find = [app, products] {
            return SimControlRules::builtApp(app, products);
        };
        std::filesystem::path bundle = co_await offload(find);
        co_await apps_.install(bundle, stop);
        std::vector<std::string> none;
        co_await apps_.launch(app, std::move(none), stop);
    } catch (const Tools::Failure& failure) {
        failed = failure;
    }
    if (failed) {
        // A tool stopped because its agent went away is that call's cancellation, not a failed
        // build; an app that was installed and launched is done, whenever the agent left.
        throwIfCancelled(stop);
        co_return JSONValue::object(
            {{"status", "failed"},
             {"stage", "buildInstallLaunch"},
             {"exitCode", failed->status()},
             {"errors", JSONValue(JSONArray{std::string(text::lastCharacters(failed->output(), 16000))})},
             {"buildPath", derived.string()}});
    }
    co_return JSONValue::object({{"status", "done"},
                                 {"app", app},
                                 {"buildPath", derived.string()},
                                 {"errors", JSONValue(JSONArray{})}});
}

} // namespace obrisk
