#include "App/Stage/StageLayout.h"

#include "Devices/Contract/ShellGeometryPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace obrisk {
namespace {

struct PhoneCase {
    double longEdge;
    std::optional<ShellSize> picture;
    ShellSize expected;
};

TEST(StageLayout, PhoneSizeFitsThePictureWithItsBezelsWithinTheLongEdge) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const PhoneCase cases[] = {
        {780, std::nullopt, {390, 780}},
        {781, std::nullopt, {391, 781}}, // the half goes up
        {780, ShellSize{1179, 2556}, {367, 780}},
        {780, ShellSize{2556, 1179}, {780, 367}},
        {600, ShellSize{1179, 2556}, {284, 600}},
        {780, ShellSize{1080, 2400}, {359, 780}},
        {780, ShellSize{1170, 2532}, {368, 780}},
        {780, ShellSize{300, 400}, {314, 414}}, // small pictures are not enlarged
        {780, ShellSize{500, 500}, {514, 514}},
        {780, ShellSize{0, 2532}, {390, 780}},
        {780, ShellSize{1170, 0}, {390, 780}},
        {780, ShellSize{nan, 2532}, {390, 780}},
    };
    for (const PhoneCase& c : cases) {
        EXPECT_EQ(StageLayout::phoneSize(c.longEdge, c.picture), c.expected) << c.longEdge;
    }
}

TEST(StageLayout, WelcomeFrameStaysCentredWhereItFitsAndInsideTheAreaOtherwise) {
    struct Case {
        ShellPoint centre;
        ShellRect area;
        ShellRect expected;
    };
    const Case cases[] = {
        {{720, 450}, {0, 0, 1440, 900}, {500, 150, 440, 600}},
        {{100, 100}, {0, 0, 1440, 900}, {0, 0, 440, 600}},
        {{1400, 880}, {0, 25, 1440, 875}, {1000, 300, 440, 600}},
        {{500, 300}, {0, 0, 300, 500}, {0, 0, 300, 500}},
        {{720.25, 450.5}, {0, 0, 1440, 900}, {500, 151, 440, 600}}, // only the origin is made whole
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StageLayout::welcomeFrame(c.centre, c.area), c.expected);
    }
}

TEST(PictureGeometry, PhoneFrameIsThePictureGrownByItsBezelOrTheWholeArea) {
    ShellRect stage{251, 46, 600, 800};
    // 1000 x 2000 fits (7, 7, 586, 786) at 0.393: (103.5, 7, 393, 786), grown and moved.
    EXPECT_EQ(PictureGeometry::phoneFrame(stage, true, {1000, 2000}), (ShellRect{347.5, 46, 407, 800}));
    EXPECT_EQ(PictureGeometry::phoneFrame(stage, false, {1000, 2000}), stage);
    EXPECT_EQ(PictureGeometry::phoneFrame(stage, true, {0, 2000}), stage);
    // Less than 14 points across: the null rectangle, whatever the phase.
    EXPECT_EQ(PictureGeometry::phoneFrame({0, 0, 13, 400}, false, {}), std::nullopt);
    EXPECT_EQ(PictureGeometry::rect({100, 100}, {14, 14}), (ShellRect{7, 7, 0, 0}));
}

} // namespace
} // namespace obrisk
