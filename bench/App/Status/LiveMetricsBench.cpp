// However many views show the tiles of one device (the live panel, the Live Metrics pane, ...), one
// sampling loop and one network helper run: each run starts that many callers of the live metrics
// for one simulator whose host process is this one, waits for three readings and lets the callers
// go, and counts the loops and the helper processes started. A second device beside them gets its
// own loop but shares the helper. The time is that of the readings at a 20 ms pace.

#include "App/Performance/ProcPerformanceMemory.h"
#include "App/Status/LiveMetrics.h"
#include "App/Status/NettopFeed.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// The real helper, counted each time a loop starts one.
struct CountedFeed : NetworkFeed {
    NettopFeed real{std::string(OBRISK_BIN_DIR) + "/netbytes"};
    std::atomic<int> started{0};
    std::unique_ptr<NetworkStream> samples() override {
        ++started;
        return real.samples();
    }
};

void viewsShowingTiles(benchmark::State& state, bool secondDevice) {
    const int views = static_cast<int>(state.range(0));
    double loops = 0;
    double helpers = 0;
    for (auto _ : state) {
        auto feed = std::make_shared<CountedFeed>();
        const std::int32_t self = ::getpid();
        LiveMetrics metrics(
            Clock::live(),
            [self] {
                return std::make_shared<HostSampler>(HostProcesses{
                    .runtime = [self](DeviceKind,
                                      const std::string&) { return std::set<std::int32_t>{self}; },
                    .counters = ProcPerformanceMemory::hostProcesses(Clock::live()).counters,
                });
            },
            feed);
        boost::asio::io_context io;
        std::vector<std::stop_source> callers(static_cast<std::size_t>(views + (secondDevice ? 1 : 0)));
        for (int view = 0; view < views; ++view) {
            boost::asio::co_spawn(io,
                                  metrics.run(DeviceKind::simulator, "UDID", 20ms, callers[view].get_token()),
                                  boost::asio::detached);
        }
        if (secondDevice) {
            boost::asio::co_spawn(
                io, metrics.run(DeviceKind::emulator, "emulator-5554", 20ms, callers.back().get_token()),
                boost::asio::detached);
        }
        while (metrics.historyOf(DeviceKind::simulator, "UDID").points.size() < 3) {
            io.run_for(5ms);
        }
        loops = static_cast<double>(metrics.sampling().size());
        helpers = feed->started.load();
        for (std::stop_source& caller : callers) {
            caller.request_stop();
        }
        io.run_for(50ms);
    }
    state.counters["views"] = views;
    state.counters["loops"] = loops;
    state.counters["helpers"] = helpers;
}

void OneDeviceShownByManyViews(benchmark::State& state) {
    viewsShowingTiles(state, false);
}
BENCHMARK(OneDeviceShownByManyViews)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(5);

void TwoDevicesFollowedAtOnce(benchmark::State& state) {
    viewsShowingTiles(state, true);
}
BENCHMARK(TwoDevicesFollowedAtOnce)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace obrisk
