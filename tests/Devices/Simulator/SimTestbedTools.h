#pragma once

// A tool runner for tests over the testbed: each run is a real child through the process runner,
// failing on a non-zero exit as the app's runner does.

#include "DeviceManagement/ProcessRunner.h"
#include "Devices/Simulator/Input/SimInputRoute.h"

#include <chrono>
#include <memory>

namespace obrisk {

inline boost::asio::awaitable<std::string> runTestbedTool(std::shared_ptr<SystemProcessRunner> runner,
                                                          std::filesystem::path tool,
                                                          std::vector<std::string> arguments,
                                                          Clock::Duration timeout) {
    ProcessRequest request(tool.string(), std::move(arguments),
                           std::chrono::duration<double>(timeout).count(), 64 << 20);
    ProcessOutput output = co_await runner->run(std::move(request));
    co_return output.standardOutput;
}

inline SimToolRun testbedToolRun() {
    auto runner = std::make_shared<SystemProcessRunner>();
    return [runner](std::filesystem::path tool, std::vector<std::string> arguments, Clock::Duration timeout) {
        return runTestbedTool(runner, std::move(tool), std::move(arguments), timeout);
    };
}

} // namespace obrisk
