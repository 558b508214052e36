// One pass of the device list's memory figures with eight running emulators: the process list read
// once for the pass, each emulator's host process found in it and its memory read from /proc. Beside
// it, the same pass reading the process list once for each emulator. The emulators' host processes
// are real processes whose command lines read as the emulator's, on console ports the system gives.

#include "App/Panels/Devices/DeviceFootprints.h"
#include "App/Performance/HostMemory.h"
#include "DeviceManagement/ToolPaths.h"
#include "Devices/Common/Tools.h"
#include "RepetitionFailure.h"
#include "Runtime/OwnedDescriptor.h"
#include "Runtime/ProcStat.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <csignal>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace obrisk {
namespace {

constexpr int emulatorCount = 8;

// A loopback port the system gives, held while the emulators run. A pass measures no emulator on a
// console port that two processes of the listing name, so the emulators go on ports nothing else on
// this network is on: a fixed run from 5554 is where every emulator of the machine starts (the
// testbed's, another run of this benchmark), and one of those listed for a moment failed the pass.
OwnedDescriptor heldPort(int& port) {
    OwnedDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    port = 0;
    if (socket && ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    return socket;
}

// Eight sleeping processes named and flagged as emulators, each on a console port of its own.
struct RunningEmulators {
    std::vector<OwnedDescriptor> ports;
    std::vector<pid_t> pids;
    std::vector<DeviceTarget> rows;

    RunningEmulators() {
        for (int i = 0; i < emulatorCount; ++i) {
            int number = 0;
            ports.push_back(heldPort(number));
            std::string port = std::to_string(number);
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

void pass(benchmark::State& state, bool listingPerEmulator, RepetitionFailure& failure) {
    if (failure.repeat(state)) {
        return;
    }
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
        failure.fail(state, "not every emulator was measured");
    }
}

void FootprintPassOfEightEmulators(benchmark::State& state) {
    static RepetitionFailure failure;
    pass(state, false, failure);
}
BENCHMARK(FootprintPassOfEightEmulators)->Unit(benchmark::kMillisecond)->UseRealTime();

void FootprintPassListingProcessesPerEmulator(benchmark::State& state) {
    static RepetitionFailure failure;
    pass(state, true, failure);
}
BENCHMARK(FootprintPassListingProcessesPerEmulator)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace obrisk
