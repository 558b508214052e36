#pragma once

// The last minute of what the shown simulator or emulator costs this machine: CPU percent,
// physical footprint and network rates of its host processes, one snapshot per interval.
//
//   LiveMetrics metrics(clock, [] { return std::make_shared<HostSampler>(HostProcesses::...); },
//                       std::make_shared<NettopFeed>(helperPath));
//   co_await metrics.run(DeviceKind::emulator, "emulator-5554", 1s, stop);   // until stopped
//   auto watch = metrics.changes.observe([&](auto) { redraw(metrics.historyOf(kind, id)); });
//
// One loop and one history per device: callers that follow the same device share its loop, which
// ends with its last caller, and views that follow different devices (the live panel and the Live
// Metrics pane while the selection moves) each read their own device's numbers, never the other's.
// A loop's start empties that device's history; the history is kept once its loop ends. A phone
// returns at once with nothing to sample. The running loops share one network source, started with
// the first and stopped with the last (a new loop replaces one that has ended); the rates are
// those of its newest sample while it is under 3 seconds old, over the device's own processes.
// Main thread only (the loop runs on the caller's executor; the sampler reads processes on its own
// thread). Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Status/HostSampler.h"
#include "App/Status/NetworkFeed.h"
#include "Devices/Contract/DeviceKind.h"
#include "Runtime/Clock.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

struct MetricsSnapshot {
    double time = 0; // seconds of system uptime
    std::optional<double> cpuPercent;
    std::optional<std::uint64_t> memoryBytes;
    std::optional<double> bytesInPerSecond;
    std::optional<double> bytesOutPerSecond;
    // The device's processes were measured, but this machine cannot count their network bytes:
    // there is no network source, or it has ended for good.
    bool networkUnmeasured = false;
    bool operator==(const MetricsSnapshot&) const = default;
};

struct MetricsHistory {
    static constexpr double window = 60;
    std::vector<MetricsSnapshot> points; // oldest first

    // Appends and drops every point a minute or more older than the new one.
    void append(const MetricsSnapshot& snapshot);
    bool operator==(const MetricsHistory&) const = default;
};

struct MetricsText {
    // A byte rate in decimal units: "0 bytes/s", "532 bytes/s", "1.5 MB/s".
    static std::string rate(double bytesPerSecond);
    // A byte count in decimal units, as a file size reads: "999 bytes", "32 GB", "1.5 MB".
    static std::string bytes(std::int64_t count);
    // A footprint in binary units: "%.0f MB" below 1024 MiB, else "%.1f GB"; nothing for nothing.
    static std::optional<std::string> memory(std::optional<std::uint64_t> bytes);
};

class LiveMetrics {
public:
    using SamplerMaker = std::function<std::shared_ptr<HostSampler>()>;

    // A sample older than this gives no rates.
    static constexpr std::chrono::seconds networkFreshness{3};

    // Without a maker every snapshot has no readings; without a feed no network rates.
    explicit LiveMetrics(Clock& clock = Clock::live(), SamplerMaker samplers = nullptr,
                         std::shared_ptr<NetworkFeed> feed = nullptr);
    ~LiveMetrics();
    LiveMetrics(const LiveMetrics&) = delete;
    LiveMetrics& operator=(const LiveMetrics&) = delete;

    // Counts every change of any device's history.
    Observable<std::uint64_t> changes;

    // The last minute of one device: empty for a device no loop has sampled, and for a phone.
    MetricsHistory historyOf(DeviceKind kind, const std::string& deviceID) const;
    // Puts a device's minute in place, as views then show it, until a loop for it starts afresh.
    void setHistory(DeviceKind kind, const std::string& deviceID, MetricsHistory history);

    // Returns once `stop` is requested (at once for a phone).
    boost::asio::awaitable<void> run(DeviceKind kind, std::string deviceID, Clock::Duration interval,
                                     std::stop_token stop);

    // The devices the running loops sample ("emulator#emulator-5554"), in key order; none while idle.
    std::vector<std::string> sampling() const;
    int users() const;
    // Whether the shared network source runs now.
    bool networkRunning() const;

private:
    struct State;
    struct Loop;
    static boost::asio::awaitable<void> loop(std::shared_ptr<State> state, std::shared_ptr<Loop> own,
                                             std::stop_token stop, DeviceKind kind, std::string deviceID,
                                             Clock::Duration interval);
    std::shared_ptr<State> state_;
};

} // namespace obrisk
