// The main road measured from outside, each beside its peer in the same run: the built headless app
// serves a booted testbed simulator and obrisk-devices drives it.
// - an agent's tap, sent as a line of a held obrisk-devices session, until the tapped switch's pixel
//   changes on the testbed screen; beside the same tap sent straight to the simulator's input. The
//   taps come back to back, so each agent tap first waits, as every input does within 2 s of the
//   last, for the picture to stay unchanged for 150 ms (sim_quiet_tap_bench times one after quiet);
// - a screenshot: a whole obrisk-devices call (process, open, picture, close), the same as a line of
//   a held session, beside a copy of the raw frame plus its PNG encoding in this process;
// - an element-tree snapshot of the catalogue screen as a session line, beside the device's own
//   answer to the tree read; and the same pair for a screen of a few elements, the chain's floor;
// - the app's start until the chosen device's picture is live in its window (offscreen), beside its
//   headless start until it serves agents.
// Times are wall-clock medians and 99th percentiles of each iteration (p50_us, p99_us).

#include "BenchPhone.h"
#include "BenchTiming.h"
#include "Devices/Simulator/Input/SimHID.h"
#include "Devices/Simulator/Link/SimRuntime.h"
#include "Devices/Simulator/Screen/SimFramebuffer.h"
#include "Platform/Image/ImageCodec.h"
#include "Platform/Simulator/TestbedClient.h"
#include "Platform/Simulator/TestbedSimPlatform.h"
#include "Runtime/Actor.h"
#include "SimSwitchPixel.h"
#include "TestbedBoot.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Micros = std::vector<double>;

const std::string benchBin = OBRISK_BIN_DIR;

double microsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

struct MainRoad : BenchPhone {
    std::unique_ptr<BenchChild> app = startHeadlessApp(benchBin, environment);
    std::unique_ptr<BenchChild> session;

    MainRoad() {
        session = std::make_unique<BenchChild>(benchBin + "/obrisk-devices",
                                               std::vector<std::string>{"shell", id}, environment);
        session->ask("apps");
    }

    void show(const char* bundle) {
        daemon->call(TestbedCalls::Launch{.bundleID = bundle});
        std::this_thread::sleep_for(300ms);
    }
};

MainRoad& road() {
    static MainRoad bench;
    return bench;
}

SwitchSpot airplaneSwitch(MainRoad& bench) {
    bench.show("com.apple.Preferences");
    return airplaneSwitch(*bench.object);
}

std::uint32_t pixelAt(MainRoad& bench, const SwitchSpot& spot) {
    return pixelAt(*bench.framebuffer, spot);
}

void untilChanged(MainRoad& bench, const SwitchSpot& spot, std::uint32_t before) {
    untilChanged(*bench.framebuffer, spot, before);
}

void BM_AgentTap_SessionLineToPixel(benchmark::State& state) {
    auto& bench = road();
    SwitchSpot spot = airplaneSwitch(bench);
    std::string line = "tap --x " + std::to_string(spot.x) + " --y " + std::to_string(spot.y);
    Micros micros;
    for (auto _ : state) {
        std::uint32_t before = pixelAt(bench, spot);
        auto start = std::chrono::steady_clock::now();
        std::string sent = line + "\n";
        if (::write(bench.session->in, sent.data(), sent.size()) < 0) {
            std::abort();
        }
        untilChanged(bench, spot, before);
        micros.push_back(microsSince(start));
        state.PauseTiming();
        bench.session->outSeen.clear();
        bench.session->readUntil([&] { return bench.session->outSeen.find('\n') != std::string::npos; });
        state.ResumeTiming();
    }
    reportPercentiles(state, micros);
}
BENCHMARK(BM_AgentTap_SessionLineToPixel)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

void BM_AgentTap_DirectInputToPixel(benchmark::State& state) {
    auto& bench = road();
    SwitchSpot spot = airplaneSwitch(bench);
    SimDTUHID::Point centre{spot.x, spot.y};
    timed(state, [&] {
        std::uint32_t before = pixelAt(bench, spot);
        auto epoch = runToEnd(bench.hid->agentBegin());
        runToEnd(
            bench.hid->agentTouch(SimHID::Phase::down, centre, std::nullopt, SimHID::Edge::none, *epoch));
        runToEnd(bench.hid->agentTouch(SimHID::Phase::up, centre, std::nullopt, SimHID::Edge::none, *epoch));
        untilChanged(bench, spot, before);
    });
}
BENCHMARK(BM_AgentTap_DirectInputToPixel)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

void BM_Screenshot_WholeCommandLineCall(benchmark::State& state) {
    auto& bench = road();
    // The held session would make the device busy for another client: this call runs between two.
    bench.session.reset();
    fs::path file = bench.home.root / "cold.png";
    timed(state, [&] {
        BenchChild call(benchBin + "/obrisk-devices",
                        {"screenshot", bench.id, "--format", "png", "--out", file.string()},
                        bench.environment);
        call.readUntil([] { return false; });
        if (call.finish() != 0) {
            std::fprintf(stderr, "screenshot failed: %s\n", call.errSeen.c_str());
            std::abort();
        }
    });
    bench.session = std::make_unique<BenchChild>(
        benchBin + "/obrisk-devices", std::vector<std::string>{"shell", bench.id}, bench.environment);
    bench.session->ask("apps");
}
BENCHMARK(BM_Screenshot_WholeCommandLineCall)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_Screenshot_SessionLine(benchmark::State& state) {
    auto& bench = road();
    std::string line = "screenshot --format png --out " + (bench.home.root / "warm.png").string();
    timed(state, [&] { bench.session->ask(line); });
}
BENCHMARK(BM_Screenshot_SessionLine)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_Screenshot_RawFrameCopyPlusPNG(benchmark::State& state) {
    auto& bench = road();
    timed(state, [&] {
        auto surface = bench.framebuffer->currentSurface();
        surface->lockReadOnly();
        std::vector<std::uint8_t> copy(surface->baseAddress(),
                                       surface->baseAddress() + surface->bytesPerRow() * surface->height());
        BGRAView view{copy.data(), surface->width(), surface->height(), surface->bytesPerRow()};
        surface->unlockReadOnly();
        std::string png = ImageCodec::png(view);
        benchmark::DoNotOptimize(png.data());
    });
}
BENCHMARK(BM_Screenshot_RawFrameCopyPlusPNG)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// A snapshot of the screen of `bundle` as a session line, until `last` (on its last line) is out.
void snapshotLine(benchmark::State& state, const char* bundle, const std::string& last) {
    auto& bench = road();
    bench.show(bundle);
    timed(state, [&] { bench.session->ask("snapshot --format text", last); });
}

// The device's own answer to the tree read of the screen of `bundle`.
void deviceTreeRead(benchmark::State& state, const char* bundle) {
    auto& bench = road();
    bench.show(bundle);
    timed(state, [&] {
        SimCallResult tree = bench.object->accessibilitySnapshot(std::nullopt);
        benchmark::DoNotOptimize(&tree);
    });
}

void BM_CatalogueSnapshot_SessionLine(benchmark::State& state) {
    // Every row is in the tree; the last one's line ends the answer.
    snapshotLine(state, "local.obrisk.testbed.Catalogue", "\"Item 200\"");
}
BENCHMARK(BM_CatalogueSnapshot_SessionLine)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

void BM_CatalogueSnapshot_DeviceTreeRead(benchmark::State& state) {
    deviceTreeRead(state, "local.obrisk.testbed.Catalogue");
}
BENCHMARK(BM_CatalogueSnapshot_DeviceTreeRead)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

// The chain's floor: the same line over a screen of five listed elements (the network demo), beside
// that screen's own tree read. The catalogue's line less its read, against this line less its read,
// splits what the chain costs for any tree from what it costs per element.
void BM_SmallScreenSnapshot_SessionLine(benchmark::State& state) {
    // The count of sent requests is the last line.
    snapshotLine(state, "local.obrisk.testbed.network", "#network.sent @");
}
BENCHMARK(BM_SmallScreenSnapshot_SessionLine)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

void BM_SmallScreenSnapshot_DeviceTreeRead(benchmark::State& state) {
    deviceTreeRead(state, "local.obrisk.testbed.network");
}
BENCHMARK(BM_SmallScreenSnapshot_DeviceTreeRead)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40)
    ->UseRealTime();

// A start of the app in a home of its own (its own socket and reservations) on the same device set,
// until `line` is in its log; then SIGTERM and the wait for its end, untimed.
void startUntil(benchmark::State& state, std::vector<std::string> arguments, const std::string& line) {
    auto& bench = road();
    BenchHome home(bench.id);
    std::vector<std::string> environment = home.environment(bench.harness.environment());
    Micros micros;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        {
            BenchChild app(benchBin + "/ObriskDevices", arguments, environment);
            app.signalled = true;
            if (!app.readUntil([&] { return app.errSeen.find(line) != std::string::npos; })) {
                std::fprintf(stderr, "no \"%s\" from the app: %s\n", line.c_str(), app.errSeen.c_str());
                std::abort();
            }
            micros.push_back(microsSince(start));
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    reportPercentiles(state, micros);
}

void BM_AppStart_WindowToLivePicture(benchmark::State& state) {
    startUntil(state, {}, "Showing Bench Phone live");
}
BENCHMARK(BM_AppStart_WindowToLivePicture)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_AppStart_HeadlessToServing(benchmark::State& state) {
    startUntil(state, {"--agent"}, "Launched headless for agents");
}
BENCHMARK(BM_AppStart_HeadlessToServing)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
} // namespace obrisk
