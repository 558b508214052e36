// Measuring a cache tree of 200,000 entries (2,000 folders of 99 small files) beside `du -s` of
// the same tree: the measurement reads one status per entry, as du does, and checks every link and
// device on the way.

#include "DeviceManagement/CacheFileSystem.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const fs::path& tree() {
    static const fs::path root = [] {
        fs::path folder = fs::temp_directory_path() / ("obrisk-cache-bench-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        for (int d = 0; d < 2000; ++d) {
            fs::path sub = folder / ("d" + std::to_string(d));
            fs::create_directories(sub);
            for (int f = 0; f < 99; ++f) {
                std::ofstream(sub / ("f" + std::to_string(f))) << "cache entry " << d << " " << f;
            }
        }
        return folder;
    }();
    return root;
}

struct Cleanup {
    ~Cleanup() {
        std::error_code error;
        fs::remove_all(tree(), error);
    }
};

void CacheMeasure200k(benchmark::State& state) {
    static Cleanup cleanup;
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
