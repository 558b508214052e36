#pragma once

// A simulator's log as control log rows. The first query starts a live "log stream" inside the
// simulator and keeps its newest 20,000 raw lines; each query is answered from them, newest first,
// and a query that reaches back before the stream began fetches the older part once with "log show".
//
//   auto logs = SimLogs::make(udid, developerDir / "usr/bin/simctl", runTool);
//   std::vector<ControlLogLine> rows = co_await logs->query(since, appBundlePath, 200);
//   bool ended = co_await logs->stop();          // false when the stream child did not exit
//
//   co_await SimTool::write(text, simctl, {"pbcopy", udid});   // text on the tool's standard input
//
// Lines are kept as bytes and parsed only when asked, newest first, stopping at the limit or at the
// first line older than `since`. Starting the stream is exclusive: two first queries start one
// child. Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Devices/Simulator/Controller/SimDeviceTools.h"
#include "Devices/Simulator/Input/SimInputRoute.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace obrisk {

class SimLogs : public std::enable_shared_from_this<SimLogs> {
public:
    using WallTime = std::chrono::system_clock::time_point;

    static constexpr std::size_t capacity = 20000;
    static constexpr Clock::Duration showTimeout = std::chrono::seconds(20);
    static constexpr std::chrono::seconds firstHistory{30};

    // `simctl`: the developer directory's usr/bin/simctl; `run` runs "log show" to its end, or
    // `stoppable` when there is one and a query's stop can come.
    static std::shared_ptr<SimLogs> make(std::string udid, std::filesystem::path simctl, SimToolRun run,
                                         Clock& clock = Clock::live(),
                                         SimDeviceTools::RunStoppable stoppable = {});
    ~SimLogs();
    SimLogs(const SimLogs&) = delete;
    SimLogs& operator=(const SimLogs&) = delete;

    // Oldest first, at most `limit` rows. Throws ControlError unavailable after stop(), failed when
    // the stream cannot start, and the run's failure when "log show" fails; Cancelled when `stop`
    // ends "log show".
    boost::asio::awaitable<std::vector<ControlLogLine>> query(std::optional<WallTime> since,
                                                              std::optional<std::string> appBundlePath,
                                                              int limit, std::stop_token stop = {});
    // Ends the stream for good: terminate, then kill; true when the child no longer runs.
    boost::asio::awaitable<bool> stop();

    // The stream's bytes, as its output arrives (public for the tests of the ring).
    void take(std::string_view bytes);
    // The buffered lines, oldest first.
    std::vector<std::string> buffered() const;

    // A row and its raw process image path; nothing for a line that is not a usable record.
    static std::optional<std::pair<ControlLogLine, std::optional<std::string>>> parse(std::string_view line);
    // Rows newest first up to `limit`, stopping at the first older than `since`; answered oldest first.
    static std::vector<ControlLogLine> select(const std::vector<std::string>& lines,
                                              std::optional<WallTime> since,
                                              const std::optional<std::string>& appBundlePath, int limit);
    // processImagePath BEGINSWITH "<standardised path>/", quotes and backslashes escaped.
    static std::string predicate(const std::string& appBundlePath);
    // The whole-second local time that "log show" takes.
    static std::string showTime(WallTime at);

private:
    SimLogs(std::string udid, std::filesystem::path simctl, SimToolRun run, Clock& clock,
            SimDeviceTools::RunStoppable stoppable);
    // True when this call started the stream.
    bool start();
    struct Stream;

    std::string udid_;
    std::filesystem::path simctl_;
    SimToolRun run_;
    SimDeviceTools::RunStoppable stoppable_;
    Clock& clock_;
    // Held while a stream is launched, so that only one ever starts; never taken under mutex_.
    std::mutex launch_;
    mutable std::mutex mutex_;
    std::shared_ptr<Stream> stream_;
    std::optional<WallTime> startedAt_;
    std::vector<std::string> lines_;
    std::size_t head_ = 0;
    std::string partial_;
    bool ended_ = false;
};

struct SimTool {
    // Runs `simctl` with `arguments`, writes `text` to its standard input and waits for its exit.
    // Throws std::system_error when it cannot start or be written to, ControlError failed
    // "simctl <first argument> exited <status>." on a non-zero exit, Cancelled once a stop asked for
    // meanwhile has ended it.
    static boost::asio::awaitable<void> write(std::string text, std::filesystem::path simctl,
                                              std::vector<std::string> arguments, std::stop_token stop = {});
};

} // namespace obrisk
