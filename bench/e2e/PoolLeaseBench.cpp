// An agent's pooled lease measured from outside, beside its peer in the same run: a whole
// `obrisk-devices lease iOS` run (process, lease of the idle booted testbed phone, release) beside a
// whole `obrisk-devices shell <id>` run with no lines (process, open of the same phone, close), both
// against the built headless app. Nothing lingers, so every run finds the phone free again.
// Times are wall-clock medians and 99th percentiles of each iteration (p50_us, p99_us).

#include "BenchDevice.h"
#include "BenchTiming.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace obrisk {
namespace {

const std::string poolBenchBin = OBRISK_BIN_DIR;

struct PoolRoad : BenchDevice {
    std::unique_ptr<BenchChild> app;

    PoolRoad() {
        std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
            << R"({"agentsMayUseAllVirtualDevices": true, "developerMode": true, "deviceLingerSeconds": 0,)"
            << R"( "devicePoolReserveBytes": 0})";
        app = startHeadlessApp(poolBenchBin, environment);
    }

    // One whole run of the command-line tool with no lines on its input; aborts unless it used the
    // phone and ended well.
    void run(std::vector<std::string> arguments) {
        BenchChild call(poolBenchBin + "/obrisk-devices", std::move(arguments), environment);
        ::close(call.in);
        call.in = -1;
        call.readUntil([] { return false; });
        if (call.finish() != 0) {
            std::fprintf(stderr, "obrisk-devices failed: %s%s\n", call.outSeen.c_str(), call.errSeen.c_str());
            std::abort();
        }
    }
};

PoolRoad& poolRoad() {
    static PoolRoad bench;
    return bench;
}

void BM_Phone_PooledLeaseAndRelease(benchmark::State& state) {
    auto& bench = poolRoad();
    timed(state, [&] { bench.run({"lease", "iOS"}); });
}
BENCHMARK(BM_Phone_PooledLeaseAndRelease)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_Phone_OpenAndCloseByID(benchmark::State& state) {
    auto& bench = poolRoad();
    timed(state, [&] { bench.run({"shell", bench.id}); });
}
BENCHMARK(BM_Phone_OpenAndCloseByID)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace
} // namespace obrisk
