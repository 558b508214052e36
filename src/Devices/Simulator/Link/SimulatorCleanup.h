#pragma once

// The bounded stop of a simulator's input and framebuffer services, and the one text that reports
// a teardown that could not be confirmed.
//
//   SimulatorCleanup::Services cleanup;
//   std::optional<bool> drained = co_await cleanup.stop(5s, [&] { return hid.stop(); });
//   auto problem = SimulatorCleanup::problem(controllerProblem, drained.has_value(), drained);
//
// Stopping those services blocks in the simulator's daemons and can hang when the simulator is in
// trouble. The work therefore runs once, on a thread of its own, and callers wait for it only as
// long as they choose; the work goes on past that and a later stop() gets its result at once.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "Runtime/Clock.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace obrisk {

class SimulatorCleanup {
public:
    static constexpr const char* timeoutText =
        "The simulator input or framebuffer service did not finish stopping within 5 seconds.";
    static constexpr const char* drainText =
        "The simulator input daemon did not confirm that pending input was drained.";

    class Services {
    public:
        explicit Services(Clock& clock = Clock::live()) : clock_(clock) { }
        Services(const Services&) = delete;
        Services& operator=(const Services&) = delete;

        // Hands `work` to a thread of its own the first time; every call then waits at most
        // `within` for its result. Nothing when the time passed first. Never throws.
        boost::asio::awaitable<std::optional<bool>> stop(Clock::Duration within, std::function<bool()> work);

        bool started() const;

    private:
        Clock& clock_;
        mutable std::mutex mutex_;
        bool started_ = false;
        OneShot<bool> result_;
    };

    // The controller's problem, then the time-out text when the services did not stop in time, then
    // the drain text unless the input was confirmed drained; joined by one blank. Nothing when all
    // went well.
    static std::optional<std::string> problem(const std::optional<std::string>& controller,
                                              bool servicesStopped, std::optional<bool> inputDrained);
};

} // namespace obrisk
