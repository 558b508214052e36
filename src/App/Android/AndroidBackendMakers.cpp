#include "App/Android/AndroidBackendMakers.h"

#include "App/Model/DevicesModelServices.h"
#include "DeviceManagement/PhoneLinks.h"
#include "Devices/Android/Controller/AndroidDeviceSettings.h"
#include "Devices/Android/Controller/AndroidTouchHelper.h"
#include "Devices/Android/Corners/AndroidCorners.h"
#include "Devices/Android/Emulator/EmulatorBackend.h"
#include "Devices/Android/Emulator/EmulatorLane.h"
#include "Devices/Android/Link/AgentStartup.h"
#include "Devices/Android/Link/AndroidHelper.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "Devices/Android/Stream/AndroidAgentBackend.h"
#include "Devices/Common/ConnectionLog.h"
#include "Devices/Common/Tools.h"
#include "Devices/Stream/InputGate.h"
#include "EmulatorGRPC/EmulatorEndpoint.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Paths.h"

#include <system_error>

namespace obrisk {

namespace androidmakers_detail {

// What every backend of this app is made from; held by both makers.
struct Shared {
    MainExecutor* main = nullptr;
    Tools* tools = nullptr;
    AdbRoutes* routes = nullptr;
    std::shared_ptr<PhoneLinks> links;
    std::shared_ptr<ConnectionLog> log;
    std::filesystem::path resources;
    std::filesystem::path discovery;
    Clock* clock = nullptr;
    std::optional<Clock::Duration> firstFrameLimit;
    std::function<std::shared_ptr<AndroidStreamView>()> agentView;
    std::function<std::shared_ptr<EmulatorMirrorView>()> emulatorView;
    AndroidControllerMaker controllers;
    AdbCommands::Run adb;
};

// Coroutines take what they use as parameters: a lambda's captures go with the lambda, which may be
// gone while the coroutine still runs.
boost::asio::awaitable<std::string> runBridge(const Tools* tools, std::vector<std::string> arguments,
                                              Clock::Duration limit) {
    co_return co_await tools->run(tools->adb(), std::move(arguments), limit);
}

boost::asio::awaitable<BGRAImage> captureScreen(AndroidShell shell, std::stop_token stop) {
    co_return co_await shell.screenshot(std::move(stop));
}

boost::asio::awaitable<void> sweepTraces(std::string serial, AdbCommands::Run adb, Clock* clock,
                                         const AdbRoutes* routes, std::stop_token quitting) {
    co_await AgentStartup::removeOrphanedTraces(std::move(serial), std::move(adb), *clock, *routes,
                                                std::move(quitting));
}

boost::asio::awaitable<std::optional<std::string>> stopHelper(std::shared_ptr<AndroidHelper> helper,
                                                              std::stop_token quitting) {
    co_return co_await helper->stop(std::move(quitting));
}

// The helper's touches for an emulator's fingers, holding the helper for as long as they are held
// (a controller an agent still holds keeps its lane's fingers).
class HeldTouchHelper final : public TouchHelper {
public:
    HeldTouchHelper(std::shared_ptr<AndroidHelper> helper, boost::asio::any_io_executor executor)
        : helper_(std::move(helper)), touches_(*helper_, std::move(executor)) { }
    void post(std::uint8_t operation, AgentWire::Bytes body) override {
        touches_.post(operation, std::move(body));
    }
    void call(std::uint8_t operation, AgentWire::Bytes body, std::chrono::nanoseconds limit) override {
        touches_.call(operation, std::move(body), limit);
    }

private:
    std::shared_ptr<AndroidHelper> helper_;
    AndroidTouchHelper touches_;
};

boost::asio::awaitable<std::optional<std::string>>
shutDown(std::shared_ptr<AndroidBackendController> controller, std::stop_token quitting) {
    co_return co_await controller->shutdown(std::move(quitting));
}

boost::asio::awaitable<bool> emulatorStillRuns(std::string serial, AdbCommands::Run adb, Clock* clock,
                                               std::filesystem::path discovery, const AdbRoutes* routes) {
    AndroidPresence::DeviceList list = [adb](Clock::Duration limit) { return adb({"devices"}, limit); };
    co_return co_await AndroidPresence::emulatorIsPresent(std::move(serial), std::move(list), *clock,
                                                          std::move(discovery), *routes);
}

// The device's rounded-corner care, with its files in the app's data folder.
std::shared_ptr<AndroidCorners> makeCorners(const Shared& shared, const std::string& serial,
                                            bool isEmulator) {
    AdbCommands::Run adb = shared.adb;
    Clock* clock = shared.clock;
    std::filesystem::path discovery = shared.discovery;
    const AdbRoutes* routes = shared.routes;
    return std::make_shared<AndroidCorners>(
        shared.main->executor(),
        AndroidCorners::Parts{
            .shell = AndroidShell(serial, *shared.tools, *shared.routes),
            .isEmulator = isEmulator,
            .root = Paths::process().applicationSupport(),
            .emulatorPresent = [serial, adb, clock, discovery,
                                routes] { return emulatorStillRuns(serial, adb, clock, discovery, routes); },
        });
}

// The device's UI helper, started from the agent's file in the app's resources.
std::shared_ptr<AndroidHelper> makeHelper(const Shared& shared, const std::string& serial) {
    return std::make_shared<AndroidHelper>(
        shared.main->executor(),
        AndroidHelper::Options{.serial = serial,
                               .tools = shared.tools,
                               .helperFile = shared.resources / "agent/obrisk-agent.dex",
                               .removeTraces = {},
                               .routes = shared.routes,
                               .clock = shared.clock});
}

std::shared_ptr<AndroidConnectionReporting> makeAgentBackend(const std::shared_ptr<Shared>& shared,
                                                             std::string serial, DeviceKind kind,
                                                             std::string name) {
    const Tools& tools = *shared->tools;
    AndroidShell shell(serial, tools, *shared->routes);
    AndroidAgentBackend::Options options;
    options.serial = serial;
    options.kind = kind;
    options.name = std::move(name);
    options.main = shared->main;
    options.clock = shared->clock;
    if (shared->firstFrameLimit) {
        options.firstFrameLimit = *shared->firstFrameLimit;
    }
    options.adb = shared->adb;
    options.session = AgentSession::Options{.adb = shared->adb,
                                            .adbExecutable = tools.adb(),
                                            .resources = shared->resources,
                                            .randomNumber = {},
                                            .clock = shared->clock,
                                            .routes = shared->routes};
    options.routes = shared->routes;
    options.links = shared->links.get();
    options.emulatorDiscovery = shared->discovery;
    options.view = shared->agentView ? shared->agentView() : nullptr;
    options.makeController = shared->controllers;
    options.helper = makeHelper(*shared, serial);
    options.corners = makeCorners(*shared, serial, kind == DeviceKind::emulator);
    options.makeLocation = [shell] { return std::make_shared<TestProviderLocation>(shell); };
    options.screenshot = [shell](std::stop_token stop) { return captureScreen(shell, std::move(stop)); };
    return AndroidAgentBackend::make(std::move(options));
}

// The agents' side of a live emulator: a controller over the emulator's lane with the backend's
// helper and gate; the backend installs its mirror restart into it.
EmulatorAgentSide makeEmulatorAgentSide(const Shared& shared, const std::string& serial,
                                        const std::shared_ptr<AndroidHelper>& helper,
                                        const std::shared_ptr<InputGate>& gate,
                                        std::shared_ptr<EmulatorLane> lane) {
    std::shared_ptr<AndroidBackendController> controller = shared.controllers(AndroidControllerParts{
        .kind = ControlDeviceKind::emulator,
        .serial = serial,
        .lane = std::move(lane),
        .helper = helper,
        .gate = gate,
        .executor = shared.main->executor(),
        .clock = shared.clock,
    });
    return EmulatorAgentSide{
        .controller = controller->deviceController(),
        .work = std::shared_ptr<ControllerWork>(controller, &controller->work()),
        .shutdown =
            [controller](std::stop_token quitting) { return shutDown(controller, std::move(quitting)); },
        .setRestartMirror =
            [controller](AndroidBackendController::RestartHandler handler) {
                controller->setRestartMirror(std::move(handler));
            },
    };
}

boost::asio::awaitable<std::shared_ptr<AndroidConnectionReporting>>
makeEmulatorBackend(std::shared_ptr<Shared> shared, std::string serial, std::optional<std::string> name) {
    const std::string shown = name.value_or(serial);
    auto helper = makeHelper(*shared, serial);
    auto gate = std::make_shared<InputGate>();
    EmulatorBackendServices services;
    services.main = shared->main;
    services.clock = shared->clock;
    services.firstFrameLimit = shared->firstFrameLimit;
    services.keysClock = shared->clock;
    services.discoveryFolder = shared->discovery;
    services.adb = shared->tools->adb();
    AdbCommands::Run adb = shared->adb;
    services.listDevices = [adb](Clock::Duration limit) { return adb({"devices"}, limit); };
    Clock* clock = shared->clock;
    const AdbRoutes* routes = shared->routes;
    services.removeTraces = [adb, clock, routes](std::string traced, std::stop_token quitting) {
        return sweepTraces(std::move(traced), adb, clock, routes, std::move(quitting));
    };
    services.helper = std::make_shared<HeldTouchHelper>(helper, shared->main->executor());
    services.warmHelper = [helper] { helper->warm(); };
    services.onHelperDisplay =
        [helper](std::function<void(std::int64_t, std::int64_t, std::int64_t)> report) {
            helper->setOnDisplay(std::move(report));
        };
    services.stopHelper = [helper](std::stop_token quitting) {
        return stopHelper(helper, std::move(quitting));
    };
    services.makeAgentSide = [shared, serial, helper, gate](std::shared_ptr<EmulatorLane> lane) {
        return makeEmulatorAgentSide(*shared, serial, helper, gate, std::move(lane));
    };
    services.gatePerson = [gate](bool touching) {
        if (touching) {
            gate->personDown();
        } else {
            gate->personUp();
        }
    };
    if (shared->log) {
        services.record = [log = shared->log, shown](const std::string& event, const std::string& reason) {
            log->record(event, shown, reason);
        };
    }
    auto corners = makeCorners(*shared, serial, true);
    services.recoverCorners = [corners] { return corners->recoverAndInspect(); };
    services.cornerRadius = [corners] { return corners->radiusFraction(); };
    services.restoreCorners = [corners] { return corners->restore(); };
    services.makeView = shared->emulatorView;
    services.watchPicture = true;
    co_return co_await EmulatorBackend::make(std::move(serial), std::move(name), std::move(services));
}

} // namespace androidmakers_detail

std::filesystem::path bundledResources() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return self.parent_path() / "resources";
}

void installAndroidBackends(DevicesModelServices& services, AndroidBackendOptions options) {
    using namespace androidmakers_detail;
    auto shared = std::make_shared<Shared>();
    shared->main = options.main;
    shared->tools = options.tools ? options.tools : &Tools::shared();
    shared->routes = options.routes ? options.routes : &AdbRoutes::shared();
    shared->log = std::move(options.connectionLog);
    shared->resources = options.resources ? std::move(*options.resources) : bundledResources();
    shared->discovery = options.emulatorDiscovery    ? std::move(*options.emulatorDiscovery)
                        : services.emulatorDiscovery ? *services.emulatorDiscovery
                                                     : EmulatorEndpoint::discoveryDirectory();
    shared->clock = options.clock ? options.clock : &Clock::live();
    shared->firstFrameLimit = options.firstFrameLimit;
    shared->agentView = std::move(options.agentView);
    shared->emulatorView = std::move(options.emulatorView);
    const Tools* tools = shared->tools;
    shared->adb = [tools](std::vector<std::string> arguments, Clock::Duration limit) {
        return runBridge(tools, std::move(arguments), limit);
    };
    AdbRoutes* routes = shared->routes;
    // Every bridge run names the phone by its serial; the route chosen for it decides the transport.
    shared->tools->setAdbRewrite(
        [routes](std::vector<std::string> arguments) { return routes->rewrite(std::move(arguments)); });
    if (!services.tools) {
        services.tools = shared->tools;
    }
    if (!services.phoneLinks) {
        services.phoneLinks = std::make_shared<PhoneLinks>(AdbCommands::over(shared->adb), *routes);
    }
    shared->links = services.phoneLinks;
    options.controllers.tools = shared->tools;
    options.controllers.routes = shared->routes;
    shared->controllers = AndroidController::maker(std::move(options.controllers));

    services.backends.androidAgent = [shared](std::string serial, DeviceKind kind, std::string name) {
        return makeAgentBackend(shared, std::move(serial), kind, std::move(name));
    };
    services.backends.emulator = [shared](std::string serial, std::optional<std::string> name) {
        return makeEmulatorBackend(shared, std::move(serial), std::move(name));
    };
}

} // namespace obrisk
