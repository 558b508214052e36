// The Build panel's model through a build whose Gradle wrapper floods 1,000,000 lines of 100 to
// 5,000 characters before packaging its APK (most lines short, every 64th up to 5,000, so the whole
// output, about 190 MB, stays within a build's output cap), then installs and launches through a
// bridge that only says yes. What it holds to: no main-loop turn of 16 ms or more (a frame), the
// panel keeps its last 400 lines, lines arrive cut at 4,096 characters, the installing and launching
// phases and the result survive the flood, and the process's memory stays flat. Beside it: the same
// wrapper's output read by `wc -l`.

#include "App/Panels/Build/BuildToolModel.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Settings.h"

#include "GradleFloodProject.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

#include <time.h>

namespace buildPanelFloodBench {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// Most lines short, every 64th up to 5,000 characters; an adb that only says yes.
const fs::path& project() {
    static const obrisk::PrivateFolder root = [] {
        obrisk::PrivateFolder made = gradleFloodProject::make(
            "panel-flood", "BEGIN { for (i = 0; i < 1000000; i++) { n = i % 64 == 0 ? 100 + (i * 7919) % "
                           "4901 : 100 + i % 100; s = sprintf(\"%0\" n \"d\", i); print s } }");
        gradleFloodProject::script(made.path() / "sdk/platform-tools/adb",
                                   "#!/bin/sh\ncase \"$*\" in\n  *' install '*) echo Success ;;\n"
                                   "  *monkey*) echo 'Events injected: 1' ;;\nesac\n");
        return made;
    }();
    return root.path();
}

double threadCPUMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The loop's work timed one handler at a time; the executor runs every handler through post().
// Wall time counts the turns a loaded machine stretches; the thread's CPU time, the work itself.
class TimedMain final : public obrisk::MainExecutor {
public:
    obrisk::LoopMainExecutor loop;
    double longestCPU = 0;
    SteadyClock::duration longest{};
    std::size_t turns = 0;
    std::size_t longestAt = 0; // which turn it was: the first ones open the project

    void post(std::function<void()> work) override {
        loop.post([this, work = std::move(work)] {
            const auto start = SteadyClock::now();
            const double startCPU = threadCPUMilliseconds();
            work();
            longestCPU = std::max(longestCPU, threadCPUMilliseconds() - startCPU);
            const auto took = SteadyClock::now() - start;
            if (took > longest) {
                longest = took;
                longestAt = turns;
            }
            ++turns;
        });
    }
    bool isMainThread() const override { return loop.isMainThread(); }
};

void PanelGradleFlood1M(benchmark::State& state) {
    TimedMain main;
    obrisk::MemorySettings settings;
    obrisk::ToolPaths tools({}, "/");
    tools.adb = project() / "sdk/platform-tools/adb";
    auto builds = std::make_shared<obrisk::BuildToolModel>(
        main, settings,
        obrisk::BuildToolModel::Parts{
            std::make_shared<obrisk::SystemProcessRunner>(), tools,
            std::make_shared<obrisk::BuildHistory>(project() / "history/builds.json",
                                                   obrisk::BuildHistory::defaultLimit),
            nullptr, nullptr});
    builds->holdsLease = [](const obrisk::ManagedPlatform&) { return true; };
    const obrisk::ScannedProject shop{
        project(), "Shop", obrisk::ScannedProject::Kind::gradle, {obrisk::BuildPlatform::android}};
    const obrisk::ManagedPlatform phone = obrisk::ManagedPlatform::android("emulator-5554");
    std::set<obrisk::BuildPhase> phases;
    std::size_t longestLine = 0;
    auto watch = builds->revision.observe([&](const std::uint64_t&) {
        if (builds->progress().phase()) {
            phases.insert(*builds->progress().phase());
        }
        if (!builds->progress().log().empty()) {
            longestLine = std::max(longestLine, builds->progress().log().back().size());
        }
    });
    const long before = gradleFloodProject::peakKilobytes();
    for (auto _ : state) {
        phases.clear();
        main.longest = {};
        main.longestCPU = 0;
        main.turns = 0;
        bool started = false;
        auto body = [&]() -> boost::asio::awaitable<void> {
            co_await builds->buildAndRun(shop, phone, "android:emulator-5554");
            started = true;
        };
        boost::asio::co_spawn(main.executor(), body(), boost::asio::detached);
        main.loop.runUntil([&] { return started && !builds->progress().phase(); }, std::chrono::minutes(5));
        if (!builds->result() || builds->error() || !phases.contains(obrisk::BuildPhase::installing) ||
            !phases.contains(obrisk::BuildPhase::launching)) {
            state.SkipWithError(("the run lost its end: " + builds->error().value_or("no result")).c_str());
            return;
        }
        state.counters["log_lines_kept"] = static_cast<double>(builds->progress().log().size());
        state.counters["longest_line"] = static_cast<double>(longestLine);
        state.counters["longest_turn_ms"] = std::chrono::duration<double, std::milli>(main.longest).count();
        state.counters["longest_turn_cpu_ms"] = main.longestCPU;
        state.counters["turns"] = static_cast<double>(main.turns);
        state.counters["longest_turn_at"] = static_cast<double>(main.longestAt);
    }
    state.counters["peak_rss_growth_MB"] =
        static_cast<double>(gradleFloodProject::peakKilobytes() - before) / 1024.0;
}
BENCHMARK(PanelGradleFlood1M)->Unit(benchmark::kMillisecond)->Iterations(1);

void WcFlood1M(benchmark::State& state) {
    gradleFloodProject::wcOver(state, project());
}
BENCHMARK(WcFlood1M)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace buildPanelFloodBench
