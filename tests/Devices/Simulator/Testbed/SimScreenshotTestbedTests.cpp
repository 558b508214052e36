#include "DecodedImage.h"
#include "Devices/Simulator/Link/SimRuntime.h"
#include "Devices/Simulator/Screen/SimFramebuffer.h"
#include "Devices/Simulator/Screen/SimScreenCopy.h"
#include "Devices/Stream/Screenshot.h"
#include "Platform/Simulator/TestbedSimPlatform.h"
#include "TestbedBoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// The agent's screenshot of the live testbed phone, decoded, against the framebuffer's own copy of
// the same frame: every pixel upright, and every pixel turned for landscape left.
TEST(SimScreenshotTestbed, MatchesTheLiveFramePixelForPixel) {
    testbed::TestbedHarness harness;
    TestbedDevice device = harness.bootNew("Screenshot Phone");
    TestbedSimPlatform platform{
        {harness.set().folder(), testbed::TestbedHarness::developerFolder().string()}};
    SimRuntime runtime{platform};
    SimFramebuffer framebuffer(runtime.device(device.udid), {});

    for (int attempt = 0; attempt < 20; ++attempt) {
        std::string before = SimScreenCopy::frameID(framebuffer);
        SimFrameImage frame = SimScreenCopy::take(framebuffer).image;
        auto surface = framebuffer.currentSurface();
        ASSERT_TRUE(surface);
        ControlImage upright = Screenshot::encode(*surface, ControlOrientation::portrait,
                                                  ControlImageFormat::png, std::nullopt, 1);
        ControlImage left = Screenshot::encode(*surface, ControlOrientation::landscapeLeft,
                                               ControlImageFormat::png, std::nullopt, 1);
        if (SimScreenCopy::frameID(framebuffer) != before) {
            std::this_thread::sleep_for(100ms); // the phone drew meanwhile: take a still moment
            continue;
        }
        ASSERT_EQ(upright.width, 1170);
        ASSERT_EQ(upright.height, 2532);
        ASSERT_EQ(left.width, 2532);
        ASSERT_EQ(left.height, 1170);
        DecodedImage portrait = DecodedImage::png(upright.data);
        DecodedImage turned = DecodedImage::png(left.data);
        std::size_t mismatches = 0;
        for (std::size_t y = 0; y < frame.height; ++y) {
            for (std::size_t x = 0; x < frame.width; ++x) {
                const std::uint8_t* bgra = frame.pixels.data() + y * frame.bytesPerRow + x * 4;
                std::array<int, 3> rgb{bgra[2], bgra[1], bgra[0]};
                // A quarter turn counter-clockwise puts (x, y) at (y, width - 1 - x).
                if (portrait.at(static_cast<int>(x), static_cast<int>(y)) != rgb ||
                    turned.at(static_cast<int>(y), static_cast<int>(frame.width - 1 - x)) != rgb) {
                    ++mismatches;
                }
            }
        }
        EXPECT_EQ(mismatches, 0U);
        framebuffer.stop();
        return;
    }
    framebuffer.stop();
    FAIL() << "the screen never held still";
}

} // namespace
} // namespace obrisk
