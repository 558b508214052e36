// The pool's view of the devices, measured beside the time it must stay well within: a waiting lease
// asks again every 0.1 s, and each attempt starts from one pool snapshot. The app's model and
// control host run in this process over 20 testbed simulators (one booted, 19 stopped) through the
// stand-in simctl, the real reservation store and this machine's memory readings; one iteration is
// one snapshot as the control core asks for it, a hop onto the app's main loop and back.
// Times are wall-clock medians and 99th percentiles of each iteration (p50_us, p99_us); poll_us is
// the head-of-line poll and of_poll the median's share of it.

#include "App/Control/AgentControl.h"
#include "App/Control/AppControlHost.h"
#include "App/Control/ControlPlane.h"
#include "BenchChild.h"
#include "BenchTiming.h"
#include "HostedAgentApp.h"
#include "TestbedBoot.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

constexpr int poolBenchDevices = 20;
constexpr double headOfLinePollMicros = 100'000;

struct PoolSnapshotRoad {
    testbed::TestbedHarness harness;
    std::vector<TestbedDevice> devices;
    BenchHome home{""};
    std::unique_ptr<testing::HostedAgentApp> app;
    std::shared_ptr<AppControlHost> host;

    PoolSnapshotRoad() {
        devices.push_back(harness.bootNew("Pool Phone 1"));
        for (int made = 2; made <= poolBenchDevices; ++made) {
            devices.push_back(harness.create("Pool Phone " + std::to_string(made)));
        }
        testing::setHome(home.environment(harness.environment()));
        app = std::make_unique<testing::HostedAgentApp>();
        host = app->onMain([](AppModelParts& parts) { return parts.control().plane().host(); });
        // The model lists the set on its own refresh; measure only once every simulator is in it.
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (simulators(snapshot()) < poolBenchDevices) {
            if (std::chrono::steady_clock::now() > limit) {
                std::fprintf(stderr, "the app lists %d of the %d simulators\n", simulators(snapshot()),
                             poolBenchDevices);
                std::abort();
            }
            std::this_thread::sleep_for(100ms);
        }
    }

    ControlPoolSnapshot snapshot() {
        return boost::asio::co_spawn(app->mainExecutor(), host->poolSnapshot({}), boost::asio::use_future)
            .get();
    }

    static int simulators(const ControlPoolSnapshot& taken) {
        int count = 0;
        for (const DevicePoolDevice& device : taken.devices) {
            count += device.id.starts_with("sim:") ? 1 : 0;
        }
        return count;
    }
};

PoolSnapshotRoad& poolSnapshotRoad() {
    static PoolSnapshotRoad bench;
    return bench;
}

void BM_Pool_SnapshotOf20Simulators(benchmark::State& state) {
    auto& bench = poolSnapshotRoad();
    timed(state, [&] { benchmark::DoNotOptimize(bench.snapshot()); });
    state.counters["poll_us"] = headOfLinePollMicros;
    state.counters["of_poll"] = state.counters["p50_us"] / headOfLinePollMicros;
}
BENCHMARK(BM_Pool_SnapshotOf20Simulators)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
} // namespace obrisk
