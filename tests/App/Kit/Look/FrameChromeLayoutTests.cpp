#include "App/Kit/Look/FrameChromeLayout.h"

#include "Devices/Contract/ShellGeometryPrinters.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

TEST(FrameChromeLayout, TheTabletSkinInsetsBodyAndGlass) {
    FrameChromeLayout chrome;
    chrome.setSkin(DeviceFrameSkin::tablet());
    chrome.update({20, 30, 400, 600}, 10);
    EXPECT_EQ(chrome.frame(), (ShellRect{13, 23, 414, 614}));
    EXPECT_EQ(chrome.outerRadius(), 15.5);
    EXPECT_EQ(chrome.glassRadius(), 14.0);
    EXPECT_EQ(chrome.body(), (ShellRect{1.5, 1.5, 411, 611}));
    EXPECT_EQ(chrome.glass(), (ShellRect{3, 3, 408, 608}));
    EXPECT_EQ(chrome.lip(), (ShellRect{6, 6, 402, 602}));
    EXPECT_EQ(chrome.lipRadius(), 11);
}

TEST(FrameChromeLayout, DecorationIsRebuiltOnlyForNewSizesOrANewSkin) {
    FrameChromeLayout chrome;
    chrome.setSkin(DeviceFrameSkin::phone());
    EXPECT_TRUE(chrome.update({0, 0, 300, 650}, 40));
    EXPECT_FALSE(chrome.update({50, 80, 300, 650}, 40)); // only moved
    EXPECT_EQ(chrome.frame().x, 43);
    chrome.setSkin(DeviceFrameSkin::phone()); // equal: nothing to do
    EXPECT_FALSE(chrome.update({50, 80, 300, 650}, 40));
    chrome.setSkin(DeviceFrameSkin::android());
    EXPECT_TRUE(chrome.update({50, 80, 300, 650}, 40));
    EXPECT_TRUE(chrome.update({50, 80, 300, 650}, 41));
    EXPECT_EQ(chrome.nubPieces().size(), 2u);
    // Back to front: nubs, metal, glass, sheen, four rims, lip.
    EXPECT_EQ(chrome.pieces().size(), 2u + 3 + 4 + 1);
}

TEST(FrameChromeLayout, SideButtonsAreAtLeastEightPointsAndTheCrownHasGrooves) {
    ShellRect body{0, 0, 100, 100};
    std::vector<ChromePiece> small =
        FrameChromeLayout::nub({DeviceFrameSkin::Edge::left, 0.5, 0.01, 3, {}}, body);
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(small[0].rect, (ShellRect{-3, 46, 3.5, 8}));
    std::vector<ChromePiece> crown =
        FrameChromeLayout::nub(DeviceFrameSkin::watch().nubs[0], {0, 0, 200, 240});
    EXPECT_EQ(crown.size(), 11u);
    EXPECT_EQ(crown[0].rect.x, 199.5); // on the right edge, overlapping the body by half a point
    EXPECT_EQ(crown[0].rect.width, 5);
    // Grooves counted up from the crown's foot: a dark line just above each sixth, a light one below.
    const ShellRect& button = crown[0].rect;
    EXPECT_NEAR(crown[1].rect.y, button.maxY() - button.height / 6 - 0.5, 1e-9);
    EXPECT_NEAR(crown[2].rect.y, button.maxY() - button.height / 6, 1e-9);
    EXPECT_EQ(crown[1].fill, (ChromeGrey{0, 0.45}));
    EXPECT_EQ(crown[2].fill, (ChromeGrey{1.0, 0.18}));
    ShellRect top = FrameChromeLayout::nub(DeviceFrameSkin::tablet().nubs[0], {0, 0, 400, 300})[0].rect;
    EXPECT_EQ(top, (ShellRect{358, -2.5, 20, 3}));
}

TEST(FrameChromeLayout, FoldedScreensGetASpineAndOpenedOnesTwoBarrels) {
    ShellRect bounds{0, 0, 314, 514};
    std::vector<ChromePiece> folded = FrameChromeLayout::hinge(bounds, {0, 0, 59, 100}, 20);
    ASSERT_EQ(folded.size(), 6u);
    // The spine's cross lines, 6 % up from its foot and then near its head (the span is 474 tall).
    EXPECT_NEAR(folded[2].rect.y, 494 - 474 * 0.06 - 0.5, 1e-9);
    EXPECT_NEAR(folded[3].rect.y, 494 - 474 * 0.94 - 0.5, 1e-9);
    std::vector<ChromePiece> opened = FrameChromeLayout::hinge(bounds, {0, 0, 60, 100}, 20);
    ASSERT_EQ(opened.size(), 10u);
    EXPECT_EQ(opened[0].rect.width, 314 * 0.035 < 10 ? 10 : 314 * 0.035);
    EXPECT_EQ(FrameChromeLayout::hinge({0, 0, 280, 500}, {0, 0, 100, 100}, 20)[0].rect.width,
              10); // square: upright
    EXPECT_EQ(FrameChromeLayout::hinge({0, 0, 600, 500}, {0, 0, 100, 100}, 20)[0].rect.width, 18);
    ShellRect wide = FrameChromeLayout::hinge({0, 0, 900, 400}, {0, 0, 200, 100}, 20)[0].rect;
    EXPECT_EQ(wide.x, 0);
    EXPECT_NEAR(wide.y, 193, 1e-9);
    EXPECT_NEAR(wide.height, 14, 1e-9); // 400 x 0.035, between 10 and 18
}

} // namespace
} // namespace obrisk
