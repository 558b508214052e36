// One pass of the device list's memory figures with eight running emulators: the process list read
// once for the pass, each emulator's host process found in it and its memory read from /proc. Beside
// it, the same pass reading the process list once for each emulator. The emulators' host processes
// are real processes whose command lines read as the emulator's.

#include "App/Panels/Devices/DeviceFootprints.h"
#include "App/Performance/HostMemory.h"
#include "DeviceManagement/ToolPaths.h"
#include "Devices/Common/Tools.h"
#include "Runtime/ProcStat.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace obrisk {
namespace {

constexpr int emulatorCount = 8;

// Eight sleeping processes named and flagged as emulators on consecutive console ports.
struct RunningEmulators {
    std::vector<pid_t> pids;
    std::vector<DeviceTarget> rows;

    RunningEmulators() {
        for (int i = 0; i < emulatorCount; ++i) {
            std::string port = std::to_string(5554 + 2 * i);
            std::string avd = "Bench_" + std::to_string(i);
            std::vector<std::string> words{
                "qemu-system-x86_64", "-c", "import time; time.sleep(600)", "-avd", avd, "-port", port};
            std::vector<char*> argv;
            for (std::string& word : words) {
                argv.push_back(word.data());
            }
            argv.push_back(nullptr);
            pid_t pid = 0;
            if (::posix_spawn(&pid, "/usr/bin/python3", nullptr, nullptr, argv.data(), environ) == 0) {
                pids.push_back(pid);
            }
            rows.push_back(DeviceTarget::make("avd:" + avd, DeviceKind::emulator, "emulator-" + port, avd,
                                              "Android 15 · API 35", DeviceAvailability::ready()));
        }
    }
    ~RunningEmulators() {
        for (pid_t pid : pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

std::string processList(const Tools& tools) {
    boost::asio::io_context io;
    auto listing = boost::asio::co_spawn(
        io, tools.run("/bin/ps", {"-ww", "-axo", "pid=,command="}, std::chrono::seconds(3)),
        boost::asio::use_future);
    io.run();
    return listing.get();
}

void pass(benchmark::State& state, bool listingPerEmulator) {
    RunningEmulators emulators;
    Tools tools{ToolPaths({}, "/tmp")};
    auto footprint = HostMemory::liveSystem(nullptr).footprint;
    std::size_t measured = 0;
    for (auto _ : state) {
        std::map<std::string, std::uint64_t> figures;
        if (listingPerEmulator) {
            for (const DeviceTarget& row : emulators.rows) {
                auto one = DeviceFootprints::pass({row}, processList(tools), footprint, sharesThisNetwork);
                figures.insert(one.begin(), one.end());
            }
        } else {
            figures =
                DeviceFootprints::pass(emulators.rows, processList(tools), footprint, sharesThisNetwork);
        }
        measured = figures.size();
    }
    state.counters["emulators_measured"] = static_cast<double>(measured);
    if (measured != emulatorCount) {
        state.SkipWithError("not every emulator was measured");
    }
}

void FootprintPassOfEightEmulators(benchmark::State& state) {
    pass(state, false);
}
BENCHMARK(FootprintPassOfEightEmulators)->Unit(benchmark::kMillisecond)->UseRealTime();

void FootprintPassListingProcessesPerEmulator(benchmark::State& state) {
    pass(state, true);
}
BENCHMARK(FootprintPassListingProcessesPerEmulator)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace obrisk
