#include "Devices/Simulator/Screen/SimScreenLayout.h"

#include <gtest/gtest.h>

#include <numbers>

namespace obrisk {
namespace {

TEST(SimScreenLayout, FitsTheTurnedPictureInsideTheMargin) {
    SimScreenLayout left = SimScreenLayout::of({600, 600}, {1179, 2556}, ControlOrientation::landscapeLeft);
    EXPECT_DOUBLE_EQ(left.shown.width, 586);
    EXPECT_NEAR(left.shown.height, 270.3, 0.05);
    EXPECT_DOUBLE_EQ(left.shown.x, 7);
    EXPECT_NEAR(left.shown.midY(), 300, 1e-9);
    EXPECT_NEAR(left.layerSize.width, 270.3, 0.05);
    EXPECT_DOUBLE_EQ(left.layerSize.height, 586);
    EXPECT_DOUBLE_EQ(left.rotation, std::numbers::pi / 2);
    EXPECT_NEAR(left.cornerRadius, 35.1, 0.05);
    EXPECT_EQ(SimScreenLayout::videoSize({1179, 2556}, ControlOrientation::landscapeLeft),
              (SimSize{2556, 1179}));
}

TEST(SimScreenLayout, WithoutAFrameYetTheInsetBoundsAreUsedAsTheyAre) {
    SimScreenLayout empty = SimScreenLayout::of({400, 300}, {0, 0}, ControlOrientation::portrait, 0.1);
    EXPECT_EQ(empty.shown, (SimRect{7, 7, 386, 286}));
    EXPECT_EQ(empty.layerSize, (SimSize{386, 286}));
    EXPECT_DOUBLE_EQ(empty.cornerRadius, 28.6);
}

TEST(SimScreenLayout, EachOrientationTurnsItsOwnWay) {
    const std::pair<ControlOrientation, double> cases[] = {
        {ControlOrientation::portrait, 0},
        {ControlOrientation::landscapeLeft, std::numbers::pi / 2},
        {ControlOrientation::portraitUpsideDown, std::numbers::pi},
        {ControlOrientation::landscapeRight, -std::numbers::pi / 2},
    };
    for (auto [orientation, angle] : cases) {
        SimScreenLayout layout = SimScreenLayout::of({500, 900}, {1170, 2532}, orientation);
        EXPECT_DOUBLE_EQ(layout.rotation, angle);
        SimSize expected = SimScreenLayout::isLandscape(orientation)
                               ? SimSize{layout.shown.height, layout.shown.width}
                               : SimSize{layout.shown.width, layout.shown.height};
        EXPECT_EQ(layout.layerSize, expected);
    }
}

} // namespace
} // namespace obrisk
