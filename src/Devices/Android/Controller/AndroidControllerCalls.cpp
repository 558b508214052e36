// The Android controller's operations that its companions carry out: apps, permissions and files
// (AndroidAppCalls), utilities and named keys (AndroidUtilityCalls), the device's conditions,
// appearance, location and logs (AndroidConditionCalls over the AndroidCompanions bundle), and the
// maker that puts a controller and its companions together. Each call struct is named before it is
// awaited, so it outlives the awaited call.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/AdbRoutes.h"
#include "Devices/Android/Controller/AndroidAppCalls.h"
#include "Devices/Android/Controller/AndroidBuildRun.h"
#include "Devices/Android/Controller/AndroidCompanions.h"
#include "Devices/Android/Controller/AndroidConditions.h"
#include "Devices/Android/Controller/AndroidController.h"
#include "Devices/Android/Controller/AndroidWebInspector.h"
#include "Devices/Android/Link/AndroidLane.h"
#include "Devices/Common/Tools.h"

namespace obrisk {

namespace androidcontrollercalls_detail {

// The build's own frame keeps it while the call runs.
boost::asio::awaitable<JSONValue> buildRunOf(AndroidBuildRun build, JSONObject arguments) {
    co_return co_await build.run(std::move(arguments));
}

// One position through the session's lane; the lane is held for the call's life.
boost::asio::awaitable<void> moveLane(std::shared_ptr<AndroidLane> lane, double latitude, double longitude) {
    co_await lane->setLocation(latitude, longitude);
}

boost::asio::awaitable<std::optional<std::string>> restoreLane(std::shared_ptr<AndroidLane> lane) {
    if (!lane) {
        co_return std::nullopt;
    }
    co_return co_await lane->restoreLocation();
}

boost::asio::awaitable<std::optional<std::string>>
restoreConditionsOf(std::shared_ptr<AndroidCompanions> companions) {
    co_return co_await companions->conditions.restore();
}

boost::asio::awaitable<std::optional<std::string>>
restoreAppearanceOf(std::shared_ptr<AndroidCompanions> companions) {
    co_return co_await companions->settings.restore();
}

boost::asio::awaitable<void> stopLogsOf(std::shared_ptr<AndroidCompanions> companions) {
    co_await companions->logs.stop();
}

// The inspector's forwards and page connections end with the session.
boost::asio::awaitable<void> closeWebOf(std::shared_ptr<AndroidWebInspector> web) {
    co_await web->close();
}

// The companions' part of the controller's teardown: the conditions and the appearance put back,
// the log stream stopped. Each step holds the bundle for its own run. Nothing without companions.
AndroidTeardownSteps teardownSteps(const std::shared_ptr<AndroidCompanions>& companions) {
    if (!companions) {
        return {};
    }
    return AndroidTeardownSteps{
        .restoreConditions = [companions] { return restoreConditionsOf(companions); },
        .restoreAppearance = [companions] { return restoreAppearanceOf(companions); },
        .stopLogs = [companions] { return stopLogsOf(companions); },
        .closeWeb = {},
    };
}

} // namespace androidcontrollercalls_detail

namespace accd = androidcontrollercalls_detail;

AndroidControllerMaker AndroidController::maker(MakerOptions options) {
    return [options = std::move(options)](
               AndroidControllerParts parts) -> std::shared_ptr<AndroidBackendController> {
        const Tools& tools = options.tools ? *options.tools : Tools::shared();
        const AdbRoutes& routes = options.routes ? *options.routes : AdbRoutes::shared();
        AndroidShell shell(parts.serial, tools, routes);
        std::shared_ptr<AndroidCompanions> companions;
        if (parts.executor && parts.helper) {
            companions = std::make_shared<AndroidCompanions>(
                shell, parts.helper,
                AndroidCompanions::Options{.isEmulator = parts.kind == ControlDeviceKind::emulator,
                                           .executor = parts.executor,
                                           .clock = parts.clock,
                                           .tools = &tools,
                                           .routes = &routes});
        }
        std::shared_ptr<AndroidWebInspector> web;
        AndroidTeardownSteps teardown = accd::teardownSteps(companions);
        if (parts.executor) {
            web = AndroidWebInspector::make(parts.executor,
                                            AndroidWebInspector::Device::live(shell, parts.executor),
                                            parts.clock ? *parts.clock : Clock::live());
            teardown.closeWeb = [web] { return accd::closeWebOf(web); };
        }
        return make(Parts{.kind = parts.kind,
                          .lane = std::move(parts.lane),
                          .helper = std::move(parts.helper),
                          .shell = std::move(shell),
                          .gate = std::move(parts.gate),
                          .teardown = std::move(teardown),
                          .clock = parts.clock,
                          .companions = std::move(companions),
                          .requestPerson = options.requestPerson,
                          .web = std::move(web)});
    };
}

AndroidControllerMaker AndroidController::maker() {
    return maker(MakerOptions{});
}

AndroidAppCalls AndroidController::appCalls() {
    return AndroidAppCalls{work_, parts_.shell, *parts_.helper};
}

AndroidUtilityCalls AndroidController::utilityCalls() {
    AndroidUtilityCalls::Hooks hooks{
        .press = [this](ControlKey key) { return press(key); },
        .restoreLocation = [lane = parts_.lane] { return accd::restoreLane(lane); },
        .restartMirror = restartBox_,
        .requestPerson = parts_.requestPerson,
        .buildRun =
            [this](JSONObject arguments) {
                // Only the install and the launch are admitted device calls; the build runs beside them.
                AndroidBuildRun build{
                    parts_.shell.serial(), parts_.shell.tools().paths(),
                    std::make_shared<SystemProcessRunner>(),
                    [this](std::filesystem::path package) { return install(std::move(package)); },
                    [this](std::string app) { return launch(std::move(app), std::vector<std::string>{}); }};
                return accd::buildRunOf(std::move(build), std::move(arguments));
            },
    };
    return AndroidUtilityCalls{work_, parts_.shell, std::move(hooks)};
}

AndroidConditionCalls AndroidController::conditionCalls(std::string_view feature) {
    if (!parts_.companions) {
        notOffered(feature);
    }
    AndroidCompanions& companions = *parts_.companions;
    return AndroidConditionCalls{
        work_,
        companions.shell,
        *companions.helper,
        companions.conditions,
        companions.settings,
        companions.logs,
        parts_.kind,
        [lane = parts_.lane](double latitude, double longitude) {
            return accd::moveLane(lane, latitude, longitude);
        },
    };
}

// ---- apps, permissions and files ----

boost::asio::awaitable<std::vector<ControlApp>> AndroidController::listApps() {
    auto self = shared_from_this();
    AndroidAppCalls calls = appCalls();
    co_return co_await calls.listApps();
}

boost::asio::awaitable<void> AndroidController::install(std::filesystem::path package) {
    auto self = shared_from_this();
    AndroidAppCalls calls = appCalls();
    co_await calls.install(std::move(package));
}

boost::asio::awaitable<void> AndroidController::uninstall(std::string app) {
    auto self = shared_from_this();
    AndroidAppCalls calls = appCalls();
    co_await calls.uninstall(std::move(app));
}

boost::asio::awaitable<void> AndroidController::launch(std::string app, std::vector<std::string> arguments) {
    auto self = shared_from_this();
    AndroidAppCalls calls = appCalls();
    co_await calls.launch(std::move(app), std::move(arguments));
}

boost::asio::awaitable<void> AndroidController::terminate(std::string app) {
    auto self = shared_from_this();
    AndroidAppCalls calls = appCalls();
    co_await calls.terminate(std::move(app));
}

boost::asio::awaitable<void> AndroidController::openURL(std::string url) {
    auto self = shared_from_this();
    AndroidAppCalls calls = appCalls();
    co_await calls.openURL(std::move(url));
}

boost::asio::awaitable<void> AndroidController::setPermission(std::string permission, std::string app,
                                                              bool granted) {
    auto self = shared_from_this();
    AndroidAppCalls calls = appCalls();
    co_await calls.setPermission(std::move(permission), std::move(app), granted);
}

boost::asio::awaitable<void> AndroidController::pushFile(std::filesystem::path local,
                                                         std::optional<std::string> app,
                                                         std::string devicePath) {
    auto self = shared_from_this();
    AndroidAppCalls calls = appCalls();
    co_await calls.pushFile(std::move(local), std::move(app), std::move(devicePath));
}

boost::asio::awaitable<void> AndroidController::pullFile(std::optional<std::string> app,
                                                         std::string devicePath,
                                                         std::filesystem::path local) {
    auto self = shared_from_this();
    AndroidAppCalls calls = appCalls();
    co_await calls.pullFile(std::move(app), std::move(devicePath), std::move(local));
}

// ---- utilities and named keys ----

std::set<std::string, std::less<>> AndroidController::supportedUtilities() const {
    return AndroidUtilityCalls::supportedUtilities();
}

boost::asio::awaitable<JSONValue> AndroidController::utility(std::string name, JSONObject arguments) {
    auto self = shared_from_this();
    AndroidUtilityCalls calls = utilityCalls();
    co_return co_await calls.utility(std::move(name), std::move(arguments));
}

boost::asio::awaitable<void> AndroidController::pressNamed(std::string name,
                                                           std::vector<ControlModifier> modifiers) {
    auto self = shared_from_this();
    AndroidUtilityCalls calls = utilityCalls();
    co_await calls.pressNamed(std::move(name), std::move(modifiers));
}

// ---- appearance, location and logs ----

boost::asio::awaitable<void> AndroidController::setAppearance(ControlAppearance appearance) {
    auto self = shared_from_this();
    AndroidConditionCalls calls = conditionCalls("appearance");
    co_await calls.setAppearance(appearance);
}

boost::asio::awaitable<void> AndroidController::setLocation(double latitude, double longitude) {
    auto self = shared_from_this();
    AndroidConditionCalls calls = conditionCalls("location");
    co_await calls.setLocation(latitude, longitude);
}

boost::asio::awaitable<std::vector<ControlLogLine>>
AndroidController::logs(std::optional<Date> since, std::optional<std::string> app, std::int64_t limit) {
    auto self = shared_from_this();
    std::optional<std::int64_t> sinceMilliseconds;
    if (since) {
        sinceMilliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(since->time_since_epoch()).count();
    }
    AndroidConditionCalls calls = conditionCalls("logs");
    co_return co_await calls.logs(sinceMilliseconds, std::move(app), limit);
}

// ---- the device's conditions ----

boost::asio::awaitable<void> AndroidController::setEnvironment(ControlEnvironment environment) {
    auto self = shared_from_this();
    AndroidConditionCalls calls = conditionCalls("environment settings");
    co_await calls.setEnvironment(std::move(environment));
}

boost::asio::awaitable<void> AndroidController::resetEnvironment() {
    auto self = shared_from_this();
    AndroidConditionCalls calls = conditionCalls("environment settings");
    co_await calls.resetEnvironment();
}

boost::asio::awaitable<void> AndroidController::setNetwork(ControlNetworkCondition condition) {
    auto self = shared_from_this();
    AndroidConditionCalls calls = conditionCalls("network conditions");
    co_await calls.setNetwork(condition);
}

boost::asio::awaitable<void> AndroidController::playRoute(std::vector<ControlRoutePoint> points) {
    auto self = shared_from_this();
    AndroidConditionCalls calls = conditionCalls("location routes");
    co_await calls.playRoute(std::move(points));
}

boost::asio::awaitable<void> AndroidController::stopRoute() {
    auto self = shared_from_this();
    AndroidConditionCalls calls = conditionCalls("location routes");
    co_await calls.stopRoute();
}

boost::asio::awaitable<void> AndroidController::sendNotification(ControlNotification notification) {
    auto self = shared_from_this();
    AndroidConditionCalls calls = conditionCalls("notifications");
    co_await calls.sendNotification(std::move(notification));
}

boost::asio::awaitable<void> AndroidController::resetPermissions(std::string app) {
    auto self = shared_from_this();
    AndroidConditionCalls calls = conditionCalls("permission reset");
    co_await calls.resetPermissions(std::move(app));
}

boost::asio::awaitable<void> AndroidController::setStatusBar(std::optional<ControlStatusBar> statusBar) {
    auto self = shared_from_this();
    AndroidConditionCalls calls = conditionCalls("status bar overrides");
    co_await calls.setStatusBar(std::move(statusBar));
}

boost::asio::awaitable<std::vector<ControlFileEntry>>
AndroidController::listFiles(std::optional<std::string> app, std::string path) {
    auto self = shared_from_this();
    AndroidConditionCalls calls = conditionCalls("app files");
    co_return co_await calls.listFiles(std::move(app), std::move(path));
}

boost::asio::awaitable<std::vector<ControlPreference>> AndroidController::preferences(std::string app) {
    auto self = shared_from_this();
    AndroidConditionCalls calls = conditionCalls("app preferences");
    co_return co_await calls.preferences(std::move(app));
}

boost::asio::awaitable<void> AndroidController::setPreference(ControlPreference preference, std::string app) {
    auto self = shared_from_this();
    AndroidConditionCalls calls = conditionCalls("app preferences");
    co_await calls.setPreference(std::move(preference), std::move(app));
}

boost::asio::awaitable<std::vector<std::string>> AndroidController::shortcuts(std::string app) {
    auto self = shared_from_this();
    AndroidConditionCalls calls = conditionCalls("app shortcuts");
    co_return co_await calls.shortcuts(std::move(app));
}

boost::asio::awaitable<void> AndroidController::runShortcut(std::string title, std::string app) {
    auto self = shared_from_this();
    AndroidConditionCalls calls = conditionCalls("app shortcuts");
    co_await calls.runShortcut(std::move(title), std::move(app));
}

boost::asio::awaitable<void> AndroidController::setCamera(std::optional<std::string>) {
    // Refused whatever the session's state: no camera feed can be swapped on Android from here.
    throw ControlError::unsupported(std::string(parts_.kind == ControlDeviceKind::emulator
                                                    ? AndroidConditionCalls::emulatorCameraText
                                                    : AndroidConditionCalls::phoneCameraText));
    co_return;
}

} // namespace obrisk
