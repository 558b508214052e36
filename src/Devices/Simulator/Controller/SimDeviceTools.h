#pragma once

// How a simulator's controller reaches the simulator apart from its screen and input: the control
// tool run for this device (with the device's UDID after the subcommand), commands run inside the
// simulator, the simulator list through xcrun, the device's own calls, and blocking work run off
// the caller.
//
//   SimDeviceTools tools(udid, device, {.runtime = &runtime, .run = runTool, .xcrun = xcrun});
//   std::string out = co_await tools.simctl("install", {path}, std::chrono::seconds(180));
//   co_await tools.offThread([device = tools.calls()] { device.openURL(url); });
//
// Thread-safe: nothing changes after construction. Moderately heavy: pulls Boost.Asio's awaitable.

#include "Devices/Simulator/Input/SimInputRoute.h"
#include "Devices/Simulator/Link/SimDeviceCalls.h"
#include "Devices/Simulator/Link/SimRuntime.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

class SimDeviceTools {
public:
    // Runs a tool with variables laid over the app's environment; the stop ends it as its time-out does.
    using RunWithEnvironment = std::function<boost::asio::awaitable<std::string>(
        std::filesystem::path, std::vector<std::string>, Clock::Duration, std::map<std::string, std::string>,
        std::stop_token)>;
    // Runs a tool that a stop ends as its time-out does.
    using RunStoppable = std::function<boost::asio::awaitable<std::string>(
        std::filesystem::path, std::vector<std::string>, Clock::Duration, std::stop_token)>;

    struct Options {
        const SimRuntime* runtime = nullptr;
        SimToolRun run;
        std::filesystem::path xcrun = "/usr/bin/xcrun";
        RunWithEnvironment runWithEnvironment;
        // Without it a stopped xcrun runs to its end.
        RunStoppable runStoppable;
    };

    SimDeviceTools(std::string udid, std::shared_ptr<SimDevice> device, Options options);

    // Runs `executable` through `stoppable` when there is such a runner and the stop can come (a
    // run the stop ended is Cancelled, whatever the tool's failure then), else through `run`.
    static boost::asio::awaitable<std::string> runTool(const SimToolRun& run, const RunStoppable& stoppable,
                                                       std::filesystem::path executable,
                                                       std::vector<std::string> arguments,
                                                       Clock::Duration timeout, std::stop_token stop);

    // Whether the control tool can be run at all.
    bool canRun() const noexcept { return static_cast<bool>(run_); }
    // One run of the control tool with the UDID after the subcommand; its output. ControlError
    // unavailable without a tool runner. A stop ends the tool when there is a runner that can stop
    // it, and the run with Cancelled; so for the runs below.
    boost::asio::awaitable<std::string> simctl(std::string subcommand, std::vector<std::string> arguments,
                                               Clock::Duration timeout, std::stop_token stop = {}) const;
    // The control tool with these arguments as they are (no UDID added); without a runner, nothing.
    boost::asio::awaitable<void> simctlAsIs(std::vector<std::string> arguments, Clock::Duration timeout,
                                            std::stop_token stop = {}) const;
    // The same with variables for the launched app; ControlError unavailable without that runner.
    boost::asio::awaitable<void> simctlWithEnvironment(std::vector<std::string> arguments,
                                                       Clock::Duration timeout,
                                                       std::map<std::string, std::string> environment,
                                                       std::stop_token stop) const;
    // xcrun with these arguments; its output. ControlError unavailable without a tool runner.
    boost::asio::awaitable<std::string> xcrun(std::vector<std::string> arguments, Clock::Duration timeout,
                                              std::stop_token stop = {}) const;
    // One command inside the simulator ("spawn <udid> ..."), 10 s unless told; its output.
    boost::asio::awaitable<std::string> guest(std::vector<std::string> arguments,
                                              Clock::Duration timeout = std::chrono::seconds(10),
                                              std::stop_token stop = {}) const;
    // The device's calls; ControlError unavailable without a runtime.
    const SimDeviceCalls& calls() const;
    // The screen's scale, 3 when the device cannot tell.
    double screenScale() const;
    // Runs a blocking device call off the caller. A stop asked for while the runtime has not answered
    // gives the wait up with Cancelled: the call keeps its thread until the runtime returns, and its
    // answer then lands nowhere.
    static boost::asio::awaitable<void> offThread(std::function<void()> work, std::stop_token stop = {});

    const std::filesystem::path& simctlPath() const noexcept { return simctl_; }
    const SimToolRun& runner() const noexcept { return run_; }
    const RunStoppable& stoppableRunner() const noexcept { return runStoppable_; }
    const std::string& udid() const noexcept { return udid_; }

private:
    std::string udid_;
    std::optional<SimDeviceCalls> calls_;
    std::filesystem::path simctl_;
    SimToolRun run_;
    std::filesystem::path xcrun_;
    RunWithEnvironment runWithEnvironment_;
    RunStoppable runStoppable_;
};

} // namespace obrisk
