#include "App/Status/LiveMetrics.h"

#include "Runtime/Cancellation.h"
#include "Runtime/Offload.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace obrisk {

using namespace std::chrono_literals;

void MetricsHistory::append(const MetricsSnapshot& snapshot) {
    points.push_back(snapshot);
    std::erase_if(points, [&](const MetricsSnapshot& point) { return point.time <= snapshot.time - window; });
}

std::string MetricsText::bytes(std::int64_t count) {
    const double magnitude = std::fabs(static_cast<double>(count));
    if (magnitude < 1000) {
        return std::to_string(count) + (magnitude == 1 ? " byte" : " bytes");
    }
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(count) / 1000;
    std::size_t unit = 0;
    while (std::fabs(value) >= 999.5 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    // Kilobytes whole, megabytes to one decimal, larger units to two; no trailing zeros.
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string number = text;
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
    const auto count = std::isfinite(cut) ? static_cast<std::int64_t>(std::clamp(cut, -9.2e18, 9.2e18)) : 0;
    return bytes(count) + "/s";
}

std::optional<std::string> MetricsText::memory(std::optional<std::uint64_t> bytes) {
    if (!bytes) {
        return std::nullopt;
    }
    const double mebibytes = static_cast<double>(*bytes) / 1048576;
    char text[64];
    if (mebibytes < 1024) {
        std::snprintf(text, sizeof text, "%.0f MB", mebibytes);
    } else {
        std::snprintf(text, sizeof text, "%.1f GB", mebibytes / 1024);
    }
    return std::string(text);
}

struct LiveMetrics::State {
    Clock& clock;
    SamplerMaker samplers;
    std::shared_ptr<NetworkFeed> feed;
    Observable<MetricsHistory>* history;
    std::optional<std::string> key;
    std::shared_ptr<std::stop_source> loop;
    int users = 0;
};

LiveMetrics::LiveMetrics(Clock& clock, SamplerMaker samplers, std::shared_ptr<NetworkFeed> feed)
    : state_(
          std::make_shared<State>(State{clock, std::move(samplers), std::move(feed), &history, {}, {}, 0})) {
}

LiveMetrics::~LiveMetrics() {
    if (state_->loop) {
        state_->loop->request_stop();
    }
    state_->history = nullptr;
}

std::optional<std::string> LiveMetrics::sampling() const {
    return state_->key;
}

int LiveMetrics::users() const {
    return state_->users;
}

boost::asio::awaitable<void> LiveMetrics::run(DeviceKind kind, std::string deviceID, Clock::Duration interval,
                                              std::stop_token stop) {
    std::shared_ptr<State> state = state_;
    if (!isVirtual(kind)) {
        history.set({});
        co_return;
    }
    std::string key = std::string(rawValue(kind)) + "#" + deviceID;
    ++state->users;
    if (!state->loop || state->key != key) {
        if (state->loop) {
            state->loop->request_stop();
        }
        state->key = key;
        history.set({});
        state->loop = std::make_shared<std::stop_source>();
        boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                              loop(state, state->loop->get_token(), kind, deviceID, interval),
                              boost::asio::detached);
    }
    try {
        while (true) {
            co_await state->clock.sleep(3600s, stop);
        }
    } catch (const Cancelled&) { }
    if (--state->users == 0) {
        if (state->loop) {
            state->loop->request_stop();
        }
        state->loop = nullptr;
        state->key.reset();
    }
}

boost::asio::awaitable<void> LiveMetrics::loop(std::shared_ptr<State> state, std::stop_token stop,
                                               DeviceKind kind, std::string deviceID,
                                               Clock::Duration interval) {
    std::shared_ptr<HostSampler> sampler =
        state->samplers ? state->samplers() : std::make_shared<HostSampler>(HostProcesses{});
    // Its one network source; it stops when the loop ends, however the loop ends.
    const std::unique_ptr<NetworkStream> network = state->feed ? state->feed->samples() : nullptr;
    while (!stop.stop_requested()) {
        auto usage = std::make_shared<HostUsage>();
        std::function<void()> job = [sampler, usage, kind, deviceID] {
            *usage = sampler->sampleNow(kind, deviceID);
        };
        co_await offload(std::move(job));
        if (stop.stop_requested() || !state->history) {
            co_return;
        }
        const Clock::TimePoint now = state->clock.now();
        MetricsSnapshot snapshot;
        snapshot.time = std::chrono::duration<double>(now.time_since_epoch()).count();
        snapshot.cpuPercent = usage->cpuPercent;
        snapshot.memoryBytes = usage->memoryBytes;
        if (!usage->pids.empty()) {
            std::optional<NetworkSamples::Arrival> newest = network ? network->latest() : std::nullopt;
            if (newest && now - newest->at < networkFreshness) {
                // A sample covers one second: its bytes are the rates.
                const NetworkBytes bytes = NettopParser::total(*newest->block, usage->pids);
                snapshot.bytesInPerSecond = static_cast<double>(bytes.bytesIn);
                snapshot.bytesOutPerSecond = static_cast<double>(bytes.bytesOut);
            } else if (!network || network->ended()) {
                snapshot.networkUnmeasured = true;
            }
        }
        state->history->update([&](MetricsHistory& history) { history.append(snapshot); });
        try {
            co_await state->clock.sleep(interval, stop);
        } catch (const Cancelled&) {
            co_return;
        }
    }
}

} // namespace obrisk
