#pragma once

// The app's side of one simulator's accessibility worker: a child process that is the app's own
// executable in worker mode, started on the first query and kept while queries succeed. Every
// exchange with it runs one at a time on a serial queue of the client's own, under a deadline, and
// a child that failed in any way is stopped (killed when it does not leave at once) and replaced by
// the next query.
//
//   SimAccessibilityProcess worker(udid);          // starts nothing yet
//   SimAccessibilityReply reply = co_await worker.query(SimAccessibilityQuery::Kind::tree, {}, true, 8s,
//   context); co_await worker.withAppChange(launchApp);      // queries fail fast while the app changes
//   co_await worker.restart();                     // the next query starts a fresh worker
//   bool gone = co_await worker.close();           // false when the worker could not be confirmed gone
//
// Failures: ControlError (the texts below and the worker's own), Cancelled, JSONDecodeError of a reply
// that does not decode, std::system_error when the worker cannot be started.
// Any operation may be called from any thread, also at the same time.

#include "Devices/Simulator/Accessibility/SimAccessibilityProcessChild.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityQuery.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityReply.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace obrisk {

class SimAccessibilityProcess {
public:
    // One worker process, and how it is started.
    using Child = SimAccessibilityProcessChild;
    using Command = Child::Command;

    static constexpr Clock::Duration longestQuery = std::chrono::seconds(8);
    static constexpr Clock::Duration controlLimit = std::chrono::seconds(2);

    // Without a command the worker is this process's own executable ("/proc/self/exe", never the
    // name it was started by nor a search of the path) with "--simulator-accessibility-worker" and
    // the UDID.
    explicit SimAccessibilityProcess(std::string udid, std::optional<Command> command = std::nullopt,
                                     Clock& clock = Clock::live());
    // Kills the current worker if it runs; waits for nothing.
    ~SimAccessibilityProcess();
    SimAccessibilityProcess(const SimAccessibilityProcess&) = delete;
    SimAccessibilityProcess& operator=(const SimAccessibilityProcess&) = delete;

    static Command defaultCommand(const std::string& udid);

    // One query, answered within `within` (at most 8 s). Cancelling `context` kills the worker.
    boost::asio::awaitable<SimAccessibilityReply> query(SimAccessibilityQuery::Kind kind,
                                                        std::optional<std::int32_t> pid,
                                                        bool prepareAccessibility, Clock::Duration within,
                                                        CallContext context = {});
    // Runs `operation` (an app launch, termination or URL opening) with queries held off and the
    // worker stopped first, so that no reading straddles the change.
    boost::asio::awaitable<void> withAppChange(std::function<boost::asio::awaitable<void>()> operation,
                                               CallContext context = {});
    // Stops the worker for good; true when it is confirmed gone (or there was none).
    boost::asio::awaitable<bool> close();
    // Stops the current worker; the next query starts a fresh one.
    boost::asio::awaitable<void> restart();

    // The current worker's process id, when one runs.
    std::optional<pid_t> workerPid() const;

    static const char* closedOrChanging() noexcept;
    static const char* cleanupUnconfirmed() noexcept;
    static const char* serviceSilent() noexcept;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace obrisk
