// The caches pane's measurement of a home with 20,000 files in its caches, beside `du -sb` of the
// same folders; and the two-minute bound: a measurement stuck in the simulator tool ends promptly
// once 120 s have passed on the pane's clock (a run that takes longer than a second fails).

#include "App/Panels/Caches/CachesTool.h"
#include "Runtime/Actor.h"
#include "Runtime/MainExecutor.h"

#include "CachesHome.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;
using obrisk::cachestest::CachesHome;

const std::vector<std::string> cacheFolders = {".gradle/wrapper/dists", "Library/Caches/org.swift.swiftpm"};

CachesHome& home() {
    static CachesHome made;
    static const bool filled = [] {
        for (int d = 0; d < 100; ++d) {
            for (int f = 0; f < 100; ++f) {
                const std::string leaf = "/d" + std::to_string(d) + "/f" + std::to_string(f);
                made.file(".gradle/wrapper/dists/gradle-8.5-bin" + leaf, 512);
                made.file("Library/Caches/org.swift.swiftpm/repositories" + leaf, 512);
            }
        }
        return true;
    }();
    (void)filled;
    return made;
}

bool runUntil(obrisk::LoopMainExecutor& main, const std::function<bool()>& done,
              std::chrono::steady_clock::duration limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        main.poll();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void CachesScan20k(benchmark::State& state) {
    obrisk::LoopMainExecutor main;
    auto tool = std::make_shared<obrisk::CachesTool>(obrisk::Clock::live(), home().service());
    for (auto _ : state) {
        obrisk::spawnDetached(main.executor(), tool->scan(), "scan");
        main.poll();
        if (!runUntil(main, [&] { return !tool->isScanning.get(); }) || tool->items.get().empty()) {
            state.SkipWithError("the measurement did not end with a list");
            return;
        }
    }
    state.counters["bytes"] = static_cast<double>(tool->total());
}
BENCHMARK(CachesScan20k)->Unit(benchmark::kMillisecond)->Iterations(5);

void DuOfTheSameFolders(benchmark::State& state) {
    std::string command = "du -sb";
    for (const auto& folder : cacheFolders) {
        command += " '" + (home().home / folder).string() + "'";
    }
    command += " > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("du failed");
            return;
        }
    }
}
BENCHMARK(DuOfTheSameFolders)->Unit(benchmark::kMillisecond)->Iterations(5);

// From the clock passing 120 s to the pane showing the time-out, with the measurement held in the
// simulator tool.
void StuckScanEndsAtTheBound(benchmark::State& state) {
    obrisk::LoopMainExecutor main;
    CachesHome held;
    held.hold();
    obrisk::VirtualClock clock;
    auto tool = std::make_shared<obrisk::CachesTool>(clock, held.service());
    for (auto _ : state) {
        const std::size_t before = held.listings();
        obrisk::spawnDetached(main.executor(), tool->scan(), "scan");
        main.poll();
        if (!runUntil(main, [&] { return held.listings() > before; })) {
            state.SkipWithError("the measurement never reached the simulator tool");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        clock.advance(obrisk::CachesTool::measureLimit);
        const bool ended = runUntil(
            main, [&] { return !tool->isScanning.get(); }, 10s);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        if (!ended || took > 1s || tool->error.get() != std::string(obrisk::CachesTool::tookTooLong)) {
            state.SkipWithError("the bound did not end the measurement within a second");
            break;
        }
    }
    held.release();
}
BENCHMARK(StuckScanEndsAtTheBound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
