// The testbed simulator's screen and input paths through the simulator seam, against a running
// device daemon:
// - frame copy: a consistent copy of the 1170x2532 shared-memory frame (the text-recognition copy,
//   made on the framebuffer's own queue, so timed by the wall clock),
//   beside a plain memcpy of the same bytes;
// - draw to callback: a change of the phone's look until the reader's frame callback, beside the
//   phone's own drawing of one frame in process and the daemon's frame pacing (16 ms);
// - input to pixel: a tap message until the tapped switch's pixel changes in shared memory.

#include "../BenchTiming.h"
#include "Devices/Simulator/Input/SimHID.h"
#include "Devices/Simulator/Link/SimRuntime.h"
#include "Devices/Simulator/Screen/SimFramebuffer.h"
#include "Devices/Simulator/Screen/SimScreenCopy.h"
#include "Platform/Simulator/TestbedClient.h"
#include "Platform/Simulator/TestbedSimPlatform.h"
#include "Runtime/Actor.h"
#include "TestbedBoot.h"
#include "phone/Phone.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace obrisk::testbed {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t benchFrameBytes = 1170 * 2532 * 4;

struct LiveBench {
    TestbedHarness harness;
    TestbedDevice device = harness.bootNew("Bench Phone");
    TestbedSimPlatform platform{{harness.set().folder(), TestbedHarness::developerFolder().string()}};
    SimRuntime runtime{platform};
    std::shared_ptr<SimDevice> object = runtime.device(device.udid);
    std::shared_ptr<TestbedClient> client = platform.client(device.udid);
    std::mutex mutex;
    std::condition_variable framed;
    std::uint64_t frames = 0;
    std::unique_ptr<SimFramebuffer> framebuffer;
    std::unique_ptr<SimHID> hid;

    LiveBench() {
        SimFramebuffer::Options options;
        options.countFrame = [this] {
            std::lock_guard lock(mutex);
            ++frames;
            framed.notify_all();
        };
        framebuffer = std::make_unique<SimFramebuffer>(object, options);
        hid = std::make_unique<SimHID>(runtime, object, SimHID::Options{});
        client->call(obrisk::TestbedCalls::Launch{.bundleID = "com.apple.Preferences"});
        std::this_thread::sleep_for(300ms);
    }

    std::uint64_t frameCount() {
        std::lock_guard lock(mutex);
        return frames;
    }
    void waitForFrameAfter(std::uint64_t seen) {
        std::unique_lock lock(mutex);
        framed.wait_for(lock, 5s, [&] { return frames > seen; });
    }
};

LiveBench& live() {
    static LiveBench bench;
    return bench;
}

void BM_FrameCopy_ConsistentSnapshot(benchmark::State& state) {
    auto& bench = live();
    for (auto _ : state) {
        auto snapshot = SimScreenCopy::take(*bench.framebuffer);
        benchmark::DoNotOptimize(snapshot.image.pixels.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * benchFrameBytes));
}
BENCHMARK(BM_FrameCopy_ConsistentSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameCopy_PlainMemcpy(benchmark::State& state) {
    std::vector<std::uint8_t> from(benchFrameBytes, 7), to(benchFrameBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), benchFrameBytes);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * benchFrameBytes));
}
BENCHMARK(BM_FrameCopy_PlainMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DrawToCallback_AppearanceChange(benchmark::State& state) {
    auto& bench = live();
    bool dark = false;
    timed(state, [&] {
        dark = !dark;
        std::uint64_t seen = bench.frameCount();
        bench.client->call(obrisk::TestbedCalls::Interface{"appearance", dark ? "dark" : "light"});
        bench.waitForFrameAfter(seen);
    });
    bench.client->call(obrisk::TestbedCalls::Interface{"appearance", "light"});
}
BENCHMARK(BM_DrawToCallback_AppearanceChange)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_DrawInProcess_OneFrame(benchmark::State& state) {
    struct NoHost : PhoneHost {
        int startApp(const std::string&) override { return 1; }
        void stopApp(const std::string&) override { }
        void log(const std::string&, const std::string&) override { }
    } host;
    Phone phone({.host = &host});
    phone.openURL("prefs:root");
    std::vector<std::uint8_t> pixels(benchFrameBytes);
    bool dark = false;
    timed(state, [&] {
        dark = !dark;
        phone.setAppearance(dark ? PhoneAppearance::dark : PhoneAppearance::light);
        phone.render(pixels.data(), 1170, 2532, 1170 * 4);
    });
}
BENCHMARK(BM_DrawInProcess_OneFrame)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_InputToPixel_TapASwitch(benchmark::State& state) {
    auto& bench = live();
    // Airplane Mode's switch in the Settings list, portrait: its knob end as panel pixels.
    SimCallResult snapshot = bench.object->accessibilitySnapshot(std::nullopt);
    double x = 0, y = 0, w = 0, h = 0;
    for (const auto& element : *snapshot.result.find("elements")->asList()) {
        const SimValue* label = element.find("label");
        if (element.find("automation")->asInteger() == 40 && label && *label->asText() == "Airplane Mode") {
            const auto& frame = *element.find("frame")->asList();
            x = *frame[0].asNumber(), y = *frame[1].asNumber(), w = *frame[2].asNumber(),
            h = *frame[3].asNumber();
        }
    }
    auto surface = bench.framebuffer->currentSurface();
    auto pixelAt = [&] {
        surface->lockReadOnly();
        const std::uint8_t* pixel = surface->baseAddress() +
                                    static_cast<std::size_t>((y + h / 2) * 3) * surface->bytesPerRow() +
                                    static_cast<std::size_t>((x + w * 0.2) * 3) * 4;
        std::uint32_t value;
        std::memcpy(&value, pixel, 4);
        surface->unlockReadOnly();
        return value;
    };
    SimDTUHID::Point center{(x + w / 2) / 390, (y + h / 2) / 844};
    timed(state, [&] {
        std::uint32_t before = pixelAt();
        auto epoch = runToEnd(bench.hid->agentBegin());
        runToEnd(
            bench.hid->agentTouch(SimHID::Phase::down, center, std::nullopt, SimHID::Edge::none, *epoch));
        runToEnd(bench.hid->agentTouch(SimHID::Phase::up, center, std::nullopt, SimHID::Edge::none, *epoch));
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (pixelAt() == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    });
}
BENCHMARK(BM_InputToPixel_TapASwitch)->Unit(benchmark::kMillisecond)->Iterations(60);

} // namespace
} // namespace obrisk::testbed

int main(int argc, char** argv) {
    int qtArgc = 3;
    char name[] = "testbed_bench", platform[] = "-platform", offscreen[] = "offscreen";
    char* qtArgv[] = {name, platform, offscreen, nullptr};
    QGuiApplication application(qtArgc, qtArgv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
