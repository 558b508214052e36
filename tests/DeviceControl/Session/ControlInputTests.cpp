// The input verbs' device-free rules: argument reading, the scroll and pinch gesture builders, the
// on-screen test of targets and the authentication-word check.

#include "DeviceControl/Screen/ControlTree.h"
#include "DeviceControl/Session/ControlInput.h"
#include "DeviceControl/Session/ControlWaitState.h"
#include "InvalidParams.h"
#include "ScreenFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk {
namespace {

using testing::Node;
using testing::screen;

// The ControlInput:: qualifier inside is what keeps this helper from calling itself. It goes
// through JSON text rather than ready-made values, so a case can tell 1 from 1.5, null from
// absent, and a string from an object just as a caller would send them.
ControlInput read(const std::string& tool, const char* json) {
    return ControlInput::read(tool, ControlArgs(JSONValue::parse(json)));
}

// The read happens inside the lambda, so its exception rises where invalidParamsMessage can take
// the message from it; calling read beforehand would end the test instead.
std::string readFailure(const std::string& tool, const char* json) {
    return invalidParamsMessage([&] { read(tool, json); });
}

// Points come out of floating-point sums and products such as 0.2 + 0.6 / 2, which may be off in
// the last bits, so they are compared within 1e-12 instead of for equality.
void expectNearPoint(UnitPoint actual, UnitPoint expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-12);
    EXPECT_NEAR(actual.y, expected.y, 1e-12);
}

// Messages are compared whole, so a changed wording fails here. Rows that hold two faults also fix
// the order of reading: a long press with no target and with milliseconds 0 must complain about
// the target.
TEST(ControlInputArguments, FirstBadArgumentEndsTheRead) {
    struct Case {
        const char* tool;
        const char* args;
        const char* message;
    };
    // Null is treated according to the argument: a null from counts as missing, and a null text is
    // refused like a number. A from of 3 is present but is no object, hence its different message.
    // Fractions are refused, not rounded, as with milliseconds 1.5. An index alone does not make a
    // selector, because it names nothing to look for. Enumerated words are matched with their
    // case, so both Down and Shift fail.
    const std::vector<Case> cases{
        {"device_tap", R"({})", "Give a selector, or x and y from 0 to 1."},
        {"device_tap", R"({"x": 0.5})", "Give a selector, or x and y from 0 to 1."},
        {"device_tap", R"({"selector": {"id": "a"}, "y": 0.2})", "Give a selector or a point, not both."},
        {"device_tap", R"({"x": 1.5, "y": 0.5})", "x must be a number from 0.0 to 1.0."},
        // Checked even for a tap, which holds no duration.
        {"device_tap", R"({"x": 0.5, "y": 0.5, "milliseconds": 0})",
         "milliseconds must be a whole number from 1 to 60000."},
        // The target is read before the duration.
        {"device_long_press", R"({"milliseconds": 0})", "Give a selector, or x and y from 0 to 1."},
        {"device_swipe", R"({"from": {"x": 0.1, "y": 0.1}})",
         "device_swipe needs from and to, each a selector or x and y."},
        {"device_swipe", R"({"to": {"x": 0.1, "y": 0.1}, "from": null})",
         "device_swipe needs from and to, each a selector or x and y."},
        {"device_swipe", R"({"from": 3, "to": {"x": 0.1, "y": 0.1}})", "Arguments must be an object."},
        {"device_swipe", R"({"from": {"x": 0.1}, "to": {"x": 0.1, "y": 0.1}})",
         "Give a selector, or x and y from 0 to 1."},
        {"device_swipe",
         R"({"from": {"x": 0.1, "y": 0.1}, "to": {"x": 0.1, "y": 0.1}, "milliseconds": 60001})",
         "milliseconds must be a whole number from 1 to 60000."},
        {"device_pinch", R"({"x": 0.5, "y": 0.5})", "scale must be a number from 0.1 to 10.0."},
        {"device_pinch", R"({"scale": 10.5})", "scale must be a number from 0.1 to 10.0."},
        {"device_pinch", R"({"scale": 2, "milliseconds": 1.5})",
         "milliseconds must be a whole number from 1 to 60000."},
        {"device_pinch", R"({"scale": 2, "x": 0.3})", "Give a selector, or x and y from 0 to 1."},
        {"device_pinch", R"({"scale": 2, "selector": {}})",
         "selector needs at least one of ref, id, text, role or nativeClass."},
        {"device_scroll", R"({})", "direction must be a non-empty string."},
        {"device_scroll", R"({"direction": "Down"})", "Down is not a valid direction."},
        {"device_scroll", R"({"direction": "down", "distance": 0.95})",
         "distance must be a number from 0.05 to 0.9."},
        {"device_scroll", R"({"direction": "down", "until": {"index": 2}})",
         "until needs at least one of ref, id, text, role or nativeClass."},
        {"device_scroll", R"({"direction": "down", "maxSwipes": 0})",
         "maxSwipes must be a whole number from 1 to 100."},
        {"device_type", R"({})", "text must be a string."},
        {"device_type", R"({"text": 5})", "text must be a string."},
        {"device_type", R"({"text": null})", "text must be a string."},
        {"device_type", R"({"text": "a", "clear": "yes"})", "clear must be true or false."},
        {"device_type", R"({"text": "a", "selector": "field"})", "Arguments must be an object."},
        {"device_press", R"({})", "key must be a non-empty string."},
        {"device_press", R"({"key": "Siri"})", "Unknown named key."},
        {"device_press", R"({"key": "enter", "count": 101})", "count must be a whole number from 1 to 100."},
        {"device_press", R"({"key": "enter", "modifiers": ["shift", "Shift"]})", "Unknown modifier: Shift."},
        {"device_press", R"({"key": "enter", "modifiers": "shift"})", "modifiers must be a list of strings."},
    };
    for (const Case& each : cases) {
        // One assertion serves the whole table, so the trace is what tells which tool and
        // arguments failed.
        SCOPED_TRACE(std::string(each.tool) + " " + each.args);
        EXPECT_EQ(readFailure(each.tool, each.args), each.message);
    }
}

// Leaves out optional arguments and pins the values that take their place. A changed default
// alters what callers get without any change in their calls.
TEST(ControlInputArguments, DefaultsAndAcceptedForms) {
    // std::get throws when verb holds another alternative, so each of these lines also checks that
    // the tool name picked the right verb.
    auto tap = std::get<ControlInput::Tap>(read("device_tap", R"({"x": 0.5, "y": 0.25})").verb);
    EXPECT_EQ(tap.target, ControlTarget::point({0.5, 0.25}));
    EXPECT_FALSE(tap.longPress);
    auto press =
        std::get<ControlInput::Tap>(read("device_long_press", R"({"selector": {"text": "OK"}})").verb);
    // A long press is not a verb of its own: it is a Tap with this flag set, and its duration
    // falls back to 600.
    EXPECT_TRUE(press.longPress);
    EXPECT_EQ(press.milliseconds, 600);

    auto swipe = std::get<ControlInput::Swipe>(
        read("device_swipe", R"({"from": {"selector": {"id": "a"}}, "to": {"x": 0.8, "y": 0.5}})").verb);
    // An end of a swipe given as a selector is nested one level deeper than a point, and the two
    // ends may be of different kinds in one call.
    EXPECT_EQ(swipe.from, ControlTarget::selector({.id = "a"}));
    EXPECT_EQ(swipe.milliseconds, 250);

    // A "y" without "x" asks for no target: the pinch stays on the screen's centre.
    auto pinch = std::get<ControlInput::Pinch>(read("device_pinch", R"({"scale": 2, "y": 0.9})").verb);
    // The reverse case is an error: x 0.3 without y is refused in the table above. Here the stray
    // y of 0.9 has no effect on the target.
    EXPECT_EQ(pinch.target, std::nullopt);
    EXPECT_EQ(pinch.milliseconds, 300);

    auto scroll = std::get<ControlInput::Scroll>(
                      read("device_scroll",
                           R"({"direction": "left", "selector": {"id": "list"}, "until": {"text": "End"}})")
                          .verb)
                      .scroll;
    // Direction and the two selectors come from the call; 0.5, 12 and 200 ms are what the omitted
    // arguments turn into.
    EXPECT_EQ(scroll, (ControlScroll{ControlScroll::Direction::left, 0.5, ControlSelector{.id = "list"},
                                     ControlSelector{.text = "End"}, 12, std::chrono::milliseconds(200)}));

    auto type = std::get<ControlInput::Type>(read("device_type", R"({"text": ""})").verb);
    // Empty text is a valid value, whereas a missing text is refused, so the reader must not treat
    // the two alike.
    EXPECT_EQ(type.text, "");
    // One check for three defaults: it fails if either flag is set or if a selector is present.
    EXPECT_FALSE(type.clear || type.submit || type.selector);

    // These names must be accepted with exactly this spelling; Siri with a capital is refused in
    // the table above.
    for (const char* key : {"siri", "mute", "volumeUp", "crownDown"}) {
        std::string args = std::string(R"({"key": ")") + key + R"(", "modifiers": ["command", "shift"]})";
        // Any tool name outside the other six reads as a press.
        auto named = std::get<ControlInput::Press>(read("device_press", args.c_str()).verb);
        EXPECT_EQ(named.key, key);
        EXPECT_EQ(named.count, 1);
        // The comparison is by position, so the modifiers must keep the order in which the call
        // listed them.
        EXPECT_EQ(named.modifiers, (std::vector{ControlModifier::command, ControlModifier::shift}));
    }
    EXPECT_EQ(choiceFromRaw<ControlWaitState>("absent"), ControlWaitState::absent);
}

// The swipe is centred on the region, and its length is distance times the region's size along the
// direction of travel. Each end is then held between 0.08 and 0.92.
TEST(ControlScrollGesture, SwipesThroughTheRegionCentreAwayFromTheEdges) {
    struct Case {
        ControlScroll::Direction direction;
        double distance;
        UnitRect region;
        UnitPoint start;
        UnitPoint end;
    };
    using D = ControlScroll::Direction;
    // For the region {0.2, 0.4, 0.6, 0.2} the centre is x 0.5 and the length 0.4 * 0.6 = 0.24, so
    // the ends lie 0.12 either side, at 0.62 and 0.38. A distance of 0.9 on the full screen would
    // give 0.95 and 0.05, which are cut to 0.92 and 0.08. In the narrow element the ends would be
    // 0.025 and 0.075, both below 0.08, so they fall on the same point.
    const std::vector<Case> cases{
        // Content below comes into view: the finger moves up.
        {D::down, 0.5, {0, 0, 1, 1}, {0.5, 0.75}, {0.5, 0.25}},
        {D::up, 0.5, {0, 0, 1, 1}, {0.5, 0.25}, {0.5, 0.75}},
        {D::right, 0.4, {0.2, 0.4, 0.6, 0.2}, {0.62, 0.5}, {0.38, 0.5}},
        {D::left, 0.4, {0.2, 0.4, 0.6, 0.2}, {0.38, 0.5}, {0.62, 0.5}},
        // A full-screen swipe stops short of both edges.
        {D::down, 0.9, {0, 0, 1, 1}, {0.5, 0.92}, {0.5, 0.08}},
        // A narrow element at the left edge: both ends clamp to 0.08, no horizontal extent.
        {D::left, 0.5, {0, 0.3, 0.1, 0.2}, {0.08, 0.4}, {0.08, 0.4}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(rawValue(each.direction));
        ControlScroll scroll{
            each.direction, each.distance, std::nullopt, std::nullopt, 12, std::chrono::milliseconds(200)};
        ControlGesture gesture = scroll.gesture(each.region);
        // Twelve steps need thirteen samples, the start included. The assertion is fatal because
        // the lines below index into the list.
        ASSERT_EQ(gesture.samples.size(), 13u);
        expectNearPoint(gesture.samples.front().point, each.start);
        expectNearPoint(gesture.samples.back().point, each.end);
        // Sample 6 is halfway through 0 to 12, so it must lie midway between the ends. This
        // catches uneven spacing that the end points alone would not show.
        expectNearPoint(gesture.samples[6].point,
                        {(each.start.x + each.end.x) / 2, (each.start.y + each.end.y) / 2});
        std::vector<std::int64_t> times;
        for (const auto& sample : gesture.samples) {
            EXPECT_EQ(sample.second, std::nullopt);
            times.push_back(sample.atMilliseconds);
        }
        // Each time is 200 * i / 12 with the fraction dropped: i = 1 gives 16, i = 2 gives 33, i =
        // 11 gives 183. Adding a rounded step of 16 each time would drift and end at 192 instead
        // of 200.
        EXPECT_EQ(times,
                  (std::vector<std::int64_t>{0, 16, 33, 50, 66, 83, 100, 116, 133, 150, 166, 183, 200}));
    }
}

// Each finger starts 0.15 from the centre and ends at 0.15 times the scale. With scale 2 that is
// 0.3, which takes the first finger from 0.35 to 0.2 and the second from 0.65 to 0.8, while y
// stays put.
TEST(ControlPinchGesture, TwoFingersLevelWithTheCentre) {
    ControlGesture spread = ControlInput::pinchGesture({0.5, 0.5}, 2, 300);
    ASSERT_EQ(spread.samples.size(), 13u);
    expectNearPoint(spread.samples.front().point, {0.35, 0.5});
    expectNearPoint(*spread.samples.front().second, {0.65, 0.5});
    expectNearPoint(spread.samples.back().point, {0.2, 0.5});
    expectNearPoint(*spread.samples.back().second, {0.8, 0.5});
    EXPECT_EQ(spread.samples[1].atMilliseconds, 25);
    EXPECT_EQ(spread.samples.back().atMilliseconds, 300);

    // Near the left edge the first finger stops at 0.
    ControlGesture edge = ControlInput::pinchGesture({0.1, 0.3}, 3, 300);
    // Scale 3 asks for 0.45 either side of x 0.1. The first finger would land at -0.35 and is held
    // at 0, while the second still goes to 0.55 and is not moved to make up for it. The clamp
    // yields its bound exactly, so plain equality works here.
    EXPECT_EQ(edge.samples.back().point, (UnitPoint{0, 0.3}));
    expectNearPoint(*edge.samples.back().second, {0.55, 0.3});

    // Scale 1 keeps the distance; fewer than two steps give the two ends only.
    for (std::int64_t steps : {0, 1}) {
        // The third argument is a finger's distance from the centre, 0.2 here, giving x 0.3 and
        // 0.7. Step counts 0 and 1 must both give one sample at the start and one at 90 ms.
        ControlGesture still = ControlGesture::pinch({0.5, 0.5}, 1, 0.2, 90, steps);
        ASSERT_EQ(still.samples.size(), 2u);
        EXPECT_EQ(still.samples[1].atMilliseconds, 90);
        expectNearPoint(still.samples[0].point, {0.3, 0.5});
        expectNearPoint(still.samples[1].point, {0.3, 0.5});
        expectNearPoint(*still.samples[1].second, {0.7, 0.5});
    }
}

// The centre decides, not the edges: a frame from 0.9 to 1.1 has its centre at 1.0 and passes
// although half of it lies outside. A frame without width or height is refused even when its
// centre is on the screen.
TEST(ControlInputTargets, OnlyElementsCentredOnTheScreenAreTargets) {
    ControlSelector given{.text = "Save"};
    struct Case {
        UnitRect frame;
        bool onScreen;
    };
    const std::vector<Case> cases{
        {{0.2, 0.2, 0.2, 0.1}, true},    {{0.9, 0.4, 0.2, 0.1}, true}, // centre exactly at x 1.0
        {{0.94, 0.4, 0.16, 0.1}, false}, // centre at x 1.02
        {{0.2, 0.2, 0.2, 0}, false}, // no height
        {{0.2, 0.2, 0, 0.1}, false}, // no width
        {{0.2, -0.3, 0.2, 0.1}, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.frame.x);
        ControlNode node =
            Node("button").frame(each.frame.x, each.frame.y, each.frame.width, each.frame.height);
        // The button is built without the text the selector asks for and is still accepted, so
        // pointOnScreen does not match the selector again; the selector serves the error message.
        if (each.onScreen) {
            expectNearPoint(ControlInput::pointOnScreen(node, given), each.frame.center());
            continue;
        }
        // A call that returns is reported by ADD_FAILURE, since without it a missing exception
        // would pass unnoticed.
        try {
            ControlInput::pointOnScreen(node, given);
            ADD_FAILURE() << "accepted an element off screen";
        } catch (const ControlError& error) {
            EXPECT_EQ(error.kind(), ControlError::Kind::unavailable);
            EXPECT_EQ(error.reason(), "text \"Save\" is off screen. Scroll it into view first.");
        }
    }
}

TEST(ControlInputAuthentication, LabelsIdsAndClassesNamingAPromptRefuseTyping) {
    // The plain field beside each element says nothing of a prompt, so the answer depends on the
    // element under test.
    auto tree = [](ControlNode element) { return ControlTree(screen({Node("field").build(), element}), 4); };
    EXPECT_TRUE(ControlInput::asksForAuthentication(tree(Node("text").label("Enter Passcode"))));
    EXPECT_TRUE(ControlInput::asksForAuthentication(tree(Node("image").id("FaceIDGlyph"))));
    EXPECT_TRUE(ControlInput::asksForAuthentication(tree(Node("view").nativeClass("BiometricKitUI"))));
    // The words may span the joined label and id.
    EXPECT_TRUE(ControlInput::asksForAuthentication(tree(Node("text").label("Use Touch").id("ID prompt"))));
    // What a person typed never counts.
    EXPECT_FALSE(
        ControlInput::asksForAuthentication(tree(Node("field").label("Notes").value("my passcode"))));
    // Half of a two-word name is not enough. Joined as "Use Touch ID prompt", the label and id
    // above do hold a full one.
    EXPECT_FALSE(ControlInput::asksForAuthentication(tree(Node("button").label("Face"))));
}

} // namespace
} // namespace obrisk
