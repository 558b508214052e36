#include "App/Shell/Main/AppSimulators.h"

#include "App/Model/Tools.h"
#include "App/Simulator/Controller/SimulatorController.h"
#include "App/Simulator/SimRuntime.h"
#include "Platform/Simulator/TestbedSimPlatform.h"
#include "Runtime/Paths.h"

namespace obrisk {

AppSimulators::AppSimulators(MainExecutor& main, std::shared_ptr<ConnectionLog> connectionLog,
                             ViewMaker makeView)
    : platform_(std::make_unique<TestbedSimPlatform>(
          TestbedSimPlatform::Config::fromEnvironment(Paths::processEnvironment()))),
      runtime_(std::make_unique<SimRuntime>(*platform_)) {
    const Tools* tools = &Tools::shared();
    SimulatorController::Options agents;
    agents.runtime = runtime_.get();
    agents.xcrun = tools->xcrun();
    agents.run = simToolRunner(*tools);
    services_.main = &main;
    services_.runtime = runtime_.get();
    services_.tools = tools;
    services_.connectionLog = std::move(connectionLog);
    services_.makeView = std::move(makeView);
    services_.makeLive = simulatorControllerMaker(std::move(agents));
}

AppSimulators::~AppSimulators() = default;

std::function<std::shared_ptr<SimulatorScreenBackend>(std::string udid, bool isWatch)>
AppSimulators::backends() const {
    return simulatorBackendMaker(services_);
}

} // namespace obrisk
