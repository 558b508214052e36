// Spawn-and-wait of a trivial child through the runner beside a raw posix_spawn + waitpid.

#include "DeviceManagement/ProcessRunner.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

// Both benchmarks start /bin/true and wait for it once per iteration, so the gap between their
// times is the runner's own cost.
extern char** environ;

namespace {

void rawSpawnAndWait(benchmark::State& state) {
    // A writable array, since argv holds char* rather than const char*.
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("spawn failed");
        }
        int status = 0;
        // Reaps the child, so zombies don't pile up across iterations.
        waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}
// Wall time, because CPU time would miss the wait for the child.
BENCHMARK(rawSpawnAndWait)->UseRealTime();

void runnerSpawnAndWait(benchmark::State& state) {
    obrisk::SystemProcessRunner runner;
    // Built once outside the loop, so its construction isn't timed.
    obrisk::ProcessRequest request("/bin/true", {}, 10, 1 << 20);
    for (auto _ : state) {
        auto output = runner.runBlocking(request);
        benchmark::DoNotOptimize(output);
    }
}
BENCHMARK(runnerSpawnAndWait)->UseRealTime();

} // namespace
