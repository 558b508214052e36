#include "DeviceManagement/BackendFailure.h"
#include "Devices/Simulator/Screen/SimImage.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

TEST(SimImage, OrientsTheWindowScreenshot) {
    SimFrameImage frame{2, 3, 8, std::vector<std::uint8_t>(24, 0)};
    frame.pixels[4] = 9; // (1, 0): the top-right pixel's blue byte
    SimFrameImage left = SimImage::orient(frame, ControlOrientation::landscapeLeft);
    EXPECT_EQ(left.width, 3U);
    EXPECT_EQ(left.height, 2U);
    EXPECT_EQ(left.pixels[0], 9); // the top-right corner comes to the top left
    EXPECT_EQ(SimImage::orient(frame, ControlOrientation::portrait).pixels, frame.pixels);
    SimFrameImage empty{};
    EXPECT_THROW(SimImage::orient(empty, ControlOrientation::landscapeRight), BackendFailure);
}

} // namespace
} // namespace obrisk
