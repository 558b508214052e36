// A Gradle build that floods its output: the fixture project's wrapper prints 100,000 lines of 100
// to 5,000 characters (about 255 MB, within a build's output cap) before packaging its APK. The
// run's events keep at most 256 waiting, lines arrive cut at 4,096 characters, the late phase and
// the artifact are still delivered, and the process's memory stays flat (the output is not kept).
// Beside it: the same wrapper's output read by `wc -l`.

#include "DeviceManagement/BuildService.h"

#include "GradleFloodProject.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <string>

namespace buildFloodBench {

namespace fs = std::filesystem;

const fs::path& project() {
    // The flood goes first, then the wrapper's own build.
    static const obrisk::PrivateFolder root = gradleFloodProject::make(
        "flood-bench", "BEGIN { for (i = 0; i < 100000; i++) { n = 100 + (i * 7919) % 4901; "
                       "s = sprintf(\"%0\" n \"d\", i); print s } }");
    return root.path();
}

void GradleFlood100k(benchmark::State& state) {
    obrisk::ToolPaths tools({}, "/");
    tools.adb = project() / "sdk/platform-tools/adb";
    obrisk::BuildService service(std::make_shared<obrisk::SystemProcessRunner>(), tools,
                                 {{"JAVA_HOME", "/usr/lib/jvm/default-java"}, {"PATH", "/usr/bin:/bin"}});
    const obrisk::BuildProject gradle{project(), obrisk::BuildProject::Kind::gradle, {":app"}, std::nullopt};
    const long before = gradleFloodProject::peakKilobytes();
    for (auto _ : state) {
        boost::asio::io_context context;
        obrisk::BuildRun run = service.startRun(context.get_executor(), gradle, std::nullopt, ":app",
                                                obrisk::ManagedPlatform::android("emulator-5554"), false);
        std::size_t lines = 0;
        std::size_t longest = 0;
        bool resolving = false;
        bool artifact = false;
        auto take = [&]() -> boost::asio::awaitable<void> {
            while (auto event = co_await run.events->next()) {
                if (auto* line = std::get_if<obrisk::BuildLogLine>(&*event)) {
                    ++lines;
                    longest = std::max(longest, line->text.size());
                } else if (auto* phase = std::get_if<obrisk::BuildPhase>(&*event)) {
                    resolving = resolving || *phase == obrisk::BuildPhase::resolvingArtifact;
                } else {
                    artifact = true;
                }
            }
        };
        auto done = boost::asio::co_spawn(context, take(), boost::asio::use_future);
        context.run();
        done.get();
        if (!resolving || !artifact) {
            state.SkipWithError("a late phase or the artifact was lost");
            return;
        }
        state.counters["lines_seen"] = static_cast<double>(lines);
        state.counters["lines_dropped"] = static_cast<double>(run.events->droppedLines());
        state.counters["longest_line"] = static_cast<double>(longest);
    }
    state.counters["peak_rss_growth_MB"] =
        static_cast<double>(gradleFloodProject::peakKilobytes() - before) / 1024.0;
}
BENCHMARK(GradleFlood100k)->Unit(benchmark::kMillisecond)->Iterations(2);

void WcFlood100k(benchmark::State& state) {
    gradleFloodProject::wcOver(state, project());
}
BENCHMARK(WcFlood100k)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace buildFloodBench
