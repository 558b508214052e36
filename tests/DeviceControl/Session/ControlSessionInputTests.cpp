// The input verbs through a session: the gestures they send, typing and its refusals, named keys,
// argument errors before the gate; and the waiting and scrolling operations they build on.

#include "DeviceControl/Session/ControlSession.h"

#include "ScreenFixtures.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using testing::button;
using testing::Node;
using testing::screen;

// The fake with the keyboard: typed texts, pressed keys and cleared fields are recorded.
class KeyboardController : public testing::FakeDeviceController {
public:
    using FakeDeviceController::FakeDeviceController;

    std::vector<std::string> typed;
    std::vector<std::string> keys; // "enter", or a named key with "+modifier" for each modifier
    std::vector<ControlNode> cleared;
    // The stop each typing, key and clearing call was given, in order.
    std::vector<std::stop_token> stopsGiven;
    // Taps and text reach the device by two roads (as on an Android device).
    bool twoRoads = false;

    bool textMayOvertakeTouches() const override { return twoRoads; }
    boost::asio::awaitable<void> type(std::string text, std::stop_token stop) override {
        stopsGiven.push_back(std::move(stop));
        co_await step("type");
        typed.push_back(std::move(text));
    }
    boost::asio::awaitable<void> press(ControlKey key, std::stop_token stop) override {
        stopsGiven.push_back(std::move(stop));
        co_await step("press");
        keys.emplace_back(rawValue(key));
    }
    boost::asio::awaitable<void> pressNamed(std::string name, std::vector<ControlModifier> modifiers,
                                            std::stop_token stop) override {
        stopsGiven.push_back(std::move(stop));
        co_await step("pressNamed");
        for (ControlModifier modifier : modifiers) {
            name += "+" + std::string(rawValue(modifier));
        }
        keys.push_back(std::move(name));
    }
    boost::asio::awaitable<void> clearFocusedField(ControlNode field, std::stop_token stop) override {
        stopsGiven.push_back(std::move(stop));
        co_await step("clearFocusedField");
        cleared.push_back(std::move(field));
    }
};

class ControlSessionInputTest : public testing::SessionFixture {
protected:
    ControlSessionInputTest() {
        keyboard = std::make_shared<KeyboardController>(ControlDeviceKind::simulator, &clock);
        makeSession(keyboard);
    }

    static JSONValue point(double x, double y) { return JSONValue(JSONObject{{"x", x}, {"y", y}}); }
    static JSONValue selector(const char* text) { return JSONValue(JSONObject{{"text", text}}); }

    JSONValue wait(ControlSelector selector, ControlWaitState state, Clock::Duration timeout,
                   Clock::Duration poll = 100ms) {
        return onSession(session->reading().wait(std::move(selector), state, timeout, poll, meter(), {}));
    }
    std::string waitFailure(ControlSelector selector, ControlWaitState state, Clock::Duration timeout) {
        try {
            wait(std::move(selector), state, timeout);
        } catch (...) {
            return describe(std::current_exception());
        }
        return "no failure";
    }

    std::shared_ptr<KeyboardController> keyboard;
};

void expectNearSample(UnitPoint actual, UnitPoint expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

TEST_F(ControlSessionInputTest, EachGestureVerbSendsItsSamples) {
    device->screens = {screen({Node("button").label("Map").frame(0.2, 0.4, 0.2, 0.2)})};
    struct Sample {
        UnitPoint point;
        std::optional<UnitPoint> second;
        std::int64_t at;
    };
    struct Case {
        const char* tool;
        JSONObject args;
        std::size_t count;
        std::vector<std::pair<std::size_t, Sample>> samples; // index into the gesture, expected sample
        JSONObject reply;
    };
    const std::vector<Case> cases{
        {"device_tap",
         {{"x", 0.5}, {"y", 0.5}},
         2,
         {{0, {{0.5, 0.5}, std::nullopt, 0}}, {1, {{0.5, 0.5}, std::nullopt, 1}}},
         {{"at", point(0.5, 0.5)}}},
        // A selector taps the element's centre.
        {"device_tap",
         {{"selector", selector("map")}},
         2,
         {{1, {{0.3, 0.5}, std::nullopt, 1}}},
         {{"at", point(0.3, 0.5)}}},
        {"device_long_press",
         {{"x", 0.1}, {"y", 0.9}},
         2,
         {{1, {{0.1, 0.9}, std::nullopt, 600}}},
         {{"at", point(0.1, 0.9)}}},
        {"device_swipe",
         {{"from", point(0.2, 0.5)}, {"to", point(0.8, 0.5)}},
         13,
         {{0, {{0.2, 0.5}, std::nullopt, 0}},
          {1, {{0.25, 0.5}, std::nullopt, 20}},
          {12, {{0.8, 0.5}, std::nullopt, 250}}},
         {{"from", point(0.2, 0.5)}, {"to", point(0.8, 0.5)}}},
        // A lone "y" leaves the pinch on the screen's centre.
        {"device_pinch",
         {{"scale", 2}, {"y", 0.9}},
         13,
         {{0, {{0.35, 0.5}, UnitPoint{0.65, 0.5}, 0}}, {12, {{0.2, 0.5}, UnitPoint{0.8, 0.5}, 300}}},
         {{"at", point(0.5, 0.5)}, {"scale", 2.0}}},
        {"device_pinch",
         {{"scale", 0.5}, {"selector", selector("Map")}, {"milliseconds", 120}},
         13,
         {{0, {{0.15, 0.5}, UnitPoint{0.45, 0.5}, 0}}, {12, {{0.225, 0.5}, UnitPoint{0.375, 0.5}, 120}}},
         {{"at", point(0.3, 0.5)}, {"scale", 0.5}}},
        // One swipe up the screen's middle, kept away from the edges.
        {"device_scroll",
         {{"direction", "down"}, {"distance", 0.9}},
         13,
         {{0, {{0.5, 0.92}, std::nullopt, 0}},
          {1, {{0.5, 0.92 - 0.84 / 12}, std::nullopt, 16}},
          {12, {{0.5, 0.08}, std::nullopt, 200}}},
         {{"scrolled", 1}}},
        // Inside an element: its frame is the region.
        {"device_scroll",
         {{"direction", "right"}, {"selector", selector("Map")}},
         13,
         {{0, {{0.35, 0.5}, std::nullopt, 0}}, {12, {{0.25, 0.5}, std::nullopt, 200}}},
         {{"scrolled", 1}}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.tool + JSONValue(each.args).encoded());
        device->gestures.clear();
        device->gestureStops.clear();
        JSONValue reply = call(each.tool, each.args).json;
        EXPECT_EQ(reply, JSONValue(each.reply));
        ASSERT_EQ(device->gestures.size(), 1u);
        // The call's stop reaches the gesture, so that a cancelled call can lift the finger.
        stops.back().request_stop();
        EXPECT_TRUE(device->gestureStops.front().stop_requested());
        const auto& samples = device->gestures.front().samples;
        ASSERT_EQ(samples.size(), each.count);
        for (const auto& [index, expected] : each.samples) {
            SCOPED_TRACE(index);
            expectNearSample(samples[index].point, expected.point);
            ASSERT_EQ(samples[index].second.has_value(), expected.second.has_value());
            if (expected.second) {
                expectNearSample(*samples[index].second, *expected.second);
            }
            EXPECT_EQ(samples[index].atMilliseconds, expected.at);
        }
    }
}

TEST_F(ControlSessionInputTest, ArgumentErrorsEndTheCallBeforeTheGate) {
    // An acting call holds the gate, stuck inside the device.
    device->holds["perform"] = OneShot<>();
    auto first = startCall("device_tap", {{"x", 0.5}, {"y", 0.5}});
    ASSERT_EQ(device->count("perform"), 1u);
    auto before = device->calls;

    // Each bad call fails at once, without queueing behind it or touching the device.
    EXPECT_EQ(failure("device_tap", {{"x", 0.5}, {"y", 0.5}, {"milliseconds", 0}}),
              "invalidParams: milliseconds must be a whole number from 1 to 60000.");
    EXPECT_EQ(failure("device_swipe", {{"from", point(0.1, 0.1)}}),
              "invalidParams: device_swipe needs from and to, each a selector or x and y.");
    EXPECT_EQ(failure("device_type", {{"text", 5}}), "invalidParams: text must be a string.");
    EXPECT_EQ(failure("device_press", {{"key", "Siri"}}), "invalidParams: Unknown named key.");
    EXPECT_EQ(failure("device_pinch", {{"scale", 2}, {"settlePollMs", 5}}),
              "invalidParams: settlePollMs must be a whole number from 10 to 5000.");
    EXPECT_EQ(device->calls, before);
    EXPECT_EQ(session->strandState().barrier.lastInput, std::nullopt);

    device->holds["perform"].settle();
    EXPECT_EQ(field(finish(first).json, "at"), point(0.5, 0.5));
}

TEST_F(ControlSessionInputTest, SelectorTargetsMustBeOnScreen) {
    device->screens = {screen({Node("button").label("Below").frame(0.4, 1.1, 0.2, 0.1),
                               Node("button").label("Flat").frame(0.4, 0.5, 0.2, 0)})};
    EXPECT_EQ(failure("device_tap", {{"selector", selector("Below")}}),
              "unavailable: text \"Below\" is off screen. Scroll it into view first.");
    EXPECT_EQ(failure("device_swipe", {{"from", JSONObject{{"selector", selector("Flat")}}},
                                       {"to", JSONObject{{"selector", selector("Nowhere")}}}}),
              "unavailable: text \"Flat\" is off screen. Scroll it into view first.");
    EXPECT_EQ(failure("device_long_press", {{"selector", selector("Nowhere")}}),
              "notFound: Nothing on screen matches text \"Nowhere\".");
    EXPECT_TRUE(device->gestures.empty());
}

TEST_F(ControlSessionInputTest, StrictTargetsNeedOneEnabledMatchExceptForTheScrollRegion) {
    device->screens = {screen({Node("list").label("Items").frame(0, 0, 1, 0.5),
                               Node("list").label("Items").frame(0, 0.5, 1, 0.5)})};
    auto strictCall = [&](const char* tool, JSONObject values) {
        ControlArgs args(std::move(values));
        args.strictTargets = true;
        auto future = start(session->call(tool, std::move(args), meter(), {}));
        return finish(future);
    };
    try {
        strictCall("device_tap", {{"selector", selector("Items")}});
        ADD_FAILURE() << "a strict tap took the first of two matches";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.reason(), "Expected one enabled match for text \"Items\" when acting, found 2.");
    }
    EXPECT_TRUE(device->gestures.empty());
    // The region of a scroll is the first match, strict or not.
    EXPECT_EQ(strictCall("device_scroll", {{"direction", "down"}, {"selector", selector("Items")}}).json,
              JSONValue(JSONObject{{"scrolled", 1}}));
    ASSERT_EQ(device->gestures.size(), 1u);
    expectNearSample(device->gestures.front().samples.front().point, {0.5, 0.375});
}

TEST_F(ControlSessionInputTest, SwipeBetweenTwoSelectorsReadsTheScreenOnce) {
    device->screens = {screen({Node("cell").label("First").frame(0.1, 0.1, 0.2, 0.2),
                               Node("cell").label("Last").frame(0.5, 0.6, 0.2, 0.2)})};
    JSONValue reply = call("device_swipe", {{"from", JSONObject{{"selector", selector("First")}}},
                                            {"to", JSONObject{{"selector", selector("Last")}}}})
                          .json;
    EXPECT_EQ(reply, JSONValue(JSONObject{{"from", point(0.2, 0.2)}, {"to", point(0.6, 0.7)}}));
    EXPECT_EQ(device->count("snapshot"), 1u);
}

TEST_F(ControlSessionInputTest, TypingRefusesAuthenticationPromptsBeforeAnyInput) {
    device->screens = {screen({Node("field").label("Name").focused()})};
    device->alertScreens = {
        screen({Node("alert").label("Enter Passcode"), Node("field").id("passcode-entry")})};
    EXPECT_EQ(
        failure("device_type", {{"text", "1234"}, {"selector", selector("Name")}}),
        "notGranted: Authentication requires a person. Never enter a device passcode through agent tools.");
    EXPECT_TRUE(keyboard->typed.empty());
    EXPECT_TRUE(device->gestures.empty());
    EXPECT_EQ(device->calls, (std::vector<std::string>{"frameIdentity", "alertSnapshot"}));

    // Text in a field's value is the person's own and never counts.
    device->alertScreens = {screen({Node("field").label("Notes").value("my passcode is secret")})};
    EXPECT_EQ(field(call("device_type", {{"text", "ok"}}).json, "typed"), JSONValue(2));
    EXPECT_EQ(keyboard->typed, std::vector<std::string>{"ok"});
}

TEST_F(ControlSessionInputTest, TypingTapsClearsTypesAndSubmits) {
    device->screens = {screen({Node("field").label("Search").frame(0.1, 0.1, 0.8, 0.1).focused()})};
    JSONValue reply = call("device_type", {{"text", "e\xCC\x81t\xC3\xA9"},
                                           {"selector", selector("Search")},
                                           {"clear", true},
                                           {"submit", true}})
                          .json;
    EXPECT_EQ(reply, JSONValue(JSONObject{{"typed", 3}}));
    // The refusal check comes first, the field is cleared before typing, and the submit after it.
    EXPECT_EQ(device->calls,
              (std::vector<std::string>{"frameIdentity", "alertSnapshot", "snapshot", "perform", "snapshot",
                                        "clearFocusedField", "type", "press", "frameIdentity"}));
    ASSERT_EQ(device->gestures.size(), 1u);
    EXPECT_EQ(device->gestures.front(), ControlGesture::tap(UnitRect{0.1, 0.1, 0.8, 0.1}.center()));
    ASSERT_EQ(keyboard->cleared.size(), 1u);
    EXPECT_EQ(keyboard->cleared.front().label, "Search");
    EXPECT_EQ(keyboard->typed, std::vector<std::string>{"e\xCC\x81t\xC3\xA9"});
    EXPECT_EQ(keyboard->keys, std::vector<std::string>{"enter"});
    // The call's stop reaches the clearing, the typing and the submit, so that each can end early.
    stops.back().request_stop();
    ASSERT_EQ(keyboard->stopsGiven.size(), 3u);
    for (const std::stop_token& given : keyboard->stopsGiven) {
        EXPECT_TRUE(given.stop_requested());
    }

    // The empty text is still typed.
    keyboard->typed.clear();
    EXPECT_EQ(call("device_type", {{"text", ""}}).json, JSONValue(JSONObject{{"typed", 0}}));
    EXPECT_EQ(keyboard->typed, std::vector<std::string>{""});
}

// Where the tap and the text take two roads, the text waits until the tap has given a text field
// the focus: the field under the tap, or one the tap brought up elsewhere. A focus that was already
// elsewhere does not count; when no field takes it, nothing is typed and the call fails.
TEST_F(ControlSessionInputTest, OnTwoRoadsTypingWaitsForTheFocusOfTheTap) {
    keyboard->twoRoads = true;
    const auto title = [] { return Node("field").label("Title").frame(0.1, 0.3, 0.8, 0.1); };
    const auto note = [] { return Node("field").label("Note").frame(0.1, 0.5, 0.8, 0.3); };
    struct Case {
        const char* name;
        const char* tapped;
        std::vector<ControlNode> screens;
        std::size_t reads; // of the tree after the tap
        bool types;
    };
    const std::vector<Case> cases{
        {"the tapped field, once the tap lands",
         "Title",
         {screen({title(), note().focused()}), screen({title(), note().focused()}),
          screen({title().focused(), note()})},
         2,
         true},
        {"a field the tap brought up elsewhere",
         "Search",
         {screen({button("Search")}), screen({button("Search"), title().label("Query").focused()})},
         1,
         true},
        {"no field takes the focus", "Search", {screen({button("Search"), note().focused()})}, 101, false},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.name);
        device->calls.clear();
        keyboard->typed.clear();
        device->alertScreens = {screen({})};
        device->screens = {given.screens.begin(), given.screens.end()};
        const auto started = clock.now();
        if (given.types) {
            EXPECT_EQ(
                field(call("device_type", {{"text", "milk"}, {"selector", selector(given.tapped)}}).json,
                      "typed"),
                JSONValue(4));
        } else {
            EXPECT_EQ(failure("device_type", {{"text", "milk"}, {"selector", selector(given.tapped)}}),
                      "failed: The tap on text \"Search\" took no text field's focus, so nothing was typed. "
                      "Tap a text field, or type without a selector.");
            EXPECT_EQ(clock.now() - started, 5s);
        }
        EXPECT_EQ(keyboard->typed,
                  given.types ? std::vector<std::string>{"milk"} : std::vector<std::string>{});
        // One read before the tap, then one per look for the focus; the text only after the last.
        const auto tapped = std::find(device->calls.begin(), device->calls.end(), "perform");
        ASSERT_NE(tapped, device->calls.end());
        EXPECT_EQ(std::count(tapped, device->calls.end(), std::string("snapshot")),
                  static_cast<std::ptrdiff_t>(given.reads));
        EXPECT_EQ(std::find(device->calls.begin(), tapped, "type"), tapped) << "nothing typed before the tap";
    }
}

TEST_F(ControlSessionInputTest, ClearNeedsExactlyOneFocusedField) {
    for (int focused : {0, 2}) {
        SCOPED_TRACE(focused);
        std::vector<ControlNode> fields;
        for (int i = 0; i < 2; ++i) {
            Node field("field");
            if (i < focused) {
                field.focused();
            }
            fields.push_back(field);
        }
        // A focused element that is no field does not count.
        fields.push_back(Node("button").label("Go").focused());
        device->screens = {screen(fields)};
        EXPECT_EQ(failure("device_type", {{"text", "x"}, {"clear", true}}),
                  "unavailable: Clear requires one accessible focused field.");
        EXPECT_TRUE(keyboard->typed.empty());
        EXPECT_TRUE(keyboard->cleared.empty());
    }
}

TEST_F(ControlSessionInputTest, PressesTheNamedKeyCountTimesAndStopsAtAFailure) {
    JSONValue reply =
        call("device_press", {{"key", "siri"}, {"count", 3}, {"modifiers", JSONArray{"command", "shift"}}})
            .json;
    EXPECT_EQ(reply, JSONValue(JSONObject{{"pressed", "siri"}, {"count", 3}}));
    EXPECT_EQ(keyboard->keys, std::vector<std::string>(3, "siri+command+shift"));
    stops.back().request_stop();
    EXPECT_TRUE(keyboard->stopsGiven.back().stop_requested()) << "the call's stop reaches each press";

    keyboard->keys.clear();
    device->failNext("pressNamed", ControlError::unsupported("simulator has no key presses yet."));
    device->failNext("pressNamed", ControlError::failed("ignored"));
    EXPECT_EQ(failure("device_press", {{"key", "home"}, {"count", 5}}),
              "unsupported: simulator has no key presses yet.");
    EXPECT_EQ(device->count("pressNamed"), 4u) << "three earlier presses and the one that failed";
}

TEST_F(ControlSessionInputTest, DeviceTimeCoversEveryControllerCallEvenAFailedOne) {
    device->takes["perform"] = 40ms;
    device->failAlways("perform", ControlError::unsupported("simulator has no gestures yet."));
    ControlMeter& used = meter();
    ControlArgs args(JSONObject{{"x", 0.5}, {"y", 0.5}});
    auto future = start(session->call("device_tap", std::move(args), used, {}));
    EXPECT_THROW(finish(future), ControlError);
    EXPECT_EQ(used.device(), 40ms);
    EXPECT_TRUE(session->strandState().barrier.lastInput) << "a failed gesture still counts as input";
}

// The frame after an input is read only for input that went through: a device may have to wait
// for it, and a failed verb says so at once.
TEST_F(ControlSessionInputTest, AFailedVerbSaysSoWithoutWaitingForTheFrameAfterIt) {
    device->takes["frameIdentity"] = 700ms;
    device->failAlways("perform", ControlError::failed("The touch did not reach the device."));
    ControlMeter& used = meter();
    auto future =
        start(session->call("device_tap", ControlArgs(JSONObject{{"x", 0.5}, {"y", 0.5}}), used, {}));
    EXPECT_THROW(finish(future), ControlError);
    EXPECT_EQ(used.device(), 700ms) << "the frame before the input only";
    EXPECT_EQ(device->calls, (std::vector<std::string>{"frameIdentity", "perform"}));
    EXPECT_TRUE(session->strandState().barrier.lastInput) << "a failed gesture still counts as input";
}

// ---- Waiting ----

TEST_F(ControlSessionInputTest, WaitForPresentPollsUntilTheElementShowsAndPublishesThatReading) {
    device->screens = {screen({}), screen({}), screen({button("Done")})};
    JSONValue reply = wait({.text = "done"}, ControlWaitState::present, 5s, 250ms);
    EXPECT_EQ(field(reply, "matched"), JSONValue(true));
    EXPECT_EQ(field(reply, "snapshot"), JSONValue(3));
    EXPECT_EQ(field(reply, "elapsedMs"), JSONValue(500));
    EXPECT_EQ(field(field(reply, "node"), "ref"), JSONValue("s3e2"));
    ASSERT_TRUE(session->strandState().latest);
    EXPECT_EQ(session->strandState().latest->generation(), 3);
}

TEST_F(ControlSessionInputTest, WaitForAbsentDoesNotPublish) {
    device->screens = {screen({button("Spinner")})};
    session->trees().publish(onSession(session->trees().capture(meter(), false, {})));
    device->screens = {screen({button("Spinner")}), screen({})};
    EXPECT_EQ(wait({.text = "Spinner"}, ControlWaitState::absent, 1s),
              JSONValue(JSONObject{{"matched", true}, {"elapsedMs", 100}}));
    EXPECT_EQ(session->strandState().latest->generation(), 1)
        << "the refs of the earlier snapshot stay valid";
    EXPECT_EQ(session->trees().generation(), 3);
}

TEST_F(ControlSessionInputTest, WaitTimesOutNamingTheSelectorStateAndTimeOut) {
    device->screens = {screen({button("Spinner")})};
    EXPECT_EQ(waitFailure({.text = "Spinner"}, ControlWaitState::absent, 0ms),
              "timedOut: text \"Spinner\" was not absent within 0 ms.");
    EXPECT_EQ(device->count("snapshot"), 1u) << "a time-out of 0 still reads once";

    auto started = clock.now();
    EXPECT_EQ(waitFailure({.id = "done", .index = 1}, ControlWaitState::present, 250ms + 700us),
              "timedOut: id done, index 1 was not present within 250 ms.");
    EXPECT_EQ(clock.now() - started, 300ms) << "reads at 0, 100, 200 and 300 ms";
    EXPECT_EQ(session->strandState().latest, std::nullopt);
}

// ---- Scrolling ----

ControlNode list(double offset, bool withTarget = false) {
    std::vector<ControlNode> rows;
    for (int i = 0; i < 3; ++i) {
        rows.push_back(Node("cell").label("Row " + std::to_string(i)).frame(0, offset + 0.3 * i, 1, 0.1));
    }
    if (withTarget) {
        rows.push_back(Node("cell").label("Target").frame(0, 0.5, 1, 0.1));
    }
    return screen(rows);
}

TEST_F(ControlSessionInputTest, ScrollUntilFoundPublishesTheStillReading) {
    device->screens = {list(0), list(-0.2), list(-0.4, true)};
    auto started = clock.now();
    JSONValue reply = call("device_scroll", {{"direction", "down"}, {"until", selector("Target")}}).json;
    EXPECT_EQ(field(reply, "scrolled"), JSONValue(2));
    EXPECT_EQ(field(reply, "found"), JSONValue(true));
    EXPECT_EQ(field(reply, "snapshot"), JSONValue(4));
    EXPECT_EQ(field(field(reply, "node"), "label"), JSONValue("Target"));
    EXPECT_EQ(session->strandState().latest->generation(), 4);
    EXPECT_EQ(device->gestures.size(), 2u);
    EXPECT_EQ(clock.now() - started, 400ms) << "a pause after each swipe";

    // Already on screen: no swipe at all.
    device->gestures.clear();
    EXPECT_EQ(
        field(call("device_scroll", {{"direction", "up"}, {"until", selector("Target")}}).json, "scrolled"),
        JSONValue(0));
    EXPECT_TRUE(device->gestures.empty());
}

TEST_F(ControlSessionInputTest, ScrollUntilTellsTheEndOfContentFromTheSwipeLimit) {
    // The content does not move: the end is reached after the first swipe.
    device->screens = {list(0)};
    EXPECT_EQ(
        failure("device_scroll", {{"direction", "down"}, {"until", selector("Target")}, {"maxSwipes", 1}}),
        "notFound: Reached the end of the content after 1 swipes without finding text \"Target\".");
    EXPECT_EQ(device->gestures.size(), 1u);

    // The content moves, but the limit comes first.
    device->gestures.clear();
    device->screens = {list(0), list(-0.2), list(-0.4)};
    EXPECT_EQ(
        failure("device_scroll", {{"direction", "down"}, {"until", selector("Target")}, {"maxSwipes", 1}}),
        "notFound: text \"Target\" wasn't on screen after 1 swipes.");
    EXPECT_EQ(device->gestures.size(), 1u);

    // A target that exists but stays off screen is not found.
    device->gestures.clear();
    device->screens = {screen({Node("cell").label("Target").frame(0, 1.2, 1, 0.1)})};
    EXPECT_EQ(failure("device_scroll", {{"direction", "down"}, {"until", selector("Target")}}),
              "notFound: Reached the end of the content after 1 swipes without finding text \"Target\".");
    EXPECT_EQ(session->strandState().latest, std::nullopt) << "failures publish nothing";
}

} // namespace
} // namespace obrisk
