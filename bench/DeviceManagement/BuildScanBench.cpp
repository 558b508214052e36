// Scanning a tree of 20,000 folders for projects beside `find -maxdepth 4` over the same tree (the
// scanner lists each folder once and tests it from the names alone), and the APK output walk that
// stops at its limit of entries beside `find` over the same 10,001 files.

#include "DeviceManagement/BuildFolderScanner.h"
#include "DeviceManagement/BuildService.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/ProcessRunner.h"
#include "Runtime/Paths.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace buildScanBench {

namespace fs = std::filesystem;

// Each tree is a private folder that goes with it at exit; a tree is made once, on first use.

// 20 x 20 x 50 leaf folders, each with a file; a Gradle project in every 1,000th leaf.
const fs::path& scanTree() {
    static const obrisk::PrivateFolder root = [] {
        obrisk::PrivateFolder made("scan-bench");
        const fs::path& folder = made.path();
        int leaf = 0;
        for (int a = 0; a < 20; ++a) {
            for (int b = 0; b < 20; ++b) {
                for (int c = 0; c < 50; ++c, ++leaf) {
                    fs::path sub = folder / ("a" + std::to_string(a)) / ("b" + std::to_string(b)) /
                                   ("c" + std::to_string(c));
                    fs::create_directories(sub);
                    std::ofstream(sub / (leaf % 1000 == 0 ? "gradlew" : "README"));
                }
            }
        }
        return made;
    }();
    return root.path();
}

// An APK output folder of 10,001 entries: one more than the walk examines.
const fs::path& apkTree() {
    static const obrisk::PrivateFolder root = [] {
        obrisk::PrivateFolder made("apk-bench");
        fs::path outputs = made.path() / "app/build/outputs/apk/debug";
        fs::create_directories(outputs);
        for (int i = 1; i < 10001; ++i) {
            std::ofstream(outputs / ("f" + std::to_string(i)));
        }
        return made;
    }();
    return root.path();
}

void runCommand(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("find failed");
            return;
        }
    }
}

void ScanFolders20k(benchmark::State& state) {
    // The tree is made before the clock starts.
    const fs::path& tree = scanTree();
    for (auto _ : state) {
        auto found = obrisk::BuildFolderScanner::scan(tree, 4, 300);
        benchmark::DoNotOptimize(found.data());
        state.counters["projects"] = static_cast<double>(found.size());
    }
}
BENCHMARK(ScanFolders20k)->Unit(benchmark::kMillisecond)->Iterations(5);

void FindFolders20k(benchmark::State& state) {
    runCommand(state, "find '" + scanTree().string() + "' -maxdepth 4 > /dev/null");
}
BENCHMARK(FindFolders20k)->Unit(benchmark::kMillisecond)->Iterations(5);

void APKWalkStops10001(benchmark::State& state) {
    obrisk::BuildService service(std::make_shared<obrisk::SystemProcessRunner>(), obrisk::ToolPaths({}, "/"));
    const obrisk::BuildProject project{apkTree(), obrisk::BuildProject::Kind::gradle, {":app"}, std::nullopt};
    for (auto _ : state) {
        try {
            service.androidOutput(project, ":app");
            state.SkipWithError("the walk did not stop");
            return;
        } catch (const obrisk::DeviceManagementError& error) {
            benchmark::DoNotOptimize(error.kind());
        }
    }
}
BENCHMARK(APKWalkStops10001)->Unit(benchmark::kMillisecond)->Iterations(5);

void FindAPKTree10001(benchmark::State& state) {
    runCommand(state, "find '" + (apkTree() / "app/build/outputs/apk").string() + "' > /dev/null");
}
BENCHMARK(FindAPKTree10001)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace buildScanBench
