// The simulator's screen: how long a testbed phone's frame takes from its draw to the screen view's
// paint while the phone draws 60 frames a second (median and 99th percentile), and what recording
// costs per full-size frame beside the plain copy of that frame.

#include "App/Simulator/Views/SimScreenView.h"
#include "BenchTiming.h"
#include "Devices/Simulator/Input/SimHID.h"
#include "Devices/Simulator/Link/SimRuntime.h"
#include "Devices/Simulator/Screen/SimFramebuffer.h"
#include "Platform/Media/MovieWriter.h"
#include "Platform/Simulator/TestbedClient.h"
#include "Platform/Simulator/TestbedSimPlatform.h"
#include "Runtime/Paths.h"
#include "TestbedBoot.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int screenWidth = 1170;
constexpr int screenHeight = 2532;

QApplication& application() {
    static int argc = 1;
    static char name[] = "sim_screen_bench";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Frames of the phone reach the framebuffer as it draws them; each is timed from its arrival to the
// paint of the view that shows it. The phone scrolls its catalogue list under a finger moved every
// 16.7 ms, so it draws at about 60 frames a second.
void BM_DrawToPaint(benchmark::State& state) {
    application();
    obrisk::testbed::TestbedHarness harness;
    obrisk::TestbedDevice device = harness.bootNew("Bench Phone");
    obrisk::TestbedSimPlatform platform(
        {harness.set().folder(), obrisk::testbed::TestbedHarness::developerFolder().string()});
    obrisk::SimRuntime runtime(platform);
    platform.client(device.udid)
        ->call("launch", {obrisk::SimValue(std::string("local.obrisk.testbed.Catalogue"))});
    std::this_thread::sleep_for(500ms);

    obrisk::SimScreenView view;
    view.resize(460, 900);
    std::atomic<std::int64_t> arrivedAt{0};
    std::atomic<std::int64_t> arrivals{0};
    obrisk::SimFramebuffer::Options options;
    options.showSurface = [&](const std::shared_ptr<obrisk::SimSurface>& surface) {
        view.setSurface(surface);
    };
    options.countFrame = [&] {
        arrivedAt = Steady::now().time_since_epoch().count();
        ++arrivals;
        view.frameArrived();
    };
    auto object = runtime.device(device.udid);
    obrisk::SimFramebuffer framebuffer(object, options);
    view.setPanelSize({screenWidth, screenHeight});
    view.show();
    obrisk::SimHID hid(runtime, object, {});

    std::atomic<bool> scrolling{true};
    std::thread finger([&] {
        while (scrolling) {
            auto epoch = hid.agentBegin();
            if (!epoch) {
                std::this_thread::sleep_for(16ms);
                continue;
            }
            double y = 0.8;
            hid.agentTouch(obrisk::SimHID::Phase::down, {0.5, y}, std::nullopt, obrisk::SimHID::Edge::none,
                           *epoch);
            for (int step = 0; step < 30 && scrolling; ++step) {
                std::this_thread::sleep_for(std::chrono::microseconds(16667));
                y -= 0.02;
                hid.agentTouch(obrisk::SimHID::Phase::move, {0.5, y}, std::nullopt,
                               obrisk::SimHID::Edge::none, *epoch);
            }
            hid.agentTouch(obrisk::SimHID::Phase::up, {0.5, y}, std::nullopt, obrisk::SimHID::Edge::none,
                           *epoch);
            for (int step = 0; step < 30 && scrolling; ++step) {
                auto back = hid.agentBegin();
                if (!back) {
                    break;
                }
                // and down again, so the list never reaches its end
                double down = 0.2 + step * 0.02;
                hid.agentTouch(step == 0 ? obrisk::SimHID::Phase::down : obrisk::SimHID::Phase::move,
                               {0.5, down}, std::nullopt, obrisk::SimHID::Edge::none, *back);
                std::this_thread::sleep_for(std::chrono::microseconds(16667));
                if (step == 29) {
                    hid.agentTouch(obrisk::SimHID::Phase::up, {0.5, down}, std::nullopt,
                                   obrisk::SimHID::Edge::none, *back);
                }
            }
        }
    });

    std::vector<double> micros;
    std::int64_t frames = 0;
    // The loop sleeps between events as the app's does; a spinning one would take a core from the
    // phone it measures. The timer only bounds each wait.
    QTimer wake;
    wake.start(50);
    auto began = Steady::now();
    for (auto _ : state) {
        std::int64_t painted = view.paintedFrames();
        auto deadline = Steady::now() + 2s;
        while (view.paintedFrames() == painted && Steady::now() < deadline) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        auto now = Steady::now().time_since_epoch().count();
        micros.push_back(static_cast<double>(now - arrivedAt.load()) / 1000.0);
        ++frames;
    }
    double seconds = std::chrono::duration<double>(Steady::now() - began).count();
    scrolling = false;
    finger.join();
    hid.stop();
    framebuffer.stop();
    obrisk::reportPercentiles(state, micros);
    state.counters["painted_fps"] = static_cast<double>(frames) / seconds;
    state.counters["arrived_fps"] = static_cast<double>(arrivals.load()) / seconds;
    state.counters["frame_interval_us"] = 1e6 / 60;
}
BENCHMARK(BM_DrawToPaint)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> fullFrame(std::uint8_t seed) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(screenWidth) * screenHeight * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = static_cast<std::uint8_t>(i / 4096 + seed);
        pixels[i + 1] = static_cast<std::uint8_t>(i / 7 + seed);
        pixels[i + 2] = static_cast<std::uint8_t>(seed * 3);
    }
    return pixels;
}

// One full-size frame converted and encoded into the movie, as the recorder's thread does.
void BM_RecorderFrame(benchmark::State& state) {
    obrisk::PrivateFolder folder("sim-screen-bench");
    obrisk::MovieWriter movie(folder.path() / "bench.mov",
                              {.width = screenWidth,
                               .height = screenHeight,
                               .container = obrisk::MovieWriter::Container::quickTime});
    std::vector<std::vector<std::uint8_t>> frames = {fullFrame(1), fullFrame(40), fullFrame(90)};
    std::int64_t at = 0;
    std::size_t next = 0;
    obrisk::timed(state, [&] {
        movie.append(frames[next++ % frames.size()].data(), screenWidth * 4, std::chrono::microseconds(at));
        at += 16667;
    });
    movie.finish(std::chrono::microseconds(at));
    state.counters["frame_interval_us"] = 1e6 / 60;
}
BENCHMARK(BM_RecorderFrame)->Iterations(120)->UseRealTime()->Unit(benchmark::kMillisecond);

// The peer: the copy of a full-size frame into a recorder buffer that every frame source makes.
void BM_FrameCopy(benchmark::State& state) {
    std::vector<std::uint8_t> from = fullFrame(5);
    std::vector<std::uint8_t> into(from.size());
    obrisk::timed(state, [&] {
        std::memcpy(into.data(), from.data(), from.size());
        benchmark::DoNotOptimize(into.data());
    });
}
BENCHMARK(BM_FrameCopy)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
