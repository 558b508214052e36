#include "Devices/Simulator/Link/SimRuntime.h"
#include "Devices/Simulator/Screen/SimFramebuffer.h"
#include "Devices/Stream/FeedRecording.h"
#include "Devices/Stream/FrameRecorder.h"
#include "MovieProbe.h"
#include "Platform/Simulator/TestbedClient.h"
#include "Platform/Simulator/TestbedSimPlatform.h"
#include "Runtime/Paths.h"
#include "TestbedBoot.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// About two seconds of the testbed phone's screen while apps open, recorded from the framebuffer's
// feed, then read back by ffprobe.
TEST(FrameRecorderTestbed, RecordsTheLiveScreenAtFullSize) {
    testbed::TestbedHarness harness;
    TestbedDevice device = harness.bootNew("Recording Phone");
    TestbedSimPlatform platform{
        {harness.set().folder(), testbed::TestbedHarness::developerFolder().string()}};
    SimRuntime runtime{platform};
    SimFramebuffer framebuffer(runtime.device(device.udid), {});
    PrivateFolder folder("recorder-testbed");
    auto file = folder.path() / "screen.mov";

    auto recorder = FrameRecorder::make(file, 1170, 2532);
    FrameSubscription recording = FeedRecording::follow(*framebuffer.feed(), recorder, Clock::live());
    auto client = platform.client(device.udid);
    const auto launched = std::chrono::steady_clock::now();
    client->call(TestbedCalls::Launch{.bundleID = "com.apple.Preferences"});
    // The movie starts at its first frame; the two seconds count from there.
    for (int i = 0; i < 1000 && !recorder->hasStarted(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    auto began = std::chrono::steady_clock::now();
    for (const char* bundle : {"com.apple.mobilenotes", "local.obrisk.testbed.Catalogue"}) {
        client->call(TestbedCalls::Launch{.bundleID = bundle});
        std::this_thread::sleep_for(500ms);
    }
    std::this_thread::sleep_until(began + 2s);
    // Opening apps can take longer than that on a busy machine: the movie lasts until the stop.
    double expected = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    recording.reset();
    boost::asio::io_context io;
    auto stopped = boost::asio::co_spawn(io, recorder->stop(), boost::asio::use_future);
    io.run();
    EXPECT_EQ(stopped.get(), file);
    // The first frame came between the launch and `began`, the stop between `expected` and now: on a
    // loaded machine either gap can be long, so the movie's length is checked against both bounds.
    const double longest = std::chrono::duration<double>(std::chrono::steady_clock::now() - launched).count();
    framebuffer.stop();

    MovieProbe probe = MovieProbe::read(file);
    EXPECT_EQ(probe.brand, "qt");
    EXPECT_EQ(probe.codec, "h264");
    EXPECT_EQ(probe.width, 1170);
    EXPECT_EQ(probe.height, 2532);
    EXPECT_GE(probe.duration, expected - 0.1);
    EXPECT_LE(probe.duration, longest + 0.1);
    EXPECT_GE(probe.duration, 1.9);
    EXPECT_GE(probe.frames, 3); // the first picture, at least one more app drawn, the closing one
    EXPECT_EQ(static_cast<std::size_t>(probe.frames), recorder->appendedCount() + 1);
}

} // namespace
} // namespace obrisk
