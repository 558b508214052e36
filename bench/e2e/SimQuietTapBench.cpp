// An agent's tap on the testbed phone after the screen stayed quiet, measured from outside beside its
// peer in the same run: the built headless app holds a pooled lease of the booted phone for a held
// `obrisk-devices lease iOS` session; after 2.1 s (and a random part of a refresh) in which nothing on the
// screen changed, one tap line goes to the session and the tapped switch's pixel is polled in the testbed
// screen's shared memory until it changes. The peer is the same tap sent straight to the simulator's input
// after the same quiet, interleaved with the agent's taps. The target is at most 1.1 × direct input.
// Each agent tap and the direct tap after it meet the screen's refresh at one point: both quiets are
// counted from the frame that showed the tap before, and end at one drawn part of a refresh. Where
// a refresh falls decides up to 16 ms of each tap, far more than the road does: drawn apart for the
// two, the medians of a run's taps could differ by a few milliseconds by that alone.
// Counters: agent_p50_us and direct_p50_us (and their 99th percentiles), added_p50_us and
// added_mean_us (the median and mean of what each agent tap took beyond the direct tap at its point of
// the refresh), ratio (agent / direct at the median) beside ratio_limit, and mean_ratio (the same of
// the means: a road slower by a millisecond moves a tap to the next refresh only at some points of it,
// so that a median may step by a refresh where the mean moves by the millisecond); the reported time
// is the agent's tap. The agent's tap gesture lifts its finger a millisecond after it put it down,
// and the switch turns as the finger lifts: a third road, the direct tap held as long, waits for
// that millisecond and for its timer's wake-up on the loaded machine too, at the same point of the
// refresh (held_p50_us, held_ratio and held_mean_ratio, the agent's tap against it).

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
#include <numeric>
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

// A tap straight to the simulator's input: its down and its up at once, or with `held` the up a
// millisecond after the start as the agent's tap gesture gives it.
void directTap(QuietRoad& bench, SimDTUHID::Point centre, bool held) {
    auto epoch = runToEnd(bench.hid->agentBegin());
    const auto start = std::chrono::steady_clock::now();
    runToEnd(bench.hid->agentTouch(SimHID::Phase::down, centre, std::nullopt, SimHID::Edge::none, *epoch));
    if (held) {
        std::this_thread::sleep_until(start + 1ms);
    }
    runToEnd(bench.hid->agentTouch(SimHID::Phase::up, centre, std::nullopt, SimHID::Edge::none, *epoch));
}

void BM_TapAfterQuiet_AgentBesideDirectInput(benchmark::State& state) {
    auto& bench = quietRoad();
    SwitchSpot spot = airplaneSwitch(*bench.object);
    const std::string line = "tap --x " + std::to_string(spot.x) + " --y " + std::to_string(spot.y) + "\n";
    SimDTUHID::Point centre{spot.x, spot.y};
    std::vector<double> agent, direct, held, added;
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
        direct.push_back(tapToPixel(bench, spot, shown, [&] { directTap(bench, centre, false); }));
        added.push_back(agent.back() - direct.back());
        RefreshPhase::sleepFrom(shown, quiet, phase);
        held.push_back(tapToPixel(bench, spot, shown, [&] { directTap(bench, centre, true); }));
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
    auto mean = [](const std::vector<double>& micros) {
        return std::accumulate(micros.begin(), micros.end(), 0.0) / static_cast<double>(micros.size());
    };
    state.counters["added_p50_us"] = median(added);
    state.counters["added_mean_us"] = mean(added);
    state.counters["mean_ratio"] = mean(agent) / mean(direct);
    state.counters["ratio"] = agentMedian / directMedian;
    const double heldMedian = median(held);
    state.counters["held_p50_us"] = heldMedian;
    state.counters["held_ratio"] = agentMedian / heldMedian;
    state.counters["held_mean_ratio"] = mean(agent) / mean(held);
    state.counters["ratio_limit"] = 1.1;
}
BENCHMARK(BM_TapAfterQuiet_AgentBesideDirectInput)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40)
    ->UseManualTime();

} // namespace
} // namespace obrisk
