/*
 * Runs a blocking stop once on a detached thread, lets callers wait a limited time for its
 * outcome, and words the result as one message. The first stop() claims the flag and starts the
 * work; later calls drop their own work and wait on the same latch. problem() keeps no state and
 * works only from what its caller passes in.
 */
#include "Devices/Simulator/Link/SimulatorCleanup.h"

#include "Runtime/Offload.h"

#include <exception>
#include <thread>
#include <vector>

namespace obrisk {

boost::asio::awaitable<std::optional<bool>> SimulatorCleanup::Services::stop(Clock::Duration within,
                                                                             std::function<bool()> work) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = !started_;
        started_ = true;
    }
    if (first) {
        // Detached on purpose: a daemon that never answers must not hold the caller, and the latch
        // (shared by copy) outlives this object if the work outlives the backend.
        offloadDetached(
            [result = result_, work = std::move(work)] {
                bool value = false;
                try {
                    value = work();
                } catch (const std::exception&) {
                    // Settling false here answers the waiters at once; an unsettled latch would
                    // keep them until their time ran out.
                    value = false;
                }
                result.settle(value);
            },
            "sim.cleanup");
    }
    co_return co_await result_.value(within, clock_);
}

bool SimulatorCleanup::Services::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

std::optional<std::string> SimulatorCleanup::problem(const std::optional<std::string>& controller,
                                                     bool servicesStopped, std::optional<bool> inputDrained) {
    std::vector<std::string> parts;
    if (controller) {
        parts.push_back(*controller);
    }
    if (!servicesStopped) {
        parts.emplace_back(timeoutText);
    }
    // An empty optional also differs from true, so a drain result lost to the time-out adds this
    // text after the time-out text.
    if (inputDrained != true) {
        parts.emplace_back(drainText);
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    std::string text = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        text += " " + parts[i];
    }
    return text;
}

} // namespace obrisk
