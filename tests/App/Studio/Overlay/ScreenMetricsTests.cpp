/*
 * Checks how ScreenMetrics turns pixel sizes and device output into a density, and how the result
 * is coded. The first test feeds guess a table of device kinds and sizes that sit on the edges of
 * its density steps. The next two hand parseAndroidDensity good and broken text, which it answers
 * with a ratio or with nothing. The last takes one value through toJSON and back through fromJSON.
 * The tests share no state, so their order does not matter.
 */
#include "App/Studio/Overlay/ScreenMetrics.h"

#include "Runtime/JSONCoding.h"

#include <gtest/gtest.h>

namespace obrisk::studio {
namespace {

struct GuessCase {
    ControlDeviceKind kind;
    std::int64_t width;
    std::int64_t height;
    ScreenUnit unit;
    double density;
};

TEST(ScreenMetricsTests, GuessesTheDensityFromTheShortEdgeInEitherOrientation) {
    // Neighbouring sizes pin the steps: a short edge of 828 gives 2 and 829 gives 3, while 1487
    // gives 3 and 1488 drops back to 2. For Android phones 720 gives 2 and 719 gives 1.5.
    const GuessCase cases[] = {
        {ControlDeviceKind::simulator, 1179, 2556, ScreenUnit::pt, 3},
        {ControlDeviceKind::simulator, 828, 1792, ScreenUnit::pt, 2},
        {ControlDeviceKind::iPhone, 829, 1792, ScreenUnit::pt, 3},
        {ControlDeviceKind::simulator, 1487, 2266, ScreenUnit::pt, 3},
        {ControlDeviceKind::simulator, 1488, 2266, ScreenUnit::pt, 2},
        {ControlDeviceKind::androidPhone, 1080, 2400, ScreenUnit::dp, 2.625},
        {ControlDeviceKind::emulator, 1440, 3120, ScreenUnit::dp, 3.5},
        {ControlDeviceKind::androidPhone, 720, 1280, ScreenUnit::dp, 2},
        {ControlDeviceKind::androidPhone, 719, 1280, ScreenUnit::dp, 1.5},
    };
    for (const GuessCase& each : cases) {
        // Every size runs twice with its edges swapped: 2556 × 1179 must give the same density as
        // 1179 × 2556, while pixelWidth and pixelHeight keep the order passed in.
        for (bool turned : {false, true}) {
            std::int64_t width = turned ? each.height : each.width;
            std::int64_t height = turned ? each.width : each.height;
            ScreenMetrics metrics = ScreenMetrics::guess(each.kind, width, height);
            SCOPED_TRACE(testing::Message() << width << "x" << height);
            EXPECT_EQ(metrics.unit, each.unit);
            EXPECT_EQ(metrics.pixelsPerUnit, each.density);
            EXPECT_EQ(metrics.pixelWidth, width);
            EXPECT_EQ(metrics.pixelHeight, height);
        }
    }
}

TEST(ScreenMetricsTests, ReadsTheAndroidDensityPreferringTheOverride) {
    // 420 / 160 is 2.625. The quotients in this test are exact binary fractions, so the doubles
    // can be compared with EXPECT_EQ.
    EXPECT_EQ(ScreenMetrics::parseAndroidDensity("Physical density: 420\n"), 420.0 / 160);
    EXPECT_EQ(ScreenMetrics::parseAndroidDensity("Physical density: 420\nOverride density: 480\n"), 3.0);
    EXPECT_EQ(ScreenMetrics::parseAndroidDensity("Override density: 480\nPhysical density: 420"), 3.0);
    EXPECT_EQ(ScreenMetrics::parseAndroidDensity("\n\nPhysical density:\t 440 \t\n"), 440.0 / 160);
    // A broken line before a good one is skipped, not fatal.
    EXPECT_EQ(ScreenMetrics::parseAndroidDensity("Override density: none\nPhysical density: 320"), 2.0);
}

TEST(ScreenMetricsTests, GivesNothingForOutputWithoutAUsableDensity) {
    // The answer must be an empty optional, not 0 or infinity. "420x" is refused as a whole; its
    // leading digits are not used.
    for (const char* text :
         {"", "Physical density: 0", "Physical density: -320", "Physical density: high", "a:b:c",
          "::", "density 420", "Physical density: 420x", "Physical density: inf"}) {
        EXPECT_EQ(ScreenMetrics::parseAndroidDensity(text), std::nullopt) << text;
    }
}

TEST(ScreenMetricsTests, ComparesEveryFieldAndCodesAsTheCaptureStoresIt) {
    ScreenMetrics a{.pixelWidth = 1080, .pixelHeight = 2400, .pixelsPerUnit = 2.625, .unit = ScreenUnit::dp};
    ScreenMetrics b = a;
    b.pixelsPerUnit = 2.6;
    EXPECT_NE(a, b);
    EXPECT_DOUBLE_EQ(a.unitWidth(), 1080 / 2.625);

    JSONValue coded = a.toJSON();
    EXPECT_EQ(coded, JSONValue::parse(
                         R"({"pixelHeight":2400,"pixelWidth":1080,"pixelsPerUnit":2.625,"unit":"dp"})"));
    EXPECT_EQ(ScreenMetrics::fromJSON(coded), a);

    // The unit has no default: leaving it out throws, and so does a name the decoder does not
    // know, such as "px".
    EXPECT_THROW(
        ScreenMetrics::fromJSON(JSONValue::parse(R"({"pixelWidth":1,"pixelHeight":1,"pixelsPerUnit":1})")),
        JSONDecodeError);
    EXPECT_THROW(ScreenMetrics::fromJSON(
                     JSONValue::parse(R"({"pixelWidth":1,"pixelHeight":1,"pixelsPerUnit":1,"unit":"px"})")),
                 JSONDecodeError);
}

} // namespace
} // namespace obrisk::studio
