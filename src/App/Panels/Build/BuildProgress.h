#pragma once

// The one build-and-run at a time: its phase, its last 400 output lines, the run it follows and the
// task that follows it, and the devices whose build work a run left interrupted. A run reports its
// result or error in the panel's status, teaches the folders the app it built and is added to the
// records when it ends.
//
//   progress.begin(device);                               // log and status cleared, preparing
//   progress.follow(service.startRun(...), recorded, keepAlive);
//   bool clean = co_await progress.finish(device, patience, quitting);   // a device's teardown
//
// Main thread only. Every change the panel shows is reported to `changed`.

#include "DeviceManagement/BuildService.h"
#include "Runtime/Clock.h"
#include "Runtime/MainTask.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

namespace obrisk {

class BuildFolders;
class BuildRecords;
class MainExecutor;

// What the panel says of the last thing the person started: a result, an error, or neither.
struct BuildStatus {
    std::optional<std::string> result;
    std::optional<std::string> error;
};

class BuildProgress {
public:
    static constexpr std::size_t logLimit = 400;

    // What a run is recorded as, and the key under which the folders keep what it taught.
    struct Recorded {
        std::string project;
        std::string selection;
        std::optional<std::string> key;
        bool gradle = false;
        std::optional<std::string> device;
        // Called once the run's app is installed (and launched) on the device.
        std::function<void()> installed;
    };

    BuildProgress(MainExecutor& main, Clock& clock, BuildStatus& status, BuildFolders& folders,
                  BuildRecords& records, std::function<void()> changed)
        : main_(main), clock_(clock), status_(status), folders_(folders), records_(records),
          changed_(std::move(changed)) { }
    ~BuildProgress();
    BuildProgress(const BuildProgress&) = delete;
    BuildProgress& operator=(const BuildProgress&) = delete;

    // A run on `device` is about to start: the log, the result and the error are cleared and the
    // phase is preparing.
    void begin(std::optional<std::string> device);
    // Follows the started run's events until it has fully ended; `keepAlive` holds the owner
    // meanwhile.
    void follow(BuildRun run, Recorded recorded, std::shared_ptr<const void> keepAlive);
    // Stops the run in progress (it is still recorded, as cancelled).
    void cancel();
    // Cancels a run on the device (waiting up to `patience` first while it installs or launches);
    // true when no build work on it was left interrupted. Clears the device's mark.
    boost::asio::awaitable<bool> finish(std::string id, Clock::Duration patience, OneShot<> quitting);

    const std::optional<BuildPhase>& phase() const noexcept { return phase_; }
    const std::deque<std::string>& log() const noexcept { return log_; }
    bool interrupted(const std::string& device) const { return interrupted_.contains(device); }

private:
    boost::asio::awaitable<void> consume(std::shared_ptr<const void> keepAlive, BuildRun run,
                                         std::shared_ptr<Recorded> recorded, std::stop_token stop);
    void append(std::string line);

    MainExecutor& main_;
    Clock& clock_;
    BuildStatus& status_;
    BuildFolders& folders_;
    BuildRecords& records_;
    const std::function<void()> changed_;

    std::optional<BuildPhase> phase_;
    std::deque<std::string> log_;
    MainTask running_;
    std::optional<std::string> runningDevice_;
    std::optional<OneShot<BuildCompletion>> completion_;
    std::optional<BuildRun> current_;
    std::set<std::string> interrupted_;
};

} // namespace obrisk
