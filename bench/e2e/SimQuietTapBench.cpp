// An agent's tap on the testbed phone after the screen stayed quiet, measured from outside beside its
// peer in the same run: the built headless app holds a pooled lease of the booted phone for a held
// `obrisk-devices lease iOS` session; after 2.1 s (and a random part of a refresh) in which nothing on the
// screen changed, one tap line goes to the session and the tapped switch's pixel is polled in the testbed
// screen's shared memory until it changes. The peer is the same tap sent straight to the simulator's input
// after the same quiet, interleaved with the agent's taps. The target is at most 1.1 × direct input.
// Each agent tap and the direct tap after it meet the screen's refresh at one point: both quiets are
// counted from the frame that showed the tap before, and end at one drawn part of a refresh. Where
// a refresh falls decides up to 16 ms of each tap, far more than the road does: drawn apart for the
// two, the medians of twenty taps could differ by a few milliseconds by that alone.
// Counters: agent_p50_us and direct_p50_us (and their 99th percentiles), added_p50_us (the median of
// what each agent tap took beyond the direct tap at its point of the refresh), ratio (agent / direct
// at the median) beside ratio_limit; the reported time is the agent's tap.

#include "BenchPhone.h"
#include "RefreshPhase.h"
#include "Runtime/Actor.h"
#include "SimSwitchPixel.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

const std::string quietBenchBin = OBRISK_BIN_DIR;
// Longer than every idle rule of the screen path (its frame cadence, a lease's wake-up), so each
// tap finds them asleep. Each quiet ends at a random point of the screen's refresh, as an agent's
// taps come (RefreshPhase.h).
constexpr auto quiet = 2100ms;

struct QuietRoad : BenchPhone {
    std::unique_ptr<BenchChild> app;
    std::unique_ptr<BenchChild> lease;

    QuietRoad() {
        std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
            << R"({"agentsMayUseAllVirtualDevices": true, "developerMode": true, "devicePoolReserveBytes": 0})";
        app = startHeadlessApp(quietBenchBin, environment);
        lease = std::make_unique<BenchChild>(quietBenchBin + "/obrisk-devices",
                                             std::vector<std::string>{"lease", "iOS"}, environment);
        if (!lease->readUntil([&] { return lease->outSeen.find(device.udid) != std::string::npos; }) ||
            !lease->errSeen.empty()) {
            std::fprintf(stderr, "no lease of the phone: %s%s\n", lease->outSeen.c_str(),
                         lease->errSeen.c_str());
            std::abort();
        }
        daemon->call(TestbedCalls::Launch{.bundleID = "com.apple.Preferences"});
    }
};

QuietRoad& quietRoad() {
    static QuietRoad bench;
    return bench;
}

// The time from the tap's start until the switch's pixel changed, in microseconds; `shown` becomes
// the moment the change was seen.
template <class Tap>
double tapToPixel(QuietRoad& bench, const SwitchSpot& spot, std::chrono::steady_clock::time_point& shown,
                  Tap tap) {
    std::uint32_t before = pixelAt(*bench.framebuffer, spot);
    auto start = std::chrono::steady_clock::now();
    tap();
    if (!untilChanged(*bench.framebuffer, spot, before)) {
        std::fprintf(stderr, "the switch did not change: %s\n", bench.lease->errSeen.c_str());
        std::abort();
    }
    shown = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(shown - start).count();
}

void BM_TapAfterQuiet_AgentBesideDirectInput(benchmark::State& state) {
    auto& bench = quietRoad();
    SwitchSpot spot = airplaneSwitch(*bench.object);
    const std::string line = "tap --x " + std::to_string(spot.x) + " --y " + std::to_string(spot.y) + "\n";
    SimDTUHID::Point centre{spot.x, spot.y};
    std::vector<double> agent, direct, added;
    RefreshPhase pauses;
    auto shown = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto phase = pauses.draw();
        RefreshPhase::sleepFrom(shown, quiet, phase);
        bench.lease->outSeen.clear();
        double took = tapToPixel(bench, spot, shown, [&] {
            if (::write(bench.lease->in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
                std::abort();
            }
        });
        agent.push_back(took);
        state.SetIterationTime(took / 1e6);
        // The session's answer, before the next quiet begins.
        if (!bench.lease->readUntil([&] { return bench.lease->outSeen.find('\n') != std::string::npos; }) ||
            !bench.lease->errSeen.empty()) {
            std::fprintf(stderr, "the tap failed: %s\n", bench.lease->errSeen.c_str());
            std::abort();
        }
        RefreshPhase::sleepFrom(shown, quiet, phase);
        direct.push_back(tapToPixel(bench, spot, shown, [&] {
            auto epoch = runToEnd(bench.hid->agentBegin());
            runToEnd(
                bench.hid->agentTouch(SimHID::Phase::down, centre, std::nullopt, SimHID::Edge::none, *epoch));
            runToEnd(
                bench.hid->agentTouch(SimHID::Phase::up, centre, std::nullopt, SimHID::Edge::none, *epoch));
        }));
        added.push_back(agent.back() - direct.back());
    }
    auto median = [](std::vector<double>& micros) {
        std::sort(micros.begin(), micros.end());
        return micros[micros.size() / 2];
    };
    auto p99 = [](const std::vector<double>& sorted) { return sorted[sorted.size() * 99 / 100]; };
    const double agentMedian = median(agent), directMedian = median(direct);
    state.counters["agent_p50_us"] = agentMedian;
    state.counters["agent_p99_us"] = p99(agent);
    state.counters["direct_p50_us"] = directMedian;
    state.counters["direct_p99_us"] = p99(direct);
    state.counters["added_p50_us"] = median(added);
    state.counters["ratio"] = agentMedian / directMedian;
    state.counters["ratio_limit"] = 1.1;
}
BENCHMARK(BM_TapAfterQuiet_AgentBesideDirectInput)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseManualTime();

} // namespace
} // namespace obrisk
