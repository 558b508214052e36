/*
 * Checks the pure arithmetic behind the rulers, the grid and the pointer readout, and how overlay
 * states compare. Ticks and lines take a length in screen units and the length of the same side in
 * view points; steps are chosen in units and positions returned in points. The readout turns a
 * unit-square pointer into device units through ScreenMetrics, then places its text box within the
 * view. The last test covers equality and anyOverlayOn on OverlayState.
 */
#include "App/Studio/Overlay/GridGeometry.h"
#include "App/Studio/Overlay/OverlayState.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using GridGeometry::Tick;

TEST(GridGeometryTests, TicksStepSoTheyStaySixPointsApart) {
    // With one point per unit, a step of 5 would put the ticks 5 points apart, so 10 is the first
    // step that keeps six. 393 / 10 leaves 39 whole steps, plus the tick at 0.
    std::vector<Tick> ticks = GridGeometry::ticks(393, 393);
    ASSERT_EQ(ticks.size(), 40u) << "the start and 10 to 390";
    EXPECT_EQ(ticks[0], (Tick{0, 12, std::nullopt})) << "the start is long but never labelled";
    EXPECT_EQ(ticks[1], (Tick{10, 4, std::nullopt}));
    EXPECT_EQ(ticks[5], (Tick{50, 8, std::nullopt}));
    EXPECT_EQ(ticks[10], (Tick{100, 12, std::string("100")}));
    EXPECT_EQ(ticks.back().position, 390);
    std::vector<std::string> labels;
    for (const Tick& tick : ticks) {
        if (tick.label) {
            labels.push_back(*tick.label);
        }
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"100", "200", "300"}));

    struct Case {
        double units, length, firstStep;
    };
    // At 600 points for 100 units a step of 1 is exactly six points and passes; at 400 it would be
    // 4, so 2 is taken. For 852 units on 284 points, 10 gives 3.3 points and 20 gives 6.7. In the
    // last case even 1000 units span just 1 point, yet that step is still used.
    for (Case each : {Case{100, 600, 1}, Case{100, 400, 2}, Case{852, 284, 20}, Case{100000, 100, 1000}}) {
        std::vector<Tick> made = GridGeometry::ticks(each.units, each.length);
        ASSERT_GE(made.size(), 2u);
        EXPECT_DOUBLE_EQ(made[1].position, each.length * each.firstStep / each.units) << each.units;
    }
    EXPECT_TRUE(GridGeometry::ticks(0, 393).empty());
    EXPECT_TRUE(GridGeometry::ticks(393, 0).empty());
}

TEST(GridGeometryTests, GridLinesLeaveTheEdgesAndMakeEveryFourthMajor) {
    std::vector<GridGeometry::Line> lines = GridGeometry::lines(393, 8, 393);
    ASSERT_EQ(lines.size(), 49u) << "8 to 392";
    EXPECT_EQ(lines.front(), (GridGeometry::Line{8, false}));
    EXPECT_EQ(lines[3], (GridGeometry::Line{32, true}));
    EXPECT_EQ(lines.back().position, 392);
    // The lines are at 8, 16 and 24 units; 32 is the edge itself and is left out.
    EXPECT_EQ(GridGeometry::lines(32, 8, 64).size(), 3u) << "no line on the far edge";
    // Half-scale: positions follow the view's points, not the units.
    EXPECT_EQ(GridGeometry::lines(16, 8, 8).front().position, 4);
    // Each argument is zero once while the other two are usable, so every one of them has to be
    // guarded separately.
    for (auto [units, step, length] : {std::tuple{0.0, 8.0, 100.0}, {100.0, 0.0, 100.0}, {100.0, 8.0, 0.0}}) {
        EXPECT_TRUE(GridGeometry::lines(units, step, length).empty());
    }
}

TEST(GridGeometryTests, TheReadoutNamesThePointerInUnitsAndStaysInsideTheScreen) {
    auto metrics = studio::ScreenMetrics::guess(ControlDeviceKind::simulator, 1179, 2556);
    // The guess gives 393 by 852 points for these pixels, so the middle is 196.5, shown as 197,
    // and 426.
    EXPECT_EQ(GridGeometry::readoutText({0.5, 0.5}, metrics), "197, 426 pt");
    auto android = studio::ScreenMetrics::guess(ControlDeviceKind::androidPhone, 1080, 2400);
    EXPECT_EQ(GridGeometry::readoutText({0, 1}, android), "0, 914 dp");

    std::string text = "197, 426 pt";
    LayerRect middle = GridGeometry::readoutFrame({0.5, 0.5}, 393, 852, text);
    // The box starts 10 points right of and below the pointer at (196.5, 426). Its width allows 7
    // points for each of the 11 characters plus 12 of padding.
    EXPECT_EQ(middle, (LayerRect{206.5, 436, 7 * 11 + 12, 18}));
    LayerRect corner = GridGeometry::readoutFrame({1, 1}, 393, 852, text);
    // An offset of 10 would push the box out of the view here, so it is moved back to end 4 points
    // inside both edges.
    EXPECT_EQ(corner.x + corner.width, 393 - 4);
    EXPECT_EQ(corner.y + corner.height, 852 - 4);
}

TEST(OverlayStateTests, StatesCompareEveryFieldAndPicturesByIdentity) {
    OverlayState start;
    EXPECT_FALSE(start.anyOverlayOn());
    EXPECT_EQ(start.gridStep, 8);
    EXPECT_EQ(start.designOpacity, 0.5);

    OverlayState selected = start;
    selected.selectedFinding = "f1";
    EXPECT_NE(selected, start);

    auto picture = std::make_shared<const RasterImage>(RasterImage::filled(4, 4));
    OverlayState a = start;
    OverlayState b = start;
    a.design = picture;
    b.design = picture;
    EXPECT_EQ(a, b) << "the same image object";
    // The design is held by shared pointer and compared by address, so no pixels are read, and
    // replacing the picture with an identical one still counts as a change.
    b.design = std::make_shared<const RasterImage>(*picture);
    EXPECT_NE(a, b) << "an equal copy is another picture";
    EXPECT_TRUE(a.anyOverlayOn());
    OverlayState boxes = start;
    boxes.findings.push_back({studio::AuditFinding::Rule::smallTarget, "e1", {0.1, 0.1, 0.05, 0.02}, "x"});
    EXPECT_TRUE(boxes.anyOverlayOn()) << "audit boxes follow the screen too";
    OverlayState order = start;
    order.stops.push_back({1, "e1", {0.1, 0.1, 0.05, 0.02}, "Pay, button"});
    EXPECT_TRUE(order.anyOverlayOn()) << "so do reading stops";

    OverlayState measured = start;
    measured.metrics = studio::ScreenMetrics::guess(ControlDeviceKind::androidPhone, 1080, 2400);
    OverlayState other = measured;
    // Only a field nested inside the metrics differs, so equality has to reach into the optional
    // and not just test that both are set.
    other.metrics->pixelsPerUnit = 2.6;
    EXPECT_NE(measured, other);
    EXPECT_EQ(designModeTitle(DesignMode::slider), "Slider");
}

} // namespace
} // namespace obrisk
