#pragma once

// The app model with what lives beside it for the whole run, for both ways of running:
// the model itself, the agents' control of it, and the shell's view of it. Made before the app's
// windows and dropped after them.
//
//   ExecutorPool controlThreads(AgentControl::controlThreads);   // outlives the main loop
//   AppModelParts model(main, settings, controlThreads.executor(), {.headless = true});
//   model.devices().inventory().startRefreshing();
//   model.control().start();
//
// Main thread only.

#include "App/Control/AgentControl.h"
#include "App/Shell/Main/AppSimulators.h"
#include "Runtime/Executors.h"

#include <functional>
#include <memory>

namespace obrisk {

class DevicesModel;
class DevicesShellModel;
class PairAgents;
class PairControl;
class InspectorTool;
class LogsTool;
class NetworkTool;
class PaneStore;
class WebTool;
struct AndroidBackendOptions;
class MainExecutor;
struct DevicesModelServices;
class BuildFolderPicker;
class BuildToolModel;
class CachesTool;
struct IPhoneBackendOptions;
class ScreenMetrics;
class Settings;
class WifiHub;

class AppModelParts {
public:
    struct Options {
        bool headless = true;
        bool selfTest = false;
        // Shows the agents' consent alerts (windows only).
        AlertPresenter* presenter = nullptr;
        // Shows the agents' help requests where there is no presenter: headless, the alert windows
        // on a display the app can reach.
        AlertPresenter* requestPresenter = nullptr;
        std::function<bool()> anyWindowVisible;
        // Binds the model's services the caller owns (the simulator backends, the desktop) before
        // the model is made.
        std::function<void(DevicesModelServices&)> services;
        // The screen the stage window is on, for Actual Size and Fit to Screen (windows only).
        std::shared_ptr<ScreenMetrics> screens;
        // The view of each simulator session (windows only; headless sessions show nothing).
        AppSimulators::ViewMaker simulatorView;
        // Binds what the Android backends are made with (their views in windows; the bridge, its
        // routes and the agent's files elsewhere) before the makers are installed.
        std::function<void(AndroidBackendOptions&)> android;
        // Binds what the iPhone bridge's backends are made with (their view in windows, another
        // bridge in tests) before the maker is installed.
        std::function<void(IPhoneBackendOptions&)> iPhone;
        // Where the Build panel asks for project folders (windows only; headless nobody is asked).
        std::shared_ptr<BuildFolderPicker> buildFolderPicker;
    };

    AppModelParts(MainExecutor& main, Settings& settings, Executor control, Options options);
    ~AppModelParts();
    AppModelParts(const AppModelParts&) = delete;
    AppModelParts& operator=(const AppModelParts&) = delete;

    DevicesModel& devices() const noexcept { return *devices_; }
    // The app's one pane store, which the model sees only as its ModelPanes.
    PaneStore& panes() const noexcept { return *panes_; }
    AgentControl& control() const noexcept { return *control_; }
    DevicesShellModel& shell() const noexcept { return *shell_; }
    PairControl& pairs() const noexcept { return *pairs_; }
    // Whether the model or the pair still has work under way that must end before these parts go.
    bool isBusy() const;
    // The model's inspector, reading the shown device through the model.
    InspectorTool& inspector() const noexcept { return *inspector_; }
    // The model's logs tool, fetching the shown device's lines through the model.
    LogsTool& logs() const noexcept { return *logs_; }
    // The model's one web tool: the shown device's web pages for the web pane and its tab.
    const std::shared_ptr<WebTool>& web() const noexcept { return web_; }
    // The one network tool: each device's capture for the network pane, ended at the device's
    // teardown; none when a test gave the model a network use of its own.
    const std::shared_ptr<NetworkTool>& network() const noexcept { return network_; }
    // The Build panel's model, the one the model tears devices down with; none when a test gave
    // the model a build tool of its own.
    const std::shared_ptr<BuildToolModel>& builds() const noexcept { return builds_; }
    // The developer caches pane's one tool, with a caches service of its own.
    const std::shared_ptr<CachesTool>& caches() const noexcept { return caches_; }
    // The Wi-Fi hub the iPhone rows, their backends and the pairing guides share.
    WifiHub& wifi() const noexcept { return *wifi_; }

private:
    // Made before the model and dropped after it: the model's iPhone inventory asks it.
    std::unique_ptr<WifiHub> wifi_;
    // Made before the model and dropped after it: every simulator backend uses its runtime.
    std::unique_ptr<AppSimulators> simulators_;
    std::shared_ptr<InspectorTool> inspector_;
    std::shared_ptr<LogsTool> logs_;
    std::shared_ptr<WebTool> web_;
    std::shared_ptr<BuildToolModel> builds_;
    std::shared_ptr<NetworkTool> network_;
    std::shared_ptr<CachesTool> caches_;
    std::shared_ptr<PaneStore> panes_; // made before the model and dropped after it
    std::unique_ptr<DevicesModel> devices_;
    std::unique_ptr<AgentControl> control_;
    std::unique_ptr<PairControl> pairs_;
    std::shared_ptr<PairAgents> pairAgents_; // the pair as agents reach it, held weakly by the plane
    std::unique_ptr<DevicesShellModel> shell_;
};

} // namespace obrisk
