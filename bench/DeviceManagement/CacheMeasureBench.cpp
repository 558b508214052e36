// Measuring a cache tree of 200,000 entries (2,000 folders of 99 small files) beside `du -s` of
// the same tree: the measurement reads one status per entry, as du does, and checks every link and
// device on the way.

#include "DeviceManagement/CacheFileSystem.h"
#include "Runtime/Paths.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A private folder that goes with it at exit, made once, on first use.
const fs::path& tree() {
    static const obrisk::PrivateFolder root = [] {
        obrisk::PrivateFolder made("cache-bench");
        for (int d = 0; d < 2000; ++d) {
            fs::path sub = made.path() / ("d" + std::to_string(d));
            fs::create_directories(sub);
            for (int f = 0; f < 99; ++f) {
                std::ofstream(sub / ("f" + std::to_string(f))) << "cache entry " << d << " " << f;
            }
        }
        return made;
    }();
    return root.path();
}

void CacheMeasure200k(benchmark::State& state) {
    fs::path root = obrisk::CacheFileSystem::resolved(tree());
    for (auto _ : state) {
        auto measured = obrisk::CacheFileSystem::inspect(root, root);
        benchmark::DoNotOptimize(measured.bytes);
        state.counters["bytes"] = static_cast<double>(measured.bytes);
    }
}
BENCHMARK(CacheMeasure200k)->Unit(benchmark::kMillisecond)->Iterations(3);

void DuSummary200k(benchmark::State& state) {
    std::string command = "du -s '" + tree().string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("du failed");
            return;
        }
    }
}
BENCHMARK(DuSummary200k)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
