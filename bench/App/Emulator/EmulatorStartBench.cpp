// The emulator starter on the stand-in emulator, each figure beside its peer in the same run:
//  - StartToReady: a cold boot's return against the moment the stand-in itself wrote "testbed-ready"
//    (its guest answering as booted). The starter notices a ready guest within one pause (1 s) and
//    one probe; the probe's own time is measured in the same run (probe_ms) and the limit is
//    1000 ms + probe_ms. Counters: noticed_ms (return - ready), limit_ms, boot_ms.
//  - StopIgnoringSIGTERM: the stop of an emulator that ignores SIGTERM, against its limit: the
//    terminate signal's 4 s of polls, then SIGKILL. Counters: stop_ms and limit_ms (4000).
// The adb server's port comes from the system; the console port is claimed from the emulator's own
// range (it takes no other), and a run that finds none free says so instead of booting. Whatever
// the way out, the adb server, the emulators and their helpers end with the run.

#include "App/Emulator/EmulatorStarter.h"
#include "App/Shared/DeviceOwnership.h"
#include "Descendants.h"
#include "DeviceManagement/EmulatorConsole.h"
#include "DeviceManagement/FleetService.h"
#include "Devices/Common/Tools.h"
#include "RunToEnd.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/Paths.h"
#include "StandInEmulator.h"
#include "SystemPort.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every process the run starts ends with it, however it ends.
DescendantGuard descendants;

const fs::path binaries = OBRISK_BIN_DIR;
// The first console port claimed: above the pairs every adb server on the machine probes for
// emulators (5554 to 5585), so no other run's server takes this run's emulator for its own.
constexpr int firstConsolePort = 5586;
const fs::path standInSDK = binaries.parent_path() / "testbed" / "Android" / "Sdk";

double bootTimeMillis() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A stand-in SDK whose adb and emulator talk to an adb server of this run's own, an AVD store, and a
// starter over both.
struct Bench {
    PrivateFolder folder{"emulator-bench"};
    fs::path root = folder.path();
    fs::path sdk = root / "sdk";
    ToolPaths::Environment environment;
    std::unique_ptr<Tools> tools;
    std::unique_ptr<DeviceOwnership> store;
    std::unique_ptr<FleetService> fleet;
    std::unique_ptr<EmulatorStarter> starter;

    Bench() {
        fs::create_directories(root / "home");
        fs::create_directories(root / "run");
        ::chmod((root / "run").c_str(), 0700);
        // The emulators the starter launches inherit this run's environment.
        const std::vector<std::pair<std::string, std::string>> variables{
            {"HOME", (root / "home").string()},
            {"ANDROID_AVD_HOME", (root / "avd").string()},
            {"ANDROID_ADB_SERVER_PORT", std::to_string(testing::systemPort())},
            {"XDG_RUNTIME_DIR", (root / "run").string()}};
        std::vector<std::string> exports;
        for (const auto& [name, value] : variables) {
            ::setenv(name.c_str(), value.c_str(), 1);
            exports.push_back(name + "=" + value);
        }
        ownStandInSDK(standInSDK, sdk, exports);
        environment = {{"ANDROID_HOME", sdk.string()}, {"JAVA_HOME", "/usr/lib/jvm/java-17-openjdk-amd64"}};
        tools = std::make_unique<Tools>(ToolPaths(environment, root / "home"));
        fs::create_directories(root / "store");
        ::chmod((root / "store").c_str(), 0700);
        store = std::make_unique<DeviceOwnership>(root / "store" / "claims.sqlite");
        fleet = std::make_unique<FleetService>(FleetService::Setup{std::make_shared<SystemProcessRunner>(),
                                                                   ToolPaths(environment, root / "home"),
                                                                   root / "avd",
                                                                   binaries / "perfprobe",
                                                                   environment,
                                                                   root / "home",
                                                                   {},
                                                                   root / "no-default-java"});
        starter = std::make_unique<EmulatorStarter>(*tools, *store, [this](std::string avd) {
            return fleet->emulatorLaunchConfiguration(std::move(avd));
        });
        adb({"start-server"});
    }
    ~Bench() {
        try {
            adb({"kill-server"});
        } catch (...) { }
        // An emulator a failed run left, and a server that did not hear.
        DescendantGuard::endAll();
    }

    std::string adb(std::vector<std::string> arguments) {
        return runToEnd(tools->run(tools->adb(), std::move(arguments), 30s));
    }
    void createAVD(const std::string& name, const std::string& knobs) {
        runToEnd(fleet->createAVD(name, "system-images;android-35;google_apis;arm64-v8a", "pixel_6",
                                  EmulatorProfile::standard));
        std::ofstream(root / "avd" / (name + ".avd") / "config.ini", std::ios::app) << knobs;
    }
    // The serial of a console port no other run on this machine boots on while `claim` holds it;
    // throws when every port was taken.
    static std::string serialOf(const EmulatorConsoleClaim& claim) {
        if (claim.port() == 0) {
            throw std::runtime_error(
                "Every emulator console port pair from " + std::to_string(firstConsolePort) + " to " +
                std::to_string(EmulatorConsoleClaim::lastConsolePort + 1) + " is taken; nothing was booted.");
        }
        return "emulator-" + std::to_string(claim.port());
    }
    // Ends the AVD's emulator through its console and waits for its lock to go.
    void shutDown(const std::string& avd, const std::string& serial) {
        try {
            adb({"-s", serial, "emu", "kill"});
        } catch (...) { }
        const fs::path lock = root / "avd" / (avd + ".avd") / "hardware-qemu.ini.lock";
        for (int wait = 0; wait < 200 && fs::exists(lock); ++wait) {
            ::usleep(50000);
        }
    }
};

void startToReady(benchmark::State& state) {
    Bench bench;
    // A guest that takes a while, so the starter is polling when it comes up.
    bench.createAVD("Ready", "testbed.boot.delay=1.3\n");
    const fs::path readyFile = bench.root / "avd/Ready.avd/testbed-ready";
    double noticed = 0, boot = 0, probe = 0;
    int runs = 0;
    for (auto _ : state) {
        EmulatorConsoleClaim console(firstConsolePort);
        std::string serial = Bench::serialOf(console);
        double began = bootTimeMillis();
        runToEnd(bench.starter->boot("Ready", serial, std::nullopt, std::nullopt, false, {}));
        double returned = bootTimeMillis();
        state.PauseTiming();
        std::ifstream in(readyFile);
        long long readyNanos = 0;
        in >> readyNanos;
        noticed += returned - static_cast<double>(readyNanos) / 1e6;
        boot += returned - began;
        double probeBegan = bootTimeMillis();
        bench.adb({"-s", serial, "shell", std::string(bootReadinessScript)});
        probe += bootTimeMillis() - probeBegan;
        ++runs;
        bench.shutDown("Ready", serial);
        state.ResumeTiming();
    }
    state.counters["noticed_ms"] = noticed / runs;
    state.counters["probe_ms"] = probe / runs;
    state.counters["limit_ms"] = 1000 + probe / runs;
    state.counters["boot_ms"] = boot / runs;
}

void stopIgnoringSIGTERM(benchmark::State& state) {
    Bench bench;
    bench.createAVD("Stubborn", "testbed.sigterm=ignore\n");
    double stopped = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        EmulatorConsoleClaim console(firstConsolePort);
        std::string serial = Bench::serialOf(console);
        auto port = EmulatorStarter::consolePort(serial).value();
        const fs::path readyFile = bench.root / "avd/Stubborn.avd/testbed-ready";
        fs::remove(readyFile);
        ChildProcess emulator(
            {.executable = bench.tools->emulator().string(),
             .arguments = EmulatorStarter::arguments("Stubborn", port, std::nullopt, std::nullopt),
             .output = ChildProcess::Output::none},
            bench.tools->clock());
        for (int wait = 0; wait < 300 && !fs::exists(readyFile); ++wait) {
            ::usleep(50000);
        }
        if (!fs::exists(readyFile)) {
            throw std::runtime_error("The stand-in emulator did not come up on " + serial + ".");
        }
        state.ResumeTiming();
        auto began = std::chrono::steady_clock::now();
        // No serial: the console is skipped, so the stop goes straight to SIGTERM, then SIGKILL.
        benchmark::DoNotOptimize(runToEnd(bench.starter->stop(emulator, "Stubborn", std::nullopt)));
        stopped +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        ++runs;
        state.PauseTiming();
        fs::remove(bench.root / "avd/Stubborn.avd/hardware-qemu.ini.lock");
        state.ResumeTiming();
    }
    state.counters["stop_ms"] = stopped / runs;
    state.counters["limit_ms"] = 4000;
}

// A failure ends the case with its message, after the bench's clean-up, instead of ending the
// program past every destructor.
template <void (*Case)(benchmark::State&)>
void reportingFailure(benchmark::State& state) {
    try {
        Case(state);
    } catch (const std::exception& failure) {
        state.SkipWithError(failure.what());
    }
}

void StartToReady(benchmark::State& state) {
    reportingFailure<startToReady>(state);
}
void StopIgnoringSIGTERM(benchmark::State& state) {
    reportingFailure<stopIgnoringSIGTERM>(state);
}

BENCHMARK(StartToReady)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(StopIgnoringSIGTERM)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace obrisk
