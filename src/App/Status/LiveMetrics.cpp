/*
 * Samples running virtual devices on a timer and keeps a history for each, with text helpers for
 * showing the figures. Every run() call counts as one user of a device: the first starts a
 * detached loop, later ones share it, and the last to leave stops it. The loop combines host
 * process usage with the newest network sample, appends a snapshot and announces the change.
 * Loops, histories and the shared network source live in a State that the coroutines hold too,
 * guarded by its mutex.
 */
#include "App/Status/LiveMetrics.h"

#include "Runtime/Cancellation.h"
#include "Runtime/Offload.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

namespace obrisk {

using namespace std::chrono_literals;

void MetricsHistory::append(const MetricsSnapshot& snapshot) {
    points.push_back(snapshot);
    // Ages are measured from the new snapshot, not from a clock. If window were 60, a snapshot at
    // 100 would drop points at 40 and earlier but keep one at 40.5.
    std::erase_if(points, [&](const MetricsSnapshot& point) { return point.time <= snapshot.time - window; });
}

std::string MetricsText::bytes(std::int64_t count) {
    // The magnitude lets negative counts pick their unit the same way as positive ones.
    const double magnitude = std::fabs(static_cast<double>(count));
    if (magnitude < 1000) {
        return std::to_string(count) + (magnitude == 1 ? " byte" : " bytes");
    }
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(count) / 1000;
    std::size_t unit = 0;
    // The limit is 999.5 and not 1000 because rounding would otherwise print "1000 KB". 999499
    // bytes give "999 KB", while 999500 move on to 0.9995 and print as "1 MB". Counts beyond the
    // last unit stay in it.
    while (std::fabs(value) >= 999.5 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    // Kilobytes whole, megabytes to one decimal, larger units to two; no trailing zeros.
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string number = text;
    // Only a number with a decimal point is shortened: "12.50" becomes "12.5" and "3.00" becomes
    // "3". Without this test, whole kilobytes such as "120" would lose their zero.
    if (number.find('.') != std::string::npos) {
        number.erase(number.find_last_not_of('0') + 1);
        if (number.back() == '.') {
            number.pop_back();
        }
    }
    return number + " " + units[unit];
}

std::string MetricsText::rate(double bytesPerSecond) {
    const double cut = std::trunc(bytesPerSecond);
    // Converting a double outside the integer's range is undefined, so the value is first clamped
    // just inside the 64-bit limits. Infinity and NaN count as 0.
    const auto count = std::isfinite(cut) ? static_cast<std::int64_t>(std::clamp(cut, -9.2e18, 9.2e18)) : 0;
    return bytes(count) + "/s";
}

std::optional<std::string> MetricsText::memory(std::optional<std::uint64_t> bytes) {
    if (!bytes) {
        return std::nullopt;
    }
    // Memory is divided in steps of 1024, unlike bytes() with its steps of 1000: 1610612736 bytes
    // are 1536 here and print as "1.5 GB".
    const double mebibytes = static_cast<double>(*bytes) / 1048576;
    char text[64];
    if (mebibytes < 1024) {
        std::snprintf(text, sizeof text, "%.0f MB", mebibytes);
    } else {
        std::snprintf(text, sizeof text, "%.1f GB", mebibytes / 1024);
    }
    return std::string(text);
}

namespace livemetrics_detail {

std::string keyOf(DeviceKind kind, const std::string& deviceID) {
    return std::string(rawValue(kind)) + "#" + deviceID;
}

} // namespace livemetrics_detail

// One device's loop and history. The entry stays once its loop ends, so that its history does.
struct LiveMetrics::Loop {
    std::shared_ptr<std::stop_source> stop; // set while a loop runs
    // The number of run() calls now holding this device. The loop is told to stop when it falls
    // back to 0.
    int users = 0;
    MetricsHistory history;
};

// Held by shared pointer from LiveMetrics and from each coroutine, so a loop still winding down
// after LiveMetrics is gone has valid state to work with.
struct LiveMetrics::State {
    State(Clock& clock, SamplerMaker samplers, std::shared_ptr<NetworkFeed> feed,
          Observable<std::uint64_t>* changes)
        : clock(clock), samplers(std::move(samplers)), feed(std::move(feed)), changes(changes) { }

    Clock& clock;
    SamplerMaker samplers;
    std::shared_ptr<NetworkFeed> feed;
    Observable<std::uint64_t>* changes;
    // Guards the loops and their histories: the app reads them on the main thread only, but a
    // reader on another thread (a test's) sees whole values.
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<Loop>> loops;
    // The network source the running loops share; it stops when the last of them lets it go.
    std::weak_ptr<NetworkStream> network;

    // Called with the mutex free: observers read the histories again.
    void changed() {
        if (changes) {
            changes->update([](std::uint64_t& count) { ++count; });
        }
    }
    // Hands out the running stream, or opens a new one when there is none or the old one has
    // ended. Since State keeps only a weak reference, the caller must hold the result for as long
    // as it wants samples. Without a feed the answer is null.
    std::shared_ptr<NetworkStream> sharedNetwork() {
        std::lock_guard lock(mutex);
        std::shared_ptr<NetworkStream> stream = network.lock();
        if (feed && (!stream || stream->ended())) {
            stream = feed->samples();
            network = stream;
        }
        return stream;
    }
};

LiveMetrics::LiveMetrics(Clock& clock, SamplerMaker samplers, std::shared_ptr<NetworkFeed> feed)
    : state_(std::make_shared<State>(clock, std::move(samplers), std::move(feed), &changes)) { }

LiveMetrics::~LiveMetrics() {
    std::lock_guard lock(state_->mutex);
    // Loops may outlast this object through their shared State. They are asked to stop, and State
    // forgets the observable, which goes away with this object.
    for (auto& [key, loop] : state_->loops) {
        if (loop->stop) {
            loop->stop->request_stop();
        }
    }
    state_->changes = nullptr;
}

// Answers a copy made under the lock, and an empty history for a device without an entry.
MetricsHistory LiveMetrics::historyOf(DeviceKind kind, const std::string& deviceID) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->loops.find(livemetrics_detail::keyOf(kind, deviceID));
    return found == state_->loops.end() ? MetricsHistory{} : found->second->history;
}

void LiveMetrics::setHistory(DeviceKind kind, const std::string& deviceID, MetricsHistory history) {
    {
        std::lock_guard lock(state_->mutex);
        std::shared_ptr<Loop>& entry = state_->loops[livemetrics_detail::keyOf(kind, deviceID)];
        if (!entry) {
            entry = std::make_shared<Loop>();
        }
        entry->history = std::move(history);
    }
    state_->changed();
}

std::vector<std::string> LiveMetrics::sampling() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> keys;
    for (const auto& [key, loop] : state_->loops) {
        // Entries outlive their loops, so the stop source, not the entry, tells whether a device
        // is being sampled.
        if (loop->stop) {
            keys.push_back(key);
        }
    }
    return keys;
}

int LiveMetrics::users() const {
    std::lock_guard lock(state_->mutex);
    int users = 0;
    for (const auto& [key, loop] : state_->loops) {
        users += loop->users;
    }
    return users;
}

bool LiveMetrics::networkRunning() const {
    std::lock_guard lock(state_->mutex);
    return !state_->network.expired();
}

// Keeps the device sampled until the caller's token is stopped. A caller that joins a running loop
// shares its pace, as its own interval is used only if it starts the loop.
boost::asio::awaitable<void> LiveMetrics::run(DeviceKind kind, std::string deviceID, Clock::Duration interval,
                                              std::stop_token stop) {
    // The copy keeps the state alive across the long wait below, during which LiveMetrics itself
    // may be destroyed.
    std::shared_ptr<State> state = state_;
    if (!isVirtual(kind)) {
        co_return;
    }
    std::shared_ptr<Loop> own;
    std::shared_ptr<std::stop_source> started;
    {
        std::lock_guard lock(state->mutex);
        std::shared_ptr<Loop>& entry = state->loops[livemetrics_detail::keyOf(kind, deviceID)];
        if (!entry) {
            entry = std::make_shared<Loop>();
        }
        own = entry;
        ++own->users;
        if (!own->stop) {
            // A fresh loop starts with an empty history. Clearing here and not at the end keeps
            // the old points readable while nothing runs.
            own->history = {};
            own->stop = started = std::make_shared<std::stop_source>();
        }
    }
    // Set only in the call that created the stop source, so two users of one device cannot start
    // two loops. The loop is detached and follows its own token, which lets it continue when the
    // user who started it leaves first.
    if (started) {
        state->changed();
        boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                              loop(state, own, started->get_token(), kind, deviceID, interval),
                              boost::asio::detached);
    }
    try {
        // This only waits for the stop, which ends the sleep with Cancelled. The hour has no
        // effect on sampling.
        while (true) {
            co_await state->clock.sleep(3600s, stop);
        }
    } catch (const Cancelled&) { }
    std::lock_guard lock(state->mutex);
    // Clearing the source marks the device as idle, so the next run() creates a new source and
    // loop instead of joining the one that is ending.
    if (--own->users == 0 && own->stop) {
        own->stop->request_stop();
        own->stop = nullptr;
    }
}

boost::asio::awaitable<void> LiveMetrics::loop(std::shared_ptr<State> state, std::shared_ptr<Loop> own,
                                               std::stop_token stop, DeviceKind kind, std::string deviceID,
                                               Clock::Duration interval) {
    // Without a maker the sampler has no process functions, so every usage is empty and the
    // snapshots carry only their time.
    std::shared_ptr<HostSampler> sampler =
        state->samplers ? state->samplers() : std::make_shared<HostSampler>(HostProcesses{});
    // Its hold on the shared network source, let go when the loop ends, however it ends.
    const std::shared_ptr<NetworkStream> network = state->sharedNetwork();
    while (!stop.stop_requested()) {
        auto usage = std::make_shared<HostUsage>();
        std::function<void()> job = [sampler, usage, kind, deviceID] {
            *usage = sampler->sampleNow(kind, deviceID);
        };
        // The job owns the sampler and the result by shared pointer, so both stay valid for as
        // long as the job exists.
        co_await offload(std::move(job));
        // Checked again because the stop may have come during the read. A restarted loop uses the
        // same entry, and a late append would put an old loop's point into the new history.
        if (stop.stop_requested() || !state->changes) {
            co_return;
        }
        const Clock::TimePoint now = state->clock.now();
        MetricsSnapshot snapshot;
        snapshot.time = std::chrono::duration<double>(now.time_since_epoch()).count();
        snapshot.cpuPercent = usage->cpuPercent;
        snapshot.memoryBytes = usage->memoryBytes;
        // With no measured process there is nothing to attribute traffic to, so the rates stay
        // absent and the snapshot is not marked as unmeasured either.
        if (!usage->pids.empty()) {
            std::optional<NetworkSamples::Arrival> newest = network ? network->latest() : std::nullopt;
            // Three cases follow: a fresh sample gives rates, a missing or ended source marks the
            // network as unmeasured, and a running source without a fresh sample leaves both
            // unset, since one may still arrive.
            if (newest && now - newest->at < networkFreshness) {
                // A sample covers one second: its bytes are the rates.
                const NetworkBytes bytes = NettopParser::total(*newest->block, usage->pids);
                snapshot.bytesInPerSecond = static_cast<double>(bytes.bytesIn);
                snapshot.bytesOutPerSecond = static_cast<double>(bytes.bytesOut);
            } else if (!network || network->ended()) {
                snapshot.networkUnmeasured = true;
            }
        }
        {
            // The lock ends with this block, before changed() calls observers that may take the
            // same mutex.
            std::lock_guard lock(state->mutex);
            own->history.append(snapshot);
        }
        state->changed();
        try {
            // The interval is the pause after a sample, so snapshots are spaced by the interval
            // plus the time the reading took.
            co_await state->clock.sleep(interval, stop);
        } catch (const Cancelled&) {
            co_return;
        }
    }
}

} // namespace obrisk
