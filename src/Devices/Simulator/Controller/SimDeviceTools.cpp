#include "Devices/Simulator/Controller/SimDeviceTools.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Offload.h"
#include "Runtime/OneShot.h"

namespace obrisk {

namespace {

constexpr const char* noToolText = "This simulator's control tool isn't available.";

} // namespace

SimDeviceTools::SimDeviceTools(std::string udid, std::shared_ptr<SimDevice> device, Options options)
    : udid_(std::move(udid)), run_(std::move(options.run)), xcrun_(std::move(options.xcrun)),
      runWithEnvironment_(std::move(options.runWithEnvironment)),
      runStoppable_(std::move(options.runStoppable)) {
    if (options.runtime) {
        calls_.emplace(std::move(device), options.runtime->platform());
        // Started directly from the developer folder, not through xcrun.
        simctl_ = std::filesystem::path(options.runtime->developerDir()) / "usr/bin/simctl";
    }
}

boost::asio::awaitable<std::string> SimDeviceTools::runTool(const SimToolRun& run,
                                                            const RunStoppable& stoppable,
                                                            std::filesystem::path executable,
                                                            std::vector<std::string> arguments,
                                                            Clock::Duration timeout, std::stop_token stop) {
    throwIfCancelled(stop);
    if (!stoppable || !stop.stop_possible()) {
        std::string output = co_await run(std::move(executable), std::move(arguments), timeout);
        co_return output;
    }
    std::string output;
    try {
        output = co_await stoppable(std::move(executable), std::move(arguments), timeout, stop);
    } catch (...) {
        // A tool ended for a caller that left is that caller's cancellation, not the tool's failure.
        throwIfCancelled(stop);
        throw;
    }
    co_return output;
}

boost::asio::awaitable<std::string> SimDeviceTools::simctl(std::string subcommand,
                                                           std::vector<std::string> arguments,
                                                           Clock::Duration timeout,
                                                           std::stop_token stop) const {
    if (!run_) {
        throw ControlError::unavailable(noToolText);
    }
    arguments.insert(arguments.begin(), udid_);
    arguments.insert(arguments.begin(), std::move(subcommand));
    std::string output =
        co_await runTool(run_, runStoppable_, simctl_, std::move(arguments), timeout, std::move(stop));
    co_return output;
}

boost::asio::awaitable<void> SimDeviceTools::simctlAsIs(std::vector<std::string> arguments,
                                                        Clock::Duration timeout, std::stop_token stop) const {
    if (!run_) {
        throw ControlError::unavailable(noToolText);
    }
    co_await runTool(run_, runStoppable_, simctl_, std::move(arguments), timeout, std::move(stop));
}

boost::asio::awaitable<void>
SimDeviceTools::simctlWithEnvironment(std::vector<std::string> arguments, Clock::Duration timeout,
                                      std::map<std::string, std::string> environment,
                                      std::stop_token stop) const {
    if (!runWithEnvironment_) {
        throw ControlError::unavailable(noToolText);
    }
    co_await runWithEnvironment_(simctl_, std::move(arguments), timeout, std::move(environment),
                                 std::move(stop));
}

boost::asio::awaitable<std::string> SimDeviceTools::xcrun(std::vector<std::string> arguments,
                                                          Clock::Duration timeout,
                                                          std::stop_token stop) const {
    if (!run_) {
        throw ControlError::unavailable(noToolText);
    }
    std::string output =
        co_await runTool(run_, runStoppable_, xcrun_, std::move(arguments), timeout, std::move(stop));
    co_return output;
}

boost::asio::awaitable<std::string> SimDeviceTools::guest(std::vector<std::string> arguments,
                                                          Clock::Duration timeout,
                                                          std::stop_token stop) const {
    std::string output = co_await simctl("spawn", std::move(arguments), timeout, std::move(stop));
    co_return output;
}

const SimDeviceCalls& SimDeviceTools::calls() const {
    if (!calls_) {
        throw ControlError::unavailable("This simulator's device calls aren't available.");
    }
    return *calls_;
}

double SimDeviceTools::screenScale() const {
    return calls_ ? calls_->screenScale() : 3;
}

boost::asio::awaitable<void> SimDeviceTools::offThread(std::function<void()> work, std::stop_token stop) {
    throwIfCancelled(stop);
    if (!stop.stop_possible()) {
        co_await offload(std::move(work), "sim.work");
        co_return;
    }
    // Wrapped: a bare exception_ptr would read as the completion's error to Asio.
    struct Outcome {
        std::exception_ptr failure;
    };
    OneShot<Outcome> latch;
    offloadDetached(
        [work = std::move(work), latch] {
            try {
                work();
                latch.settle({});
            } catch (...) {
                latch.settle({std::current_exception()});
            }
        },
        "sim.work");
    Outcome outcome;
    {
        std::stop_callback leaving(stop, [latch] { latch.settle({std::make_exception_ptr(Cancelled())}); });
        outcome = co_await latch.value();
    }
    if (outcome.failure) {
        std::rethrow_exception(outcome.failure);
    }
}

} // namespace obrisk
