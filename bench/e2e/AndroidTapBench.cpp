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
#include "BenchChild.h"
#include "BenchTiming.h"
#include "HostedAgentApp.h"
#include "Platform/Simulator/TestbedScreen.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::abort();
}

// The centre (screen fractions) of the element whose text snapshot line names `label` and `role`
// ("switch"); the line ends "@x,y".
std::pair<double, double> centreOf(const std::string& snapshot, const std::string& label,
                                   const std::string& role) {
    std::size_t start = 0;
    while (start < snapshot.size()) {
        std::size_t end = snapshot.find('\n', start);
        std::string line = snapshot.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::size_t mark = line.rfind('@');
        if (line.find("\"" + label + "\"") != std::string::npos && line.find(role) != std::string::npos &&
            mark != std::string::npos) {
            double x = std::strtod(line.c_str() + mark + 1, nullptr);
            double y = std::strtod(line.c_str() + line.find(',', mark) + 1, nullptr);
            return {x, y};
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    fail("no " + role + " \"" + label + "\" in the snapshot:\n" + snapshot);
}

struct AndroidRoad {
    BenchHome home{""};
    testbed::AdbdHarness device{"TBBENCH" + std::to_string(::getpid())};
    fs::path adb;
    std::vector<std::string> environment;
    std::unique_ptr<testing::HostedAgentApp> app;
    std::unique_ptr<TestbedScreenReader> screen;
    std::unique_ptr<BenchChild> session;
    // The switch: its centre as screen fractions and in screen pixels.
    double x = 0, y = 0;
    std::size_t pixelX = 0, pixelY = 0;

    AndroidRoad() {
        adb = testbed::bridgeScript(device, home.root);
        environment = home.environment({{"OBRISK_ADB", adb.string()}});
        testing::setHome(environment);
        app = std::make_unique<testing::HostedAgentApp>(testing::useBuiltAgentFiles);
        screen = std::make_unique<TestbedScreenReader>("/obrisk-testbed-adb-" + device.serial());

        // The app names the phone by its serial once its inventory has read it.
        const std::string id = "android:" + device.serial();
        auto deadline = std::chrono::steady_clock::now() + 120s;
        for (bool listed = false; !listed;) {
            if (std::chrono::steady_clock::now() > deadline) {
                fail("the app never listed " + id);
            }
            BenchChild list(std::string(OBRISK_BIN_DIR) + "/obrisk-devices", {"list"}, environment);
            list.readUntil([] { return false; });
            listed = list.finish() == 0 && list.outSeen.find(id) != std::string::npos;
            if (!listed) {
                std::this_thread::sleep_for(200ms);
            }
        }
        session = std::make_unique<BenchChild>(std::string(OBRISK_BIN_DIR) + "/obrisk-devices",
                                               std::vector<std::string>{"shell", id}, environment);
        session->ask("tap --selector.text Settings");
        std::string settings;
        while (settings.find("Airplane Mode") == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                fail("Settings never showed Airplane Mode");
            }
            session->ask("snapshot --format text", "signal strength");
            settings = session->outSeen;
        }
        std::tie(x, y) = centreOf(settings, "Airplane Mode", "switch");
        pixelX = static_cast<std::size_t>(x * screen->width());
        pixelY = static_cast<std::size_t>(y * screen->height());
        // The pixel to watch: one of the switch's row whose colour differs between its two states (the
        // centre is the knob's white in both).
        std::size_t from = pixelX - screen->width() / 12, to = pixelX + screen->width() / 12;
        settle();
        std::vector<std::uint32_t> off = row(from, to);
        session->ask("tap --x " + std::to_string(x) + " --y " + std::to_string(y));
        std::this_thread::sleep_for(300ms);
        settle();
        std::vector<std::uint32_t> on = row(from, to);
        std::vector<std::size_t> differing;
        for (std::size_t i = 0; i < off.size(); ++i) {
            if (off[i] != on[i]) {
                differing.push_back(from + i);
            }
        }
        if (differing.empty()) {
            fail("the switch looks the same on and off");
        }
        pixelX = differing[differing.size() / 4];
    }
    ~AndroidRoad() {
        session.reset();
        app.reset();
    }

    // The pixels of the watched row from `from` to `to`.
    std::vector<std::uint32_t> row(std::size_t from, std::size_t to) const {
        std::vector<std::uint32_t> pixels(to - from);
        screen->lock();
        std::memcpy(pixels.data(), screen->pixels() + pixelY * screen->bytesPerRow() + from * 4,
                    pixels.size() * 4);
        return pixels;
    }
    std::uint32_t pixel() const {
        std::uint32_t value = 0;
        screen->lock();
        std::memcpy(&value, screen->pixels() + pixelY * screen->bytesPerRow() + pixelX * 4, 4);
        return value;
    }
    // Looks every 0.2 ms until the pixel differs from `before`.
    void untilChanged(std::uint32_t before) const {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (pixel() == before) {
            if (std::chrono::steady_clock::now() > deadline) {
                fail("the switch did not change");
            }
            std::this_thread::sleep_for(200us);
        }
    }
    // Waits until the screen has drawn no new frame for a while.
    void settle() const {
        std::uint64_t frame = screen->frame();
        for (int quiet = 0; quiet < 15;) {
            std::this_thread::sleep_for(10ms);
            std::uint64_t now = screen->frame();
            quiet = now == frame ? quiet + 1 : 0;
            frame = now;
        }
    }
};

AndroidRoad& road() {
    static AndroidRoad bench;
    return bench;
}

// One agent's tap per iteration, each after the session's last input by `quiet` (untimed): within
// two seconds of its last input the session first waits for a still picture, as it should.
void agentTaps(benchmark::State& state, std::chrono::milliseconds quiet) {
    auto& bench = road();
    std::string sent = "tap --x " + std::to_string(bench.x) + " --y " + std::to_string(bench.y) + "\n";
    std::vector<double> micros;
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(quiet);
        bench.settle();
        state.ResumeTiming();
        std::uint32_t before = bench.pixel();
        auto start = std::chrono::steady_clock::now();
        bench.session->outSeen.clear();
        bench.session->errSeen.clear();
        if (::write(bench.session->in, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) {
            fail("the session ended");
        }
        bench.untilChanged(before);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        if (!bench.session->readUntil(
                [&] { return bench.session->outSeen.find('\n') != std::string::npos; }) ||
            !bench.session->errSeen.empty()) {
            fail("the tap failed: " + bench.session->errSeen);
        }
        state.ResumeTiming();
    }
    reportPercentiles(state, micros);
}

void BM_AndroidAgentTap_SessionLineToPixel(benchmark::State& state) {
    agentTaps(state, 0ms);
}
BENCHMARK(BM_AndroidAgentTap_SessionLineToPixel)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->UseRealTime();

void BM_AndroidAgentTap_SessionLineToPixelAfterQuiet(benchmark::State& state) {
    agentTaps(state, 2100ms);
}
BENCHMARK(BM_AndroidAgentTap_SessionLineToPixelAfterQuiet)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseRealTime();

void BM_AndroidAdbInputTap_ToPixel(benchmark::State& state) {
    auto& bench = road();
    // The same point as the agent's tap, in the screen's pixels.
    std::string tapX = std::to_string(std::lround(bench.x * bench.screen->width()));
    std::string tapY = std::to_string(std::lround(bench.y * bench.screen->height()));
    std::vector<double> micros;
    for (auto _ : state) {
        state.PauseTiming();
        bench.settle();
        state.ResumeTiming();
        std::uint32_t before = bench.pixel();
        auto start = std::chrono::steady_clock::now();
        auto tapped = bench.device.adb({"-s", bench.device.token(), "shell", "input", "tap", tapX, tapY});
        if (tapped.status != 0) {
            fail("input tap failed: " + tapped.err);
        }
        bench.untilChanged(before);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    reportPercentiles(state, micros);
}
BENCHMARK(BM_AndroidAdbInputTap_ToPixel)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

} // namespace
} // namespace obrisk
