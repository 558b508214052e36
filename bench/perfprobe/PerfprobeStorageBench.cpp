// perfprobe's storage report ("ios-storage") of a simulator data folder of 100,000 files (1,000
// folders of 100 small files, spread over caches, logs, temporary files and documents) beside
// `du -sb` of the same folder: both read one status per entry; perfprobe also classifies every path
// and checks links and devices on the way. Both run as child processes, with no shell between.

#include "Runtime/Paths.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* udid = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";

// The simulator's folder "<root>/<UDID>" with its data folder filled once for the whole run.
const fs::path& simulator() {
    static const obrisk::PrivateFolder root("perfprobe-bench");
    static const fs::path device = [] {
        fs::path data = root.path() / udid / "data";
        const std::vector<std::string> areas{"Library/Caches", "Library/Logs", "tmp", "Documents"};
        for (int d = 0; d < 1000; ++d) {
            fs::path folder =
                data / areas[static_cast<std::size_t>(d) % areas.size()] / ("d" + std::to_string(d));
            fs::create_directories(folder);
            for (int f = 0; f < 100; ++f) {
                std::ofstream(folder / ("f" + std::to_string(f))) << "simulator entry " << d << " " << f;
            }
        }
        return root.path() / udid;
    }();
    return device;
}

// Runs the program with its output thrown away; its exit status.
int runQuietly(const std::vector<std::string>& words) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PerfprobeStorageReport100k(benchmark::State& state) {
    const std::string request = std::string(R"({"udid":")") + udid + R"(","data_directory":")" +
                                (simulator() / "data").string() + R"("})";
    const std::vector<std::string> words{std::string(OBRISK_BIN_DIR) + "/perfprobe", "ios-storage", request};
    for (auto _ : state) {
        if (runQuietly(words) != 0) {
            state.SkipWithError("perfprobe failed");
            return;
        }
    }
}
BENCHMARK(PerfprobeStorageReport100k)->Unit(benchmark::kMillisecond)->Iterations(5);

void DuBytes100k(benchmark::State& state) {
    const std::vector<std::string> words{"du", "-sb", (simulator() / "data").string()};
    for (auto _ : state) {
        if (runQuietly(words) != 0) {
            state.SkipWithError("du failed");
            return;
        }
    }
}
BENCHMARK(DuBytes100k)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
