// The simulator controller on a testbed phone, each case beside its peer in the same run:
// - an agent's tap through the control session ("device_tap") until the phone's picture changes,
//   beside the same tap sent straight to the phone's input socket (a down and an up message);
// - a full-size screenshot through the controller (gate, surface lock, upright encode off the
//   caller), beside a plain copy of the shared frame and the same encoding.
// The tap toggles the Settings app's first switch, so every tap changes the picture.

#include "BenchTiming.h"
#include "DeviceControl/Protocol/ControlMeter.h"
#include "DeviceControl/Session/ControlSession.h"
#include "Devices/Simulator/Controller/SimulatorController.h"
#include "Devices/Simulator/Input/SimDTUHID.h"
#include "Devices/Simulator/Input/SimHID.h"
#include "Devices/Simulator/Input/SimInputRoute.h"
#include "Devices/Simulator/Link/SimRuntime.h"
#include "Devices/Simulator/Screen/SimFramebuffer.h"
#include "Devices/Stream/Screenshot.h"
#include "Platform/Image/ImageCodec.h"
#include "Platform/Simulator/TestbedClient.h"
#include "Platform/Simulator/TestbedScreen.h"
#include "Platform/Simulator/TestbedSimPlatform.h"
#include "RefreshPhase.h"
#include "Runtime/Actor.h"
#include "TestbedBoot.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr double pointsWide = 390;
constexpr double pointsHigh = 844;
constexpr double scale = 3;

// The frame of a switch on the front app's screen, in points.
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};

// A booted testbed phone showing Settings, with the controller over its live screen and input on a
// loop of its own, as the backend makes it.
struct LivePhone {
    obrisk::testbed::TestbedHarness harness;
    obrisk::TestbedDevice device = harness.bootNew("Bench Phone");
    obrisk::TestbedSimPlatform platform{
        {harness.set().folder(), obrisk::testbed::TestbedHarness::developerFolder().string()}};
    obrisk::SimRuntime runtime{platform};
    std::shared_ptr<obrisk::TestbedClient> client = platform.client(device.udid);
    obrisk::TestbedScreenReader screen{"/obrisk-testbed-" + device.udid};
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::thread loop{[this] { io.run(); }};
    std::shared_ptr<obrisk::SimDevice> object = runtime.device(device.udid);
    std::shared_ptr<obrisk::SimHID> hid =
        std::make_shared<obrisk::SimHID>(runtime, object, obrisk::SimHID::Options{});
    std::shared_ptr<obrisk::SimFramebuffer> framebuffer =
        std::make_shared<obrisk::SimFramebuffer>(object, obrisk::SimFramebuffer::Options{});
    std::shared_ptr<obrisk::SimInputRoute> route = obrisk::SimInputRoute::make(
        device.udid, [](std::string) -> boost::asio::awaitable<std::optional<bool>> { co_return false; },
        io.get_executor());
    std::shared_ptr<obrisk::SimulatorController> controller;
    Rect toggle;

    LivePhone() {
        obrisk::SimulatorController::Options options;
        options.runtime = &runtime;
        options.run = [](std::filesystem::path, std::vector<std::string>,
                         obrisk::Clock::Duration) -> boost::asio::awaitable<std::string> {
            throw std::runtime_error("no tools in this benchmark");
        };
        controller = obrisk::SimulatorController::make(obrisk::SimulatorLiveParts{device.udid, object, hid,
                                                                                  framebuffer, false, route,
                                                                                  io.get_executor()},
                                                       options);
        client->call(obrisk::TestbedCalls::Launch{.bundleID = "com.apple.Preferences"});
        auto deadline = Steady::now() + 10s;
        while (!findToggle() && Steady::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        if (toggle.width == 0) {
            throw std::runtime_error("Settings showed no switch");
        }
        while (!framebuffer->currentSurface() && Steady::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
    }
    ~LivePhone() {
        auto finished = boost::asio::co_spawn(io, controller->finish(), boost::asio::use_future);
        finished.wait();
        controller.reset();
        framebuffer->stop();
        obrisk::runToEnd(hid->stop());
        guard.reset();
        loop.join();
    }

    bool findToggle() {
        obrisk::SimValue tree = client->call(obrisk::TestbedCalls::AccessibilitySnapshot{}).result;
        const obrisk::SimValue* elements = tree.find("elements");
        if (!elements || !elements->asList()) {
            return false;
        }
        for (const obrisk::SimValue& element : *elements->asList()) {
            const obrisk::SimValue* className = element.find("className");
            const obrisk::SimValue* frame = element.find("frame");
            if (className && className->asText() && *className->asText() == "UISwitch" && frame &&
                frame->asList() && frame->asList()->size() == 4) {
                const auto& f = *frame->asList();
                toggle = {*f[0].asNumber(), *f[1].asNumber(), *f[2].asNumber(), *f[3].asNumber()};
                return true;
            }
        }
        return false;
    }

    obrisk::UnitPoint toggleCentre() const {
        return {(toggle.x + toggle.width / 2) / pointsWide, (toggle.y + toggle.height / 2) / pointsHigh};
    }

    // A digest of the switch's pixels in the shared screen, read between frames.
    std::uint64_t togglePixels() const {
        screen.lock();
        std::uint64_t digest = 1469598103934665603ull;
        auto left = static_cast<std::size_t>(toggle.x * scale);
        auto right = static_cast<std::size_t>((toggle.x + toggle.width) * scale);
        auto top = static_cast<std::size_t>(toggle.y * scale);
        auto bottom = static_cast<std::size_t>((toggle.y + toggle.height) * scale);
        for (std::size_t row = top; row < bottom; row += 2) {
            const std::uint8_t* line = screen.pixels() + row * screen.bytesPerRow();
            for (std::size_t column = left; column < right; column += 2) {
                digest = (digest ^ line[column * 4 + 1]) * 1099511628211ull;
            }
        }
        return digest;
    }

    // Waits (bounded) until the switch looks different from `before`; the picture stays still for a
    // moment after, so the next tap starts from a settled screen.
    void awaitChange(std::uint64_t before) const {
        auto deadline = Steady::now() + 5s;
        while (togglePixels() == before && Steady::now() < deadline) {
            std::this_thread::sleep_for(100us);
        }
    }

    template <class T>
    T run(boost::asio::awaitable<T> operation) {
        return boost::asio::co_spawn(io, std::move(operation), boost::asio::use_future).get();
    }
};

// Tap to changed pixel, through the control session the agent's lease uses.
void BM_TapThroughControlSession(benchmark::State& state) {
    LivePhone phone;
    auto session = obrisk::ControlSession::create(phone.io.get_executor(), "sim:" + phone.device.udid,
                                                  obrisk::ControlDeviceKind::simulator, phone.controller,
                                                  obrisk::Clock::live(), nullptr);
    obrisk::UnitPoint centre = phone.toggleCentre();
    obrisk::JSONObject args{{"x", obrisk::JSONValue(centre.x)}, {"y", obrisk::JSONValue(centre.y)}};
    std::vector<double> micros;
    std::vector<double> replies;
    obrisk::RefreshPhase pauses;
    for (auto _ : state) {
        std::uint64_t before = phone.togglePixels();
        auto start = Steady::now();
        obrisk::ControlMeter meter;
        auto reply =
            phone.run(session->call("device_tap", obrisk::ControlArgs(args), meter, obrisk::CallContext{}));
        replies.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
        phone.awaitChange(before);
        micros.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
        benchmark::DoNotOptimize(reply);
        pauses.sleep(150ms);
    }
    obrisk::reportPercentiles(state, micros);
    std::sort(replies.begin(), replies.end());
    state.counters["reply_p50_us"] = replies[replies.size() / 2];
}
BENCHMARK(BM_TapThroughControlSession)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

// The peer: a down and an up straight to the phone's input socket, to the same changed pixel.
void BM_TapStraightToInputSocket(benchmark::State& state) {
    LivePhone phone;
    obrisk::UnitPoint centre = phone.toggleCentre();
    obrisk::SimDTUHID::Point point{centre.x, centre.y};
    std::vector<double> micros;
    obrisk::RefreshPhase pauses;
    for (auto _ : state) {
        std::uint64_t before = phone.togglePixels();
        auto start = Steady::now();
        phone.client->send(obrisk::SimTouch{.phase = obrisk::SimTouchPhase::down, .point = point});
        phone.client->send(obrisk::SimTouch{.phase = obrisk::SimTouchPhase::up, .point = point});
        phone.awaitChange(before);
        micros.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
        pauses.sleep(150ms);
    }
    obrisk::reportPercentiles(state, micros);
}
BENCHMARK(BM_TapStraightToInputSocket)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

// Format 0 PNG, 1 JPEG at the controller's default quality; both full size.
obrisk::ControlImageFormat formatOf(const benchmark::State& state) {
    return state.range(0) == 0 ? obrisk::ControlImageFormat::png : obrisk::ControlImageFormat::jpeg;
}

void BM_ScreenshotThroughController(benchmark::State& state) {
    LivePhone phone;
    obrisk::ControlImageFormat format = formatOf(state);
    std::size_t bytes = 0;
    obrisk::timed(state, [&] {
        obrisk::ControlImage image = phone.run(phone.controller->screenshot(format, std::nullopt, 0.6));
        bytes = image.data.size();
    });
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScreenshotThroughController)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(30)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The peer: the shared frame copied as it stands, then encoded the same way.
void BM_FrameCopyAndEncode(benchmark::State& state) {
    LivePhone phone;
    obrisk::ControlImageFormat format = formatOf(state);
    const obrisk::TestbedScreenReader& screen = phone.screen;
    std::vector<std::uint8_t> copy(screen.bytesPerRow() * screen.height());
    std::size_t bytes = 0;
    obrisk::timed(state, [&] {
        screen.lock();
        std::memcpy(copy.data(), screen.pixels(), copy.size());
        obrisk::BGRAView view{copy.data(), screen.width(), screen.height(), screen.bytesPerRow()};
        bytes = (format == obrisk::ControlImageFormat::png ? obrisk::ImageCodec::png(view)
                                                           : obrisk::ImageCodec::jpeg(view, 0.6))
                    .size();
    });
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FrameCopyAndEncode)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(30)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
