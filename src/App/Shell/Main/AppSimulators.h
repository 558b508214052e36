#pragma once

// The app's simulators: the simulator runtime over this system's simulator platform (the device set
// and developer folder its environment names), and the maker of the model's simulator backends, each
// carrying the agents' controller once its session is live.
//
//   AppSimulators simulators(main, connectionLog);                  // headless: sessions show nothing
//   services.backends.simulator = simulators.backends();
//   AppSimulators::useBuiltTestbedUnlessNamed();                    // in main, before threads
//
// Made before the model and dropped after it: every backend uses the runtime. Main thread only.

#include "Devices/Simulator/Controller/SimulatorController.h"
#include "Devices/Simulator/Session/SimulatorDeviceBackend.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace obrisk {

class ConnectionLog;
class MainExecutor;
class Settings;
class Tools;
class SimRuntime;
class TestbedSimPlatform;

class AppSimulators {
public:
    using ViewMaker = std::function<std::shared_ptr<SimulatorView>(std::shared_ptr<TouchFeedbackChannel>)>;

    // The setting naming the folder the simulators' crash reports are read from (an absolute path);
    // without it, the system's crash report folder (Paths::crashReports()).
    static constexpr std::string_view crashReportsKey = "crashReportsFolder";

    // `makeView`: the view of a new session; none for an app that shows nothing.
    AppSimulators(MainExecutor& main, std::shared_ptr<ConnectionLog> connectionLog, ViewMaker makeView = {},
                  const Settings* settings = nullptr);
    ~AppSimulators();
    AppSimulators(const AppSimulators&) = delete;
    AppSimulators& operator=(const AppSimulators&) = delete;

    std::function<std::shared_ptr<SimulatorScreenBackend>(std::string udid, bool isWatch)> backends() const;
    // What the agents' controller of every session is given, but the runtime: the tools, the person
    // to ask (the control plane's prompts) and the crash report folder.
    static SimulatorController::Options agentOptions(const Tools& tools, const Settings* settings);

    // On a system without a developer folder of its own, the testbed's beside this executable
    // (../testbed/Developer) serves the simulators: OBRISK_DEVELOPER_DIR and OBRISK_XCRUN name it
    // unless the environment already names a developer folder or xcrun. Call first thing in main,
    // before any thread starts, so that the app's tools and the processes it starts see the same.
    static void useBuiltTestbedUnlessNamed();

private:
    std::unique_ptr<TestbedSimPlatform> platform_;
    std::unique_ptr<SimRuntime> runtime_;
    SimulatorBackendServices services_;
};

} // namespace obrisk
