// An agent's tap on the testbed Android device, measured from outside beside its peer in the same
// run: the app's model and control socket run in this process (a scripted person allows the agent),
// the tap is a line of a held obrisk-devices session and goes through the app, the real adb and the
// on-device agent; the peer is `adb shell input tap` at the same point of the same device. Each is
// timed from the line (or the command) until the Airplane Mode switch's pixel changes on the
// device's screen; the switch then comes to rest before the next tap. The agent's taps are measured
// twice: one right after another (the session first waits for a still picture after recent input)
// and each after two quiet seconds.
// Times are wall-clock medians and 99th percentiles of each iteration (p50_us, p99_us).

#include "AdbdBridge.h"
#include "AdbdHarness.h"
#include "HostedAgentApp.h"
#include "ScreenSwitchTaps.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct AndroidRoad {
    BenchHome home{""};
    testbed::AdbdHarness device{"TBBENCH" + std::to_string(::getpid())};
    fs::path adb;
    std::vector<std::string> environment;
    std::unique_ptr<testing::HostedAgentApp> app;
    std::unique_ptr<BenchChild> session;
    std::unique_ptr<ScreenSwitch> spot;

    AndroidRoad() {
        adb = testbed::bridgeScript(device, home.root);
        environment = home.environment({{"OBRISK_ADB", adb.string()}});
        testing::setHome(environment);
        app = std::make_unique<testing::HostedAgentApp>(testing::useBuiltAgentFiles);

        // The app names the phone by its serial once its inventory has read it, and the phone can be
        // opened once it is listed ready.
        const std::string id = "android:" + device.serial();
        auto deadline = std::chrono::steady_clock::now() + 120s;
        waitUntilListedReady(OBRISK_BIN_DIR, environment, id, deadline);
        session = std::make_unique<BenchChild>(std::string(OBRISK_BIN_DIR) + "/obrisk-devices",
                                               std::vector<std::string>{"shell", id}, environment);
        spot = std::make_unique<ScreenSwitch>(device.screenName(), *session, deadline);
    }
    ~AndroidRoad() {
        session.reset();
        app.reset();
    }
};

AndroidRoad& road() {
    static AndroidRoad bench;
    return bench;
}

void BM_AndroidAgentTap_SessionLineToPixel(benchmark::State& state) {
    timeAgentTaps(state, *road().spot, *road().session, 0ms);
}
BENCHMARK(BM_AndroidAgentTap_SessionLineToPixel)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->UseRealTime();

void BM_AndroidAgentTap_SessionLineToPixelAfterQuiet(benchmark::State& state) {
    timeAgentTaps(state, *road().spot, *road().session, 2100ms);
}
BENCHMARK(BM_AndroidAgentTap_SessionLineToPixelAfterQuiet)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseRealTime();

void BM_AndroidAdbInputTap_ToPixel(benchmark::State& state) {
    auto& bench = road();
    const std::pair<std::string, std::string> at = bench.spot->tapPixels();
    timeTapsToPixel(state, *bench.spot, [&] {
        auto tapped =
            bench.device.adb({"-s", bench.device.token(), "shell", "input", "tap", at.first, at.second});
        if (tapped.status != 0) {
            benchFailed("input tap failed: " + tapped.err);
        }
    });
}
BENCHMARK(BM_AndroidAdbInputTap_ToPixel)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

} // namespace
} // namespace obrisk
