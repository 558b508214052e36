#pragma once

// Worker mode of the app's executable: started by the app's accessibility client with
// "--simulator-accessibility-worker" and a simulator's UDID, it reads one query per line on its
// standard input and writes one reply per line on its standard output, and never reaches the rest
// of the app. The app's main calls the check before anything else:
//
//   int main(int argc, char** argv) {
//       SimAccessibilityWorker::runIfRequested(argc, argv, makeWorkerHost);   // returns unless a worker
//       ...
//   }
//
// Exit statuses: 0 end of input; 1 reading input or writing a reply failed; 64 wrong arguments,
// more than 4 MiB of unfinished input, a line that is not a query, an application query without a
// positive pid; 65 a reply that cannot be written (none, not encodable, over 4 MiB); 70 a reply not
// written 8 seconds after its query began to be served. A query that fails otherwise gets an error
// reply and the worker goes on.

#include "Devices/Simulator/Accessibility/SimAccessibilityQuery.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityReply.h"
#include "Platform/Simulator/SimAccessibilityService.h"
#include "Platform/Simulator/SimPlatform.h"
#include "Runtime/Clock.h"
#include "Runtime/Executors.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

// One simulator as the worker needs it, looked up afresh for every query.
struct SimAccessibilityDeviceView {
    bool booted = false;
    // The runtime's version text ("versionString", else "version"), when it has one as text.
    std::optional<std::string> runtimeVersion;
    // The platform's device, handed to the automation bootstrap and to the channel's making.
    std::shared_ptr<SimDevice> object;
};

// What the worker uses of the simulator runtime.
class SimAccessibilityWorkerHost {
public:
    virtual ~SimAccessibilityWorkerHost() = default;
    // Throws ControlError (for example unavailable "This simulator no longer exists.").
    virtual SimAccessibilityDeviceView device(const std::string& udid) = 0;
    // The channel into the device's accessibility service, null when it offers none. Asked only
    // for the reader the worker keeps, so the lookup of every query makes none.
    virtual std::shared_ptr<SimAccessibilityChannel> channel(const SimAccessibilityDeviceView& device) = 0;
    // The automation bootstrap of runtimes that need one; blocks; throws.
    virtual void bootstrap(const SimAccessibilityDeviceView& device, Clock::Duration within) = 0;
};

class SimAccessibilityWorker {
public:
    static constexpr std::string_view flag = "--simulator-accessibility-worker";
    // A reply not written this long after its query began to be served ends the worker.
    static constexpr Clock::Duration watchdog = std::chrono::seconds(8);
    // Every step of one query shares this budget, so that a slow screen is answered as a time-out
    // before the watchdog ends the worker.
    static constexpr Clock::Duration queryBudget = std::chrono::seconds(7);
    static constexpr std::size_t maxPendingInput = 4194304;

    using HostMaker = std::function<std::unique_ptr<SimAccessibilityWorkerHost>()>;

    // Returns at once unless the arguments ask for worker mode; otherwise serves queries until the
    // process exits and never returns. The host is made only in worker mode.
    static void runIfRequested(int argc, const char* const* argv, const HostMaker& makeHost);

    // The UDID in canonical upper-case form: 36 characters, hexadecimal groups of 8-4-4-4-12 joined by
    // hyphens, in any letter case; nothing for anything else.
    static std::optional<std::string> canonicalUDID(std::string_view text);

    struct Options {
        int input = 0;
        int output = 1;
        Clock* clock = nullptr;
        // Runs the query tasks and the reader's strand.
        Executor executor;
        // Ends the process with a status; in tests it records the status and the worker stops.
        std::function<void(int status)> exit;
    };

    SimAccessibilityWorker(std::string udid, SimAccessibilityWorkerHost& host, Options options);
    // Stops serving, waits for the input thread (which ends at the end of its input or at exit) and
    // for the query being served to let go.
    ~SimAccessibilityWorker();
    SimAccessibilityWorker(const SimAccessibilityWorker&) = delete;
    SimAccessibilityWorker& operator=(const SimAccessibilityWorker&) = delete;

    // Starts reading queries.
    void start();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace obrisk
