/*
 * Calls a session's utility tools by name with JSON arguments and compares the reply, or the
 * failure text, with what a fake device recorded. Durations are read from the fixture's clock, so
 * waits and the gap between taps can be checked to the millisecond. Several tests mix accepted and
 * refused calls on one session, so later counts build on earlier ones. The last test keeps one
 * call waiting inside the device while it runs another.
 */
#include "AgentFake.h"
#include "Runtime/Cancellation.h"

#include <gtest/gtest.h>

#include <chrono>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using testing::button;
using testing::Node;
using testing::screen;

using UtilitiesTest = testing::AgentSessionFixture;

TEST_F(UtilitiesTest, WaitSecondsSleepsOnTheSessionClock) {
    auto started = clock.now();
    EXPECT_EQ(call("device_wait_seconds", {{"seconds", 30}}).json,
              JSONValue::object({{"waitedSeconds", 30.0}}));
    EXPECT_EQ(clock.now() - started, 30s);
    // One second past the upper bound. A missing value, checked next, gives the same message, so
    // there is no default wait.
    EXPECT_EQ(failure("device_wait_seconds", {{"seconds", 31}}),
              "invalidParams: seconds must be a number from 0.0 to 30.0.");
    EXPECT_EQ(failure("device_wait_seconds"), "invalidParams: seconds must be a number from 0.0 to 30.0.");

    auto waiting = startCall("device_wait_seconds", {{"seconds", 5}});
    // The newest stop source belongs to the call just started.
    stops.back().request_stop();
    EXPECT_THROW(finish(waiting), Cancelled);
    EXPECT_TRUE(fake->calls.empty());
}

TEST_F(UtilitiesTest, DoubleTapSendsTwoTapsAHundredMillisecondsApart) {
    // The centre of this frame is x 0.2 + 0.1 = 0.3 and y 0.4 + 0.05 = 0.45; both taps must land
    // there.
    fake->screens = {screen({button("Like").frame(0.2, 0.4, 0.2, 0.1)})};
    fake->takes["perform"] = 10ms;
    auto started = clock.now();
    JSONValue reply = call("device_double_tap", {{"selector", JSONValue::object({{"text", "Like"}})}}).json;
    UnitPoint centre = UnitRect{0.2, 0.4, 0.2, 0.1}.center();
    EXPECT_EQ(reply, JSONValue::object({{"at", centre.json()}, {"count", 2}}));
    EXPECT_EQ(fake->gestures,
              (std::vector<ControlGesture>{ControlGesture::tap(centre), ControlGesture::tap(centre)}));
    // 10 ms for the first tap, 100 ms of pause, 10 ms for the second. The pause starts when the
    // first tap has ended; counted from its start, the total would be 110.
    EXPECT_EQ(clock.now() - started, 120ms);
    // The meter charges the device for the two gestures only, not for the pause between them.
    EXPECT_EQ(meters.back().device(), 20ms);

    // The frame now starts at y 1.4, below the screen's lower edge at 1, so the element is found
    // but cannot be tapped.
    fake->screens = {screen({button("Like").frame(0.2, 1.4, 0.2, 0.1)})};
    EXPECT_EQ(failure("device_double_tap", {{"selector", JSONValue::object({{"text", "Like"}})}}),
              "unavailable: text \"Like\" is off screen. Scroll it into view first.");
    EXPECT_EQ(failure("device_double_tap", {{"x", 0.5}}),
              "invalidParams: Give a selector, or x and y from 0 to 1.");
}

// A null "points" beside from and to counts as absent, while a null "from" beside points, further
// down, counts as given and is refused.
TEST_F(UtilitiesTest, DragsPlayTheirGesture) {
    JSONValue reply = call("device_drag", {{"from", JSONValue::object({{"x", 0.1}, {"y", 0.1}})},
                                           {"to", JSONValue::object({{"x", 0.9}, {"y", 0.9}})},
                                           {"points", nullptr}})
                          .json;
    EXPECT_EQ(reply, JSONValue::parse(R"({"from": {"x": 0.1, "y": 0.1}, "to": {"x": 0.9, "y": 0.9}})"));
    ASSERT_EQ(fake->gestures.size(), 1u);
    EXPECT_EQ(fake->gestures[0].samples.size(), 14u);
    EXPECT_EQ(fake->gestures[0].samples.back().atMilliseconds, 1000);

    reply =
        call("device_drag", {{"points", JSONValue::parse(R"([{"x": 0.5, "y": 0.2}, {"x": 0.5, "y": 0.8}])")},
                             {"holdMs", 200}})
            .json;
    // "points" is the number of samples played, not the two that were passed in.
    EXPECT_EQ(reply, JSONValue::parse(R"({"from": {"x": 0.5, "y": 0.2}, "to": {"x": 0.5, "y": 0.8},
                                          "points": 64, "milliseconds": 700})"));
    ASSERT_EQ(fake->gestures.size(), 2u);
    EXPECT_EQ(fake->gestures[1].samples.size(), 64u);

    EXPECT_EQ(failure("device_drag",
                      {{"points", JSONValue::parse(R"([{"x": 0.5, "y": 0.2}, {"x": 0.5, "y": 0.8}])")},
                       {"from", nullptr}}),
              "invalidParams: Give points or from and to, not both.");
    EXPECT_EQ(failure("device_drag", {{"to", JSONValue::object({{"x", 0.9}, {"y", 0.9}})}}),
              "invalidParams: device_drag needs from and to targets, or points.");
    // Still the two accepted drags: the refused ones played nothing.
    EXPECT_EQ(fake->gestures.size(), 2u);
}

TEST_F(UtilitiesTest, UtilityToolsAreCheckedThenHandedOverUnchanged) {
    EXPECT_EQ(failure("device_system_gesture", {{"gesture", "Go_Home"}}),
              "invalidParams: Unknown system gesture.");
    // The fake supports no utility yet. The misspelt gesture above was refused for its value and
    // only this valid one for lack of support, so arguments are checked first.
    EXPECT_EQ(failure("device_system_gesture", {{"gesture", "go_home"}}),
              "unsupported: simulator has no verified device_system_gesture implementation.");
    fake->utilities = {"device_system_gesture", "device_request_person"};
    // The session has no use for "extra", but it must still reach the device as given.
    JSONObject args{{"gesture", "go_home"}, {"extra", JSONValue::array({1, 2})}};
    EXPECT_EQ(call("device_system_gesture", args).json, JSONValue::object({{"ok", true}}));
    ASSERT_EQ(fake->utilityArguments.size(), 1u);
    EXPECT_EQ(fake->utilityArguments[0], args);
    EXPECT_EQ(failure("device_app_data", {{"app", "com.x"}, {"action", "import"}}),
              "invalidParams: action must be export.");
}

TEST_F(UtilitiesTest, AskingForAPersonDoesNotWaitForTheGate) {
    fake->utilities = {"device_request_person"};
    fake->holds["perform"] = OneShot<>();
    auto tapping = startCall("device_double_tap", {{"x", 0.5}, {"y", 0.5}});
    // The tap has to be inside the device, and so holding the gate, before the next call means
    // anything.
    ASSERT_EQ(fake->count("perform"), 1u);

    JSONValue answer = call("device_request_person", {{"message", "Please approve the purchase"}}).json;
    EXPECT_EQ(answer, JSONValue::object({{"ok", true}}));
    EXPECT_EQ(tapping.wait_for(0s), std::future_status::timeout);

    // The event stays settled, so the second tap passes as well and the count reaches 2.
    fake->holds["perform"].settle();
    EXPECT_EQ(finish(tapping).json, JSONValue::parse(R"({"at": {"x": 0.5, "y": 0.5}, "count": 2})"));
}

} // namespace
} // namespace obrisk
