// What the Android controller's parts ask of it: the calls for apps, permissions and files
// (AndroidAppCalls), for utilities and named keys (AndroidUtilityCalls) and for the device's
// conditions, appearance, location and logs (AndroidConditionCalls over the AndroidCompanions
// bundle), and the maker that puts a controller and its companions together.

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
boost::asio::awaitable<JSONValue> buildRunOf(AndroidBuildRun build, JSONObject arguments,
                                             std::stop_token stop) {
    co_return co_await build.run(std::move(arguments), std::move(stop));
}

// One position through the session's lane; the lane is held for the call's life.
boost::asio::awaitable<void> moveLane(std::shared_ptr<AndroidLane> lane, double latitude, double longitude,
                                      std::stop_token stop) {
    co_await lane->setLocation(latitude, longitude, std::move(stop));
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
        .press = [this](ControlKey key, std::stop_token stop) { return press(key, std::move(stop)); },
        .restoreLocation = [lane = parts_.lane] { return accd::restoreLane(lane); },
        .restartMirror = restartBox_,
        .requestPerson = parts_.requestPerson,
        .buildRun =
            [this](JSONObject arguments, std::stop_token stop) {
                // Only the install and the launch are admitted device calls; the build runs beside them.
                AndroidBuildRun build{parts_.shell.serial(), parts_.shell.tools().paths(),
                                      std::make_shared<SystemProcessRunner>(),
                                      [this](std::filesystem::path package, std::stop_token stop) {
                                          return install(std::move(package), std::move(stop));
                                      },
                                      [this](std::string app, std::stop_token stop) {
                                          return launch(std::move(app), std::vector<std::string>{},
                                                        std::move(stop));
                                      }};
                return accd::buildRunOf(std::move(build), std::move(arguments), std::move(stop));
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
        [lane = parts_.lane](double latitude, double longitude, std::stop_token stop) {
            return accd::moveLane(lane, latitude, longitude, std::move(stop));
        },
    };
}

} // namespace obrisk
