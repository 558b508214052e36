#include "App/Shell/Main/AppSimulators.h"

#include "App/Control/PersonRequests.h"
#include "Devices/Common/Tools.h"
#include "Devices/Simulator/Controller/SimulatorController.h"
#include "Devices/Simulator/Link/SimRuntime.h"
#include "Platform/Simulator/TestbedSimPlatform.h"
#include "Runtime/Paths.h"
#include "Runtime/Settings.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace obrisk {

AppSimulators::AppSimulators(MainExecutor& main, std::shared_ptr<ConnectionLog> connectionLog,
                             ViewMaker makeView, const Settings* settings)
    : platform_(std::make_unique<TestbedSimPlatform>(
          TestbedSimPlatform::Config::fromEnvironment(Paths::processEnvironment()))),
      runtime_(std::make_unique<SimRuntime>(*platform_)) {
    const Tools* tools = &Tools::shared();
    SimulatorController::Options agents = agentOptions(*tools, settings);
    agents.runtime = runtime_.get();
    services_.main = &main;
    services_.runtime = runtime_.get();
    services_.tools = tools;
    services_.connectionLog = std::move(connectionLog);
    services_.makeView = std::move(makeView);
    services_.makeLive = simulatorControllerMaker(std::move(agents));
}

AppSimulators::~AppSimulators() = default;

SimulatorController::Options AppSimulators::agentOptions(const Tools& tools, const Settings* settings) {
    SimulatorController::Options agents;
    agents.xcrun = tools.xcrun();
    agents.run = simToolRunner(tools);
    agents.runStoppable = [tools = &tools](std::filesystem::path executable,
                                           std::vector<std::string> arguments, Clock::Duration timeout,
                                           std::stop_token stop) {
        return tools->run(std::move(executable), std::move(arguments), timeout, std::nullopt,
                          std::move(stop));
    };
    // A launch with variables for the app: they reach simctl with its child prefix, over the app's own
    // environment.
    agents.runWithEnvironment = [tools = &tools](std::filesystem::path executable,
                                                 std::vector<std::string> arguments, Clock::Duration timeout,
                                                 std::map<std::string, std::string> environment,
                                                 std::stop_token stop) {
        return tools->run(std::move(executable), std::move(arguments), timeout, std::move(environment),
                          std::move(stop));
    };
    // The person is asked through the control plane's prompts; the agent's stop takes one down.
    agents.askPerson = [](JSONValue arguments, std::stop_token stop) {
        return PersonRequests::askShared(std::move(arguments), CallContext(std::move(stop)));
    };
    if (std::optional<std::string> folder = settings ? settings->string(crashReportsKey) : std::nullopt;
        folder && std::filesystem::path(*folder).is_absolute()) {
        agents.crashReports = std::filesystem::path(*folder);
    }
    return agents;
}

std::function<std::shared_ptr<SimulatorScreenBackend>(std::string udid, bool isWatch)>
AppSimulators::backends() const {
    return simulatorBackendMaker(services_);
}

void AppSimulators::useBuiltTestbedUnlessNamed() {
    auto named = [](const char* name) {
        const char* value = ::getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (named("DEVELOPER_DIR") || named("OBRISK_DEVELOPER_DIR") || named("OBRISK_XCRUN")) {
        return;
    }
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return;
    }
    std::filesystem::path developer = executable.parent_path().parent_path() / "testbed" / "Developer";
    if (!std::filesystem::exists(developer / "usr" / "bin" / "xcrun", error)) {
        return;
    }
    ::setenv("OBRISK_DEVELOPER_DIR", developer.c_str(), 1);
    ::setenv("OBRISK_XCRUN", (developer / "usr" / "bin" / "xcrun").c_str(), 1);
}

} // namespace obrisk
