#include "App/Stage/DeviceWindowGeometry.h"

#include "App/Stage/StageLayout.h"

#include "Devices/Contract/ShellGeometryPrinters.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

namespace G = DeviceWindowGeometry;

const ShellRect screen{0, 0, 1440, 875};
const ShellSize portrait{1170, 2532};
const ShellSize landscape{2532, 1170};
const ShellSize titleBar{0, 28}; // what a titled window adds around its content

TEST(DeviceWindowGeometry, ANewWindowHoldsTheDeviceAtAtMost720PointsPlusTheChrome) {
    EXPECT_EQ(G::initialContent(portrait, 780), (ShellSize{340 + 28, 720 + 135}));
    EXPECT_EQ(G::initialContent(portrait, 600), (ShellSize{320, 600 + 135})); // 285 + 28 is below 320
    EXPECT_EQ(G::initialContent(std::nullopt, 500), (ShellSize{320, 500 + 135})); // at least 320 wide
}

TEST(DeviceWindowGeometry, TurningTheDeviceTwiceGivesBackTheSameDevice) {
    ShellSize content = G::initialContent(portrait, 780);
    ShellRect frame{400, 10, content.width + titleBar.width, content.height + titleBar.height};
    auto contentOf = [](const ShellRect& f) {
        return ShellSize{f.width - titleBar.width, f.height - titleBar.height};
    };

    const ShellRect large{0, 0, 1920, 1080};
    ShellRect turned = G::fitFrame(contentOf(frame), titleBar, frame.centre(), landscape, large);
    // The long edge (720) is kept: the landscape device is 720 x 340.
    EXPECT_EQ(contentOf(turned), (ShellSize{720 + 28, 340 + 135}));
    EXPECT_EQ(turned.centre(), frame.centre());
    ShellRect back = G::fitFrame(contentOf(turned), titleBar, turned.centre(), portrait, large);
    EXPECT_EQ(contentOf(back), content);
}

TEST(DeviceWindowGeometry, ATurnOnASmallScreenShrinksTheLongEdgeToFit) {
    ShellRect small{0, 0, 700, 600};
    ShellRect turned = G::fitFrame({368 + 28, 780 + 135}, titleBar, {350, 300}, landscape, small);
    // The device shrinks to the 672 points the screen has across for it, and the window stays inside.
    EXPECT_GE(turned.x, 0);
    EXPECT_LE(turned.maxX(), small.width);
    EXPECT_GE(turned.width, 671 + 28);
    EXPECT_GE(turned.y, 0);
}

TEST(DeviceWindowGeometry, OnlyAShapeChangeOfMoreThanTwoPercentRefits) {
    EXPECT_TRUE(G::needsRefit(portrait, std::nullopt));
    EXPECT_TRUE(G::needsRefit(portrait, ShellSize{0, 10}));
    EXPECT_TRUE(G::needsRefit(landscape, portrait));
    EXPECT_FALSE(G::needsRefit({1178, 2532}, portrait));
    EXPECT_FALSE(G::needsRefit({0, 2532}, std::nullopt)); // no usable picture
}

TEST(DeviceWindowGeometry, MovingKeepsTheWholeWindowOnTheScreen) {
    ShellRect window{0, 0, 400, 900};
    EXPECT_EQ(G::moved({0, 0, 400, 600}, {-300, 2000}, screen), (ShellRect{0, 275, 400, 600}));
    EXPECT_EQ(G::moved({0, 0, 400, 600}, {1300, 100.5}, screen), (ShellRect{1040, 101, 400, 600}));
    // Taller than the screen: the bottom edge wins.
    EXPECT_EQ(G::moved(window, {10, 10}, screen), (ShellRect{10, -25, 400, 900}));
}

TEST(DeviceWindowGeometry, PlacedBesideTheAnchorRightThenLeftThenAtTheRightEdge) {
    ShellRect window{0, 0, 400, 600};
    EXPECT_EQ(G::beside(window, {300, 200, 500, 500}, screen), (ShellRect{816, 156, 400, 600}));
    EXPECT_EQ(G::beside(window, {900, 30, 500, 500}, screen), (ShellRect{484, 0, 400, 600}));
    EXPECT_EQ(G::beside(window, {300, 200, 900, 500}, screen), (ShellRect{1040, 156, 400, 600}));
    // Never below the screen's bottom.
    EXPECT_EQ(G::beside(window, {300, 700, 500, 100}, screen), (ShellRect{816, 275, 400, 600}));
}

TEST(DeviceWindowGeometry, TheAnchorIsThePictureBandReachingToASideWithACard) {
    ShellRect stage{100, 50, 1000, 800};
    ShellRect phone{306, 56, 368, 700};
    EXPECT_EQ(G::anchor(stage, false, phone, false, false), (ShellRect{406, 106, 368, 700}));
    EXPECT_EQ(G::anchor(stage, false, phone, true, false), (ShellRect{100, 106, 674, 700}));
    EXPECT_EQ(G::anchor(stage, false, phone, false, true), (ShellRect{406, 106, 694, 700}));
    EXPECT_EQ(G::anchor(stage, true, phone, false, false), stage);
    EXPECT_EQ(G::anchor(stage, false, ShellRect{0, 0, 0, 0}, false, false), stage);
}

} // namespace
} // namespace obrisk
