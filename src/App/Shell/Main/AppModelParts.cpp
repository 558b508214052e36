#include "App/Shell/Main/AppModelParts.h"

#include "App/Android/AndroidBackendMakers.h"
#include "App/Control/AgentPresence.h"
#include "App/Control/AppControlHost.h"
#include "App/Control/ControlLaunch.h"
#include "App/Control/ControlPlane.h"
#include "App/Control/DevicesModelAgents.h"
#include "App/Control/PersonRequests.h"
#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/Inventory/PanelGates.h"
#include "App/Pair/PairAgents.h"
#include "App/Pair/PairControl.h"
#include "App/Panels/Build/BuildToolModel.h"
#include "App/Panels/Caches/CachesTool.h"
#include "App/Panels/Inspector/InspectorTool.h"
#include "App/Panels/Logs/LogsTool.h"
#include "App/Panels/Network/NetworkTool.h"
#include "App/Panels/Web/WebTool.h"
#include "App/Panes/PaneStore.h"
#include "App/Performance/ProcPerformanceMemory.h"
#include "App/Services/SvcgateServices.h"
#include "App/Shell/Main/AppSimulators.h"
#include "App/Shell/ViewModel/DevicesShellAgents.h"
#include "App/Shell/ViewModel/DevicesShellModel.h"
#include "App/Shell/ViewModel/DevicesShellPair.h"
#include "App/Shell/ViewModel/ShellAgentHooks.h"
#include "App/Status/NettopFeed.h"
#include "App/iPhone/IPhoneBackendMakers.h"
#include "DeviceControl/Socket/ControlLauncher.h"
#include "DeviceManagement/AdbRoutedRunner.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Common/ConnectionLog.h"
#include "Devices/Common/Tools.h"
#include "Devices/iPhone/Bridge/IPhoneRouteInventory.h"
#include "Devices/iPhone/Wifi/WifiHub.h"
#include "Platform/Discovery/AdvertBrowser.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Paths.h"
#include "Runtime/Settings.h"

namespace obrisk {

namespace appmodelparts_detail {

// The model's services: the simulators', the Android devices' and the iPhones' backends, the connection log
// they share with the model, and the agents' calls and consent prompts from the agent control's hooks.
DevicesModelServices modelServices(MainExecutor& main, const AppModelParts::Options& options,
                                   const AppSimulators& simulators, std::shared_ptr<ConnectionLog> log,
                                   const std::shared_ptr<AgentModelHooks>& hooks,
                                   std::shared_ptr<InspectorTool> inspector, WifiHub& wifi,
                                   std::optional<std::filesystem::path>& pairingBridge) {
    DevicesModelServices services;
    services.inspector = std::move(inspector);
    services.connectionLog = log;
    services.backends.simulator = simulators.backends();
    AndroidBackendOptions android{.main = &main, .connectionLog = std::move(log)};
    // An agent's help request reaches the person as it does on a simulator, and the agent's stop
    // takes its alert down.
    auto askPerson = [](JSONObject arguments, std::stop_token stop) {
        return PersonRequests::askShared(JSONValue(std::move(arguments)), CallContext(std::move(stop)));
    };
    android.controllers.requestPerson = askPerson;
    if (options.android) {
        options.android(android);
    }
    installAndroidBackends(services, std::move(android));
    IPhoneBackendOptions iPhone{.main = &main, .wifi = &wifi, .requestPerson = askPerson};
    if (options.iPhone) {
        options.iPhone(iPhone);
    }
    // Pairing runs the bridge the backends run.
    pairingBridge = iPhone.bridge;
    installIPhoneBackends(services, std::move(iPhone));
    services.agentCalls = hooks;
    services.agents = hooks;
    // The live metrics measure simulators and emulators through /proc, and their network bytes
    // through the helper shipped beside this executable (never one found on the search path).
    services.liveStatus = std::make_shared<LiveStatus>(
        Clock::live(),
        std::make_shared<LiveMetrics>(
            Clock::live(),
            [] { return std::make_shared<HostSampler>(ProcPerformanceMemory::hostProcesses(Clock::live())); },
            std::make_shared<NettopFeed>(ControlLauncher::ownFolder() + "/netbytes")));
    if (options.services) {
        options.services(services);
    }
    return services;
}

AgentControl::Options controlOptions(const AppModelParts::Options& options,
                                     std::shared_ptr<AgentModelHooks> hooks) {
    AgentControl::Options control;
    control.hooks = std::move(hooks);
    control.headless = options.headless;
    control.selfTest = options.selfTest;
    control.presenter = options.presenter;
    control.requestPresenter = options.requestPresenter;
    control.anyWindowVisible = options.anyWindowVisible;
    control.quit = AppQuit::request;
    return control;
}

// A Lean or Headless boot, or a boot from a snapshot, from the device list or the tune panel goes the
// way an agent's boot goes: through the control host, which prepares the profile's own emulator.
boost::asio::awaitable<void> fleetAgentBoot(ControlPlane* plane, DeviceTarget target,
                                            std::optional<EmulatorProfile> profile,
                                            std::optional<std::string> snapshot) {
    std::shared_ptr<AppControlHost> host = plane->host();
    if (!host) {
        throw BackendFailure::unavailable("Agent control isn't running, so this boot isn't available.");
    }
    ControlDevice device = DevicesModelAgents::controlDevice(target);
    if (snapshot) {
        co_await host->bootWithSnapshot(std::move(device), std::move(*snapshot));
        co_return;
    }
    std::optional<ControlEmulatorProfile> wanted;
    if (profile) {
        wanted = *profile == EmulatorProfile::slim       ? ControlEmulatorProfile::slim
                 : *profile == EmulatorProfile::headless ? ControlEmulatorProfile::headless
                                                         : ControlEmulatorProfile::standard;
    }
    co_await host->bootWithProfile(std::move(device), wanted);
}

// The simulator services the fleet tool's clone repair, storage clean-up and storage archive steps use: over
// the model, on the default device set.
std::shared_ptr<SvcgateServices> fleetSimulatorServices(DevicesModel& model) {
    struct Held {
        explicit Held(DevicesModel& model)
            : agents(AgentParts::of(model)),
              services(agents, SvcgateServices::Locations::standard(), model.clock()) { }
        DevicesModelAgents agents;
        SvcgateServices services;
    };
    auto held = std::make_shared<Held>(model);
    return std::shared_ptr<SvcgateServices>(held, &held->services);
}

void attachFleetSimulatorServices(DevicesModel& model) {
    std::shared_ptr<SvcgateServices> services = fleetSimulatorServices(model);
    FleetTool::Services& fleet = model.fleet().services();
    fleet.cloneCommand = [services](std::string source, std::string clone, ControlPerformanceAction action,
                                    std::optional<std::string> expect) {
        return services->cloneRepair(std::move(source), std::move(clone), action, std::move(expect),
                                     std::nullopt);
    };
    fleet.storageArchiveCommand = [services](std::string udid, StorageArchiveOperation operation,
                                             std::filesystem::path folder, std::optional<std::string> stage,
                                             std::optional<std::string> confirm) {
        return services->storageArchive(std::move(udid), operation, std::move(folder), std::move(stage),
                                        std::move(confirm), std::nullopt);
    };
    fleet.storageCommand = [services](std::string udid, StorageOperation operation, std::string expect,
                                      std::optional<std::set<CleanupCategory>> selected) {
        return services->changeStorage(std::move(udid), operation, std::move(expect), std::move(selected),
                                       std::nullopt);
    };
}

} // namespace appmodelparts_detail

AppModelParts::AppModelParts(MainExecutor& main, Settings& settings, Executor control, Options options) {
    auto log = std::make_shared<ConnectionLog>();
    auto hooks = std::make_shared<AgentModelHooks>(std::make_shared<AgentPresence>(main.executor()));
    simulators_ = std::make_unique<AppSimulators>(main, log, std::move(options.simulatorView), &settings);
    inspector_ = std::make_shared<InspectorTool>(main);
    // Paired iPhones come from the desktop's secret store and are seen through Avahi; the hub
    // browses only once something is paired, and probes routes off the main thread.
    auto pairingBridge = std::make_shared<std::optional<std::filesystem::path>>();
    wifi_ = std::make_unique<WifiHub>(
        WifiHub::desktopSecrets(), AdvertBrowser::avahi(std::string(WifiHub::serviceType)), main, control,
        Tools::shared(), WifiHub::Options{.bridge = [pairingBridge] {
            return *pairingBridge ? *pairingBridge : IPhoneRouteInventory::bridgeURL();
        }});
    DevicesModelServices services = appmodelparts_detail::modelServices(
        main, options, *simulators_, log, hooks, inspector_, *wifi_, *pairingBridge);
    // The app's one pane store: the model sets its gates and developer mode, the shell and the
    // panels open, show and arrange its cards.
    panes_ = std::make_shared<PaneStore>(&settings, &Clock::live());
    services.panes = panes_;
    if (!services.builds) {
        ToolPaths tools = ToolPaths::forProcess(&settings);
        // Installs and launches reach a phone on Wi-Fi through its bridge token.
        auto runner = AdbRoutedRunner::system(tools.adb);
        services.builds = std::make_shared<BuildToolModel>(
            main, settings,
            BuildToolModel::Parts{std::move(runner), std::move(tools),
                                  std::make_shared<BuildHistory>(BuildHistory::defaultFile(Paths::process()),
                                                                 BuildHistory::defaultLimit),
                                  options.buildFolderPicker, nullptr});
    }
    builds_ = std::dynamic_pointer_cast<BuildToolModel>(services.builds);
    if (!services.network) {
        // The relays and their links run on the control threads, which outlive the main loop.
        services.network =
            std::make_shared<NetworkTool>(main, NetworkDependencies::live(control, Tools::shared()));
    }
    network_ = std::dynamic_pointer_cast<NetworkTool>(services.network);
    devices_ = std::make_unique<DevicesModel>(main, settings, std::move(services));
    if (network_) {
        DevicesModel* model = devices_.get();
        network_->onRunningChange = [model](const std::string& id, bool running) {
            model->gates().setNetworkCapture(id, running);
        };
    }
    inspector_->bind(std::make_shared<ModelInspectorSource>(devices_->shownParts(), devices_->windows()));
    caches_ = std::make_shared<CachesTool>();
    logs_ = std::make_shared<LogsTool>(main, settings);
    logs_->bind(std::make_shared<ModelLogsSource>(devices_->shownParts()));
    web_ = std::make_shared<WebTool>(main);
    web_->bind(std::make_shared<ModelWebToolSource>(devices_->shownParts(), devices_->panes()));
    control_ = std::make_unique<AgentControl>(AgentParts::of(*devices_), settings, main.executor(),
                                              std::move(control),
                                              appmodelparts_detail::controlOptions(options, hooks));
    pairs_ = std::make_unique<PairControl>(PairParts::of(*devices_));
    pairAgents_ = std::make_shared<PairAgents>(devices_->pair(), *pairs_);
    control_->plane().setPairs(pairAgents_);
    shell_ = std::make_unique<DevicesShellModel>(ShellParts::of(*devices_), std::move(options.screens));
    shell_->pair().setPairs(pairs_.get());
    DevicesShellAgents::Hooks agents = shellAgents(hooks->presence());
    ControlPlane* plane = &control_->plane();
    appmodelparts_detail::attachFleetSimulatorServices(*devices_);
    devices_->fleet().services().agentBoot = [plane](DeviceTarget target,
                                                     std::optional<EmulatorProfile> profile,
                                                     std::optional<std::string> snapshot) {
        return appmodelparts_detail::fleetAgentBoot(plane, std::move(target), profile, std::move(snapshot));
    };
    agents.mayUseAllVirtualDevices = [plane] { return plane->mayUseAllVirtualDevices(); };
    agents.toggleMayUseAllVirtualDevices = [plane] { plane->toggleMayUseAllVirtualDevices(); };
    shell_->agents().setHooks(std::move(agents));
}

bool AppModelParts::isBusy() const {
    return devices_->isBusy() || pairs_->isBusy();
}

AppModelParts::~AppModelParts() {
    // What reads the model goes before it.
    shell_.reset();
    pairAgents_.reset();
    pairs_.reset();
    control_.reset();
    inspector_->bind(nullptr);
    logs_->bind(nullptr);
    web_->bind(nullptr);
    if (network_) {
        network_->onRunningChange = nullptr;
    }
    devices_.reset();
    simulators_.reset();
    wifi_.reset();
}

} // namespace obrisk
