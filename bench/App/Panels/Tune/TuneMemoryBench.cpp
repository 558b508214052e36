// The Tune pane's memory section takes one sample every 4 s, never two at once: the app's footprint,
// its other children's and those of the device's runtime, found as the tree under the simulator's
// root process. Here the runtime is a simulator tree of 200 processes (a root named as the testbed's
// simulator daemon for its UDID, with 199 children) and each iteration is one sample as the section
// takes it. Its peers: the 4 s pace (reported as the sample's share of it) and `ps` listing every
// process with its parent and command line, which is what a sample reads of the machine before it
// measures.

#include "App/Performance/ProcPerformanceMemory.h"
#include "BenchTiming.h"
#include "Runtime/ChildProcess.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

constexpr const char* udid = "6F2E6D1C-3B0A-4C55-9A41-2D8E5A7C0B13";
constexpr int treeSize = 200;

// The simulator's tree: its root and 199 children (started in the background), all waiting; gone
// with the object.
struct SimulatorTree {
    std::unique_ptr<ChildProcess> root;

    SimulatorTree() {
        const std::string children =
            "for i in $(seq " + std::to_string(treeSize - 1) + "); do sleep 600 & done; wait";
        root = std::make_unique<ChildProcess>(
            ChildProcess::Launch{.executable = "/bin/bash",
                                 .arguments = {"-c", "exec -a testbed-simulatord /bin/bash -c '" + children +
                                                         "' simulatord --udid " + udid},
                                 .output = ChildProcess::Output::none,
                                 .ownGroup = true});
    }

    // Until the root has started all its children, so that neither side is timed while the tree is
    // still being made (its forks and first reads cost more than a steady machine's).
    bool started() const {
        for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(50ms)) {
            if (ProcPerformanceMemory::descendants(root->pid(), ProcPerformanceMemory::listing()).size() ==
                static_cast<std::size_t>(treeSize)) {
                return true;
            }
        }
        return false;
    }
};

PerformanceMemory::Sample sampleOnce(ProcPerformanceMemory& memory, const AgentTarget& row) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, memory.sample(row), boost::asio::use_future);
    io.run();
    return done.get();
}

void BM_MemorySectionSample(benchmark::State& state) {
    SimulatorTree tree;
    ProcPerformanceMemory memory(Clock::live());
    AgentTarget row{.record = ControlDevice{.id = std::string("sim:") + udid,
                                            .kind = ControlDeviceKind::simulator,
                                            .state = ControlDeviceState::ready},
                    .deviceID = udid};
    if (!tree.started()) {
        state.SkipWithError("the simulator tree did not start");
        return;
    }
    std::size_t found = 0;
    timed(state, [&] {
        PerformanceMemory::Sample sample = sampleOnce(memory, row);
        found = sample.runtime ? sample.runtime->processes.size() : 0;
        benchmark::DoNotOptimize(sample);
    });
    state.counters["runtime_processes"] = static_cast<double>(found);
    // The section samples every 4 s: the median sample's share of that pace.
    state.counters["p50_share_of_4s"] = state.counters["p50_us"].value / 4e6;
    if (found != static_cast<std::size_t>(treeSize)) {
        state.SkipWithError(
            ("the sample found " + std::to_string(found) + " of the simulator tree's processes").c_str());
    }
}
BENCHMARK(BM_MemorySectionSample)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PsListingPeer(benchmark::State& state) {
    SimulatorTree tree;
    if (!tree.started()) {
        state.SkipWithError("the simulator tree did not start");
        return;
    }
    for (auto _ : state) {
        ChildProcess ps({.executable = "/bin/ps", .arguments = {"-ww", "-axo", "pid=,ppid=,command="}});
        std::size_t read = 0;
        ChildProcess::Exit exit =
            ps.pump([&](ChildProcess::Stream, std::string_view bytes) { read += bytes.size(); }, [] {});
        benchmark::DoNotOptimize(read);
        benchmark::DoNotOptimize(exit);
    }
}
BENCHMARK(BM_PsListingPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace obrisk
