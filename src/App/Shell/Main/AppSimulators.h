#pragma once

// The app's simulators: the simulator runtime over this system's simulator platform (the device set
// and developer folder its environment names), and the maker of the model's simulator backends, each
// carrying the agents' controller once its session is live.
//
//   AppSimulators simulators(main, connectionLog);                  // headless: sessions show nothing
//   services.backends.simulator = simulators.backends();
//
// Made before the model and dropped after it: every backend uses the runtime. Main thread only.

#include "App/Simulator/Session/SimulatorDeviceBackend.h"

#include <functional>
#include <memory>
#include <string>

namespace obrisk {

class ConnectionLog;
class MainExecutor;
class SimRuntime;
class TestbedSimPlatform;

class AppSimulators {
public:
    using ViewMaker = std::function<std::shared_ptr<SimulatorView>(std::shared_ptr<TouchFeedbackChannel>)>;

    // `makeView`: the view of a new session; none for an app that shows nothing.
    AppSimulators(MainExecutor& main, std::shared_ptr<ConnectionLog> connectionLog, ViewMaker makeView = {});
    ~AppSimulators();
    AppSimulators(const AppSimulators&) = delete;
    AppSimulators& operator=(const AppSimulators&) = delete;

    std::function<std::shared_ptr<SimulatorScreenBackend>(std::string udid, bool isWatch)> backends() const;

private:
    std::unique_ptr<TestbedSimPlatform> platform_;
    std::unique_ptr<SimRuntime> runtime_;
    SimulatorBackendServices services_;
};

} // namespace obrisk
