// An agent's tap on the stand-in emulator, measured from outside beside its peer in the same run: the
// built headless app serves a held obrisk-devices session of the emulator, whose taps go down the
// emulator's controller stream; the peer is `adb shell input tap` at the same point of the same
// emulator, through the real adb. Each is timed from the line (or the command) until the Airplane
// Mode switch's pixel changes on the emulator's screen; the switch then comes to rest before the next
// tap. The agent's taps are measured twice: one right after another (the session first waits for a
// picture that holds still after recent input, and the emulator sends its frames whether or not they
// changed) and each after two quiet seconds.
// The adb server's port comes from the system, and the emulator's console port is claimed above the
// range every adb server on the machine probes, so no other run's server takes it for its own.
// Times are wall-clock medians and 99th percentiles of each iteration (p50_us, p99_us).

#include "ScreenSwitchTaps.h"
#include "StandInEmulator.h"
#include "SystemPort.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string binaries = OBRISK_BIN_DIR;
const fs::path standInSDK = fs::path(binaries).parent_path() / "testbed" / "Android" / "Sdk";
constexpr const char* avd = "TapBench";

struct EmulatorRoad {
    BenchHome home{""};
    EmulatorConsoleClaim console{5586};
    std::string serial = "emulator-" + std::to_string(console.port());
    fs::path sdk;
    std::vector<std::string> environment;
    std::unique_ptr<BenchChild> emulator;
    std::unique_ptr<BenchChild> app;
    std::unique_ptr<BenchChild> session;
    std::unique_ptr<ScreenSwitch> spot;

    EmulatorRoad() {
        if (console.port() == 0) {
            benchFailed("every emulator console port from 5586 on is taken; nothing was booted");
        }
        const std::map<std::string, std::string> tools{
            {"ANDROID_AVD_HOME", (home.root / "avd").string()},
            {"ANDROID_ADB_SERVER_PORT", std::to_string(testing::systemPort())},
            {"JAVA_HOME", "/usr/lib/jvm/java-17-openjdk-amd64"}};
        environment = home.environment(tools);
        std::vector<std::string> exports;
        for (const std::string& pair : environment) {
            if (!pair.starts_with("ANDROID_HOME=")) {
                exports.push_back(pair);
            }
        }
        sdk = ownStandInSDK(standInSDK, home.root / "sdk", exports);
        // The home's own variables come first, and the first of a name is the one a program reads.
        std::erase_if(environment, [](const std::string& pair) { return pair.starts_with("ANDROID_HOME="); });
        environment.push_back("ANDROID_HOME=" + sdk.string());

        run((sdk / "cmdline-tools/latest/bin/avdmanager").string(),
            {"create", "avd", "-n", avd, "-k", "system-images;android-35;google_apis;arm64-v8a", "-d",
             "pixel_6"});
        run((sdk / "platform-tools/adb").string(), {"start-server"});
        emulator = std::make_unique<BenchChild>(
            (sdk / "emulator/emulator").string(),
            std::vector<std::string>{"-avd", avd, "-port", std::to_string(console.port()), "-no-window",
                                     "-no-boot-anim", "-no-audio", "-no-snapshot-save"},
            environment);
        emulator->signalled = true;
        if (!emulator->readUntil(
                [&] { return emulator->outSeen.find("Boot completed") != std::string::npos; })) {
            benchFailed("the emulator did not boot: " + emulator->errSeen);
        }
        app = startHeadlessApp(binaries, environment);

        // The running emulator is the AVD's own row once the app's inventory has read it, and it can be
        // opened once that row is ready: while the debug bridge still sees the emulator offline the row
        // already says "Running" but is listed as still starting.
        const std::string id = std::string("avd:") + avd;
        auto deadline = std::chrono::steady_clock::now() + 120s;
        waitUntilListedReady(binaries, environment, id, deadline);
        session = std::make_unique<BenchChild>(binaries + "/obrisk-devices",
                                               std::vector<std::string>{"shell", id}, environment);
        session->ask("wait --selector.text Settings --timeoutMs 60000", "\"matched\":true");
        std::string screen;
        std::getline(std::ifstream(home.root / "avd" / (std::string(avd) + ".avd") / "testbed-screen"),
                     screen);
        spot = std::make_unique<ScreenSwitch>(screen, *session, deadline);
    }
    ~EmulatorRoad() {
        session.reset();
        app.reset();
        BenchChild kill((sdk / "platform-tools/adb").string(), {"-s", serial, "emu", "kill"}, environment);
        kill.readUntil([] { return false; });
        kill.finish();
        emulator.reset();
        BenchChild stop((sdk / "platform-tools/adb").string(), {"kill-server"}, environment);
        stop.readUntil([] { return false; });
        stop.finish();
    }

    // Runs `program` to its end; a failure ends the run.
    void run(const std::string& program, std::vector<std::string> arguments) const {
        BenchChild child(program, std::move(arguments), environment);
        child.readUntil([] { return false; });
        if (child.finish() != 0) {
            benchFailed(program + " failed: " + child.errSeen + child.outSeen);
        }
    }
};

EmulatorRoad& road() {
    static EmulatorRoad bench;
    return bench;
}

void BM_EmulatorAgentTap_SessionLineToPixel(benchmark::State& state) {
    timeAgentTaps(state, *road().spot, *road().session, 0ms);
}
BENCHMARK(BM_EmulatorAgentTap_SessionLineToPixel)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseRealTime();

void BM_EmulatorAgentTap_SessionLineToPixelAfterQuiet(benchmark::State& state) {
    timeAgentTaps(state, *road().spot, *road().session, 2100ms);
}
BENCHMARK(BM_EmulatorAgentTap_SessionLineToPixelAfterQuiet)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();

void BM_EmulatorAdbInputTap_ToPixel(benchmark::State& state) {
    auto& bench = road();
    const std::pair<std::string, std::string> at = bench.spot->tapPixels();
    const std::string adb = (bench.sdk / "platform-tools/adb").string();
    timeTapsToPixel(state, *bench.spot, [&] {
        bench.run(adb, {"-s", bench.serial, "shell", "input", "tap", at.first, at.second});
    });
}
BENCHMARK(BM_EmulatorAdbInputTap_ToPixel)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace
} // namespace obrisk
