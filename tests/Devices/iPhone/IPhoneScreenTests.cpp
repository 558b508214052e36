/*
 * Checks how the visible screen is found inside a padded video frame, how a changed picture is
 * noticed, and when HEVC data may go to a decoder. The frame size narrows the known screens to
 * candidates, bright pixels outside the smallest one give an extent, and the extent picks the
 * candidate. The decode state is separate: it gathers parameter sets from chunk to chunk and holds
 * pictures back until they can be decoded.
 */
#include "Devices/iPhone/Stream/HEVCDecodeState.h"
#include "Devices/iPhone/Stream/IPhoneScreen.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

// A dark luma plane (limited-range black) with bright pixels where a test puts them.
struct Plane {
    int width;
    int height;
    // Uses width and height, so it has to be declared after them. The view below points into these
    // bytes and is valid only while the plane lives.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, 16);
    void light(int x, int y) { bytes[static_cast<std::size_t>(y) * width + x] = 235; }
    LumaPlane view() const { return {bytes.data(), static_cast<std::size_t>(width), width, height}; }
};

// For 1184 by 2560 the slack is 14 and 28 to the first screen, 5 and 4 to the second. A landscape
// frame gets the same screens turned. Without a candidate, the whole frame is taken as the screen.
TEST(IPhoneScreen, CandidatesFitTheFrameWithLittleSlackInItsOrientation) {
    using Sizes = std::vector<PixelSize>;
    EXPECT_EQ(IPhoneScreen::candidates(1184, 2560), (Sizes{{1170, 2532}, {1179, 2556}}));
    EXPECT_EQ(IPhoneScreen::candidates(2560, 1184), (Sizes{{2532, 1170}, {2556, 1179}}));
    EXPECT_EQ(IPhoneScreen::candidates(1179, 2556), (Sizes{{1170, 2532}, {1179, 2556}}));
    EXPECT_EQ(IPhoneScreen::candidates(1184, 2600), (Sizes{{1179, 2556}})); // 2600 - 2532 is too much slack
    EXPECT_TRUE(IPhoneScreen::candidates(64, 128).empty());
    EXPECT_EQ(IPhoneScreen::choose(64, 128, {}), (PixelSize{64, 128}));
    EXPECT_EQ(IPhoneScreen::nativeSizes().size(), 23u);
}

TEST(IPhoneScreen, BrightPixelsOutsideTheSmallestCandidatePickTheVisibleSize) {
    Plane plane{1184, 2560};
    for (int y = 0; y < 2532; y += 7) {
        plane.light(1169, y); // inside the smallest candidate: never looked at
    }
    EXPECT_EQ(IPhoneScreen::contentExtent(plane.view()), (PixelSize{0, 0}));
    EXPECT_EQ(IPhoneScreen::choose(1184, 2560, {0, 0}), (PixelSize{1170, 2532}));

    plane.light(10, 2555);
    const PixelSize extent = IPhoneScreen::contentExtent(plane.view());
    // One past the last bright pixel outside the smallest candidate: x = 10 gives 11 and y = 2555
    // gives 2556. The lit column at 1169 adds nothing to the width.
    EXPECT_EQ(extent, (PixelSize{11, 2556}));
    EXPECT_EQ(IPhoneScreen::choose(1184, 2560, extent), (PixelSize{1179, 2556}));

    // A bright column 15 past a candidate keeps it, 16 past moves on; past the largest one the
    // whole frame is shown.
    const std::tuple<PixelSize, int, PixelSize> table[] = {
        {{2560, 1184}, 2532 + 15, {2532, 1170}},
        {{2560, 1184}, 2532 + 16, {2556, 1179}},
        {{1200, 2560}, 1179 + 16, {1200, 2560}},
    };
    for (const auto& [frame, column, expected] : table) {
        // The extent may exceed a candidate by 16. Column 2547 gives an extent of 2548, exactly 16
        // over 2532, and stays; column 2548 gives 2549 and moves on to 2556. In the last case 1196
        // is more than 1179 + 16, so no candidate is left.
        Plane wide{frame.width, frame.height};
        wide.light(column, 0);
        EXPECT_EQ(IPhoneScreen::choose(frame.width, frame.height, IPhoneScreen::contentExtent(wide.view())),
                  expected)
            << column;
    }
    // Without pixels to look at, the whole frame counts as content.
    EXPECT_EQ(IPhoneScreen::contentExtent({nullptr, 0, 1184, 2560}), (PixelSize{1184, 2560}));
}

// The first look counts as a change, having nothing to compare with, and so does each missing
// signature, so an unreadable picture is not taken for a still one. That makes four changes in six
// looks.
TEST(IPhoneScreen, ChangeIsJudgedFromSampledLuma) {
    Plane plane{64, 64};
    FrameChange change;
    EXPECT_TRUE(change.observe(IPhoneScreen::signature(plane.view())));
    EXPECT_FALSE(change.observe(IPhoneScreen::signature(plane.view())));
    plane.light(1, 1); // between the sampled bytes
    EXPECT_FALSE(change.observe(IPhoneScreen::signature(plane.view())));
    plane.light(16, 32);
    EXPECT_TRUE(change.observe(IPhoneScreen::signature(plane.view())));
    EXPECT_TRUE(change.observe(std::nullopt));
    EXPECT_TRUE(change.observe(std::nullopt));
    EXPECT_EQ(change.changed(), 4);
}

using Bytes = std::vector<std::uint8_t>;
// Small Annex B units with start codes of three or four bytes. The type sits in bits 1 to 6 of the
// first byte after the start code: 0x26 shifted right by one is 19.
const Bytes vps = {0, 0, 0, 1, 0x40, 0x01, 0x0C};
const Bytes sps = {0, 0, 1, 0x42, 0x01, 0x01};
const Bytes pps = {0, 0, 0, 1, 0x44, 0x01, 0xC1};
const Bytes sei = {0, 0, 0, 1, 0x4E, 0x01, 0x05};
const Bytes idr = {0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x11}; // type 19, first slice
const Bytes idrCut = {0, 0, 0, 1, 0x26, 0x01}; // type 19, too short to tell
const Bytes idrLater = {0, 0, 0, 1, 0x26, 0x01, 0x2F, 0x11}; // type 19, not the first slice
const Bytes trail = {0, 0, 0, 1, 0x02, 0x01, 0xD0}; // type 1

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(HEVCDecodeState, PicturesWaitForAllParameterSetsAndARandomAccessPicture) {
    HEVCDecodeState state;
    EXPECT_EQ(state.consume(join({vps, sps, pps})), std::nullopt);
    // The extra zero lengthens the three-byte start code of the sps.
    EXPECT_EQ(state.configuration(), join({vps, Bytes{0}, sps, pps})); // 4-byte start codes throughout
    EXPECT_EQ(state.consume(trail), std::nullopt);
    EXPECT_EQ(state.consume(idrCut), std::nullopt);
    EXPECT_EQ(state.consume(idrLater), std::nullopt);
    EXPECT_TRUE(state.awaitingKeyframe);
    // The SEI unit in front is left out of what goes to the decoder; the pictures pass unchanged.
    EXPECT_EQ(state.consume(join({sei, idr, trail})), join({idr, trail}));
    EXPECT_FALSE(state.awaitingKeyframe);
    EXPECT_EQ(state.consume(trail), trail);

    // Setting the flag keeps the parameter sets, so a bare key picture is enough to go on.
    state.awaitingKeyframe = true; // a reset
    EXPECT_EQ(state.consume(trail), std::nullopt);
    EXPECT_EQ(state.consume(idr), idr);

    HEVCDecodeState incomplete;
    // The sps is missing, so this key picture is dropped for good: the next call returns its own
    // picture only.
    EXPECT_EQ(incomplete.consume(join({vps, pps, idr})), std::nullopt);
    EXPECT_EQ(incomplete.consume(join({sps, idr})), idr); // sets learned earlier stay
}

} // namespace
} // namespace obrisk
