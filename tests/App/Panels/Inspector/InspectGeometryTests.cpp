#include "App/Panels/Inspector/InspectGeometry.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using Gap = InspectGeometry::Gap;
constexpr Gap::Axis H = Gap::Axis::horizontal;
constexpr Gap::Axis V = Gap::Axis::vertical;

TEST(InspectGeometry, RectRoundsEdgesAndKeepsOnePoint) {
    EXPECT_EQ(InspectGeometry::rect({0.5, 0.5, 0, 0}, {0, 0, 100, 100}), (ShellRect{50, 50, 1, 1}));
    EXPECT_EQ(InspectGeometry::rect({0.1, 0.2, 0.5, 0.25}, {7, 7, 300, 600}), (ShellRect{37, 127, 150, 150}));
}

TEST(InspectGeometry, GapsInsideBesideAndApart) {
    struct Case {
        const char* what;
        UnitRect a;
        UnitRect b;
        std::vector<Gap> expected;
    };
    const std::vector<Case> cases{
        {"itself", {0.1, 0.1, 0.2, 0.2}, {0.1, 0.1, 0.2, 0.2}, {}},
        {"inside: four edges",
         {0, 0, 1, 1},
         {0.25, 0.5, 0.5, 0.25},
         {{H, {0, 0.625}, {0.25, 0.625}},
          {H, {0.75, 0.625}, {1, 0.625}},
          {V, {0.5, 0}, {0.5, 0.5}},
          {V, {0.5, 0.75}, {0.5, 1}}}},
        {"diagonally apart: through the second's centre",
         {0.1, 0.1, 0.2, 0.1},
         {0.5, 0.4, 0.2, 0.1},
         {{H, {0.3, 0.45}, {0.5, 0.45}}, {V, {0.6, 0.2}, {0.6, 0.4}}}},
        {"beside: the middle of the shared band",
         {0.1, 0.1, 0.2, 0.2},
         {0.5, 0.2, 0.2, 0.2},
         {{H, {0.3, 0.25}, {0.5, 0.25}}}},
        {"left of and above",
         {0.5, 0.5, 0.2, 0.2},
         {0.1, 0.1, 0.1, 0.1},
         {{H, {0.2, 0.15}, {0.5, 0.15}}, {V, {0.15, 0.2}, {0.15, 0.5}}}},
        {"sharing an edge", {0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}, {}},
    };
    for (const Case& c : cases) {
        std::vector<Gap> got = InspectGeometry::gaps(c.a, c.b);
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].axis, c.expected[i].axis) << c.what << " #" << i;
            EXPECT_NEAR(got[i].from.x, c.expected[i].from.x, 1e-9) << c.what << " #" << i;
            EXPECT_NEAR(got[i].from.y, c.expected[i].from.y, 1e-9) << c.what << " #" << i;
            EXPECT_NEAR(got[i].to.x, c.expected[i].to.x, 1e-9) << c.what << " #" << i;
            EXPECT_NEAR(got[i].to.y, c.expected[i].to.y, 1e-9) << c.what << " #" << i;
        }
    }
}

TEST(InspectGeometry, TextsInPictureUnitsOrPercent) {
    EXPECT_EQ(InspectGeometry::sizeText({0, 0, 0.5, 0.25}, {1170, 2532}), "585 \u00d7 633");
    EXPECT_EQ(InspectGeometry::sizeText({0, 0, 0.5, 0.25}, {0, 2532}), "50% \u00d7 25%");
    Gap horizontal{H, {0.1, 0.5}, {0.3, 0.5}};
    EXPECT_EQ(InspectGeometry::lengthText(horizontal, {1170, 2532}), "234");
    EXPECT_EQ(InspectGeometry::lengthText(horizontal, {0, 0}), "20%");
    EXPECT_EQ(InspectGeometry::lengthText({V, {0.5, 0.1}, {0.5, 0.35}}, {1170, 2532}), "633");

    EXPECT_EQ(InspectGeometry::frameJSON({0.1, 0.25, 0.5, 1.0}),
              R"({"x":0.1,"y":0.25,"width":0.5,"height":1})");
    EXPECT_EQ(InspectGeometry::frameJSON({0.123456, 0, 0.33333, 0.00004}),
              R"({"x":0.1235,"y":0,"width":0.3333,"height":0})");
    EXPECT_EQ(InspectGeometry::frameJSON({-0.00001, 0, 0, 0}), R"({"x":0,"y":0,"width":0,"height":0})");
}

TEST(InspectGeometry, CalloutsSitBesideTheElementInsideThePicture) {
    using C = InspectGeometry::Callout;
    ShellRect screen{10, 10, 300, 600};
    ShellSize size{100, 18};
    // Room everywhere: the label above, the actions below.
    ShellRect middle{50, 200, 80, 40};
    EXPECT_EQ(InspectGeometry::callout(C::label, middle, screen, size), (ShellRect{50, 178, 100, 18}));
    EXPECT_EQ(InspectGeometry::callout(C::actions, middle, screen, size), (ShellRect{50, 244, 100, 18}));
    // Touching the top: the label goes below.
    ShellRect top{50, 10, 80, 40};
    EXPECT_EQ(InspectGeometry::callout(C::label, top, screen, size).y, 54);
    // As tall as the picture: both inside, 4 points from the edges.
    ShellRect tall{50, 10, 80, 600};
    EXPECT_EQ(InspectGeometry::callout(C::label, tall, screen, size).y, 14);
    EXPECT_EQ(InspectGeometry::callout(C::actions, tall, screen, size).y, 610 - 4 - 18);
    // At the right edge: ends at the picture's right edge.
    ShellRect right{280, 200, 30, 30};
    EXPECT_EQ(InspectGeometry::callout(C::label, right, screen, size).x, 210);
    // Wider than the picture: starts at its left edge.
    EXPECT_EQ(InspectGeometry::callout(C::label, right, screen, {400, 18}).x, 10);
}

// The action callout never hides the size label of its own element.
TEST(InspectGeometry, TheActionCalloutStaysOffTheElementsLabel) {
    using C = InspectGeometry::Callout;
    ShellRect screen{10, 10, 300, 600};
    ShellSize labelSize{100, 18};
    ShellSize actionsSize{180, 26};
    struct Case {
        const char* where;
        ShellRect element;
        double actionsY;
    };
    const Case cases[] = {
        {"room on both sides: label above, actions below as placed", {50, 200, 80, 40}, 244},
        {"at the top edge: both below, the actions past the label", {50, 10, 80, 40}, 54 + 18 + 4},
        {"at the bottom edge: both above, the actions past the label", {50, 560, 80, 40}, 538 - 4 - 26},
    };
    for (const Case& c : cases) {
        ShellRect label = InspectGeometry::callout(C::label, c.element, screen, labelSize);
        ShellRect actions = InspectGeometry::callout(C::actions, c.element, screen, actionsSize);
        ShellRect placed = InspectGeometry::clearOfLabel(actions, label, c.element, screen);
        EXPECT_EQ(placed.y, c.actionsY) << c.where;
        EXPECT_EQ(placed.x, actions.x) << c.where;
        EXPECT_FALSE(placed.y < label.maxY() && label.y < placed.maxY()) << c.where;
    }
    // Nowhere to go (an element as tall as the picture's room): the actions stay where they were.
    ShellRect crowded{10, 10, 300, 40};
    ShellRect tinyScreen{10, 10, 300, 60};
    ShellRect label = InspectGeometry::callout(C::label, crowded, tinyScreen, labelSize);
    ShellRect actions = InspectGeometry::callout(C::actions, crowded, tinyScreen, actionsSize);
    EXPECT_EQ(InspectGeometry::clearOfLabel(actions, label, crowded, tinyScreen), actions);
}

} // namespace
} // namespace obrisk
