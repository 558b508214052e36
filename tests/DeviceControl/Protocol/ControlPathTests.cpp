/*
 * Checks how drag and path arguments are parsed, refused and turned into timed touch samples, and
 * how the other utility tools validate theirs. A path goes from JSON points to samples with times
 * relative to the first, then long gaps are filled in, and a hold at the start shifts the rest
 * later. A from-and-to drag takes a separate route with its own hold and a fixed number of steps.
 * The refusal tests compare complete messages, so they also pin which check reports first when
 * several could.
 */
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlPath.h"
#include "DeviceControl/Session/ControlUtilityRequest.h"
#include "RunToEnd.h"

#include <gtest/gtest.h>

#include <string>

namespace obrisk {
namespace {

ControlArgs pathArgs(const char* json) {
    return ControlArgs(JSONValue::parse(json));
}

// Gives the text of the refusal, which lets the tables compare wording and not merely that
// something was thrown.
std::string pathRefusal(const char* json) {
    return invalidMessage([&] { ControlUtilityRequest::path(pathArgs(json)); });
}

TEST(ControlPathTests, RefusesBadPathsWithTheFirstFault) {
    struct Case {
        const char* args;
        const char* message;
    };
    // Some rows differ subtly. A null entry is reported as lacking x and y, while the string "up"
    // is reported as not being an object. Here "from": null still counts as given beside points,
    // and holdMs may be 0, though the from-and-to drag below needs at least 1. Equal times may
    // pass between neighbours, but the last must be later than the first, so 100 and 100 fail on
    // the final check.
    const Case cases[] = {
        {R"({"points": {"x": 0.5}})", "points must be a list of {x, y, ms}."},
        {R"({"points": [{"x": 0.5, "y": 0.5}]})", "points needs 2 to 1000 entries."},
        {R"({"points": [{"x": 0.1, "y": 0.1}, "up"]})", "points[1] must be an object with x and y."},
        {R"({"points": [null, {"x": 0.1, "y": 0.1}]})", "points[0] needs x and y from 0 to 1."},
        {R"({"points": [{"x": 0.1, "y": 0.1}, {"x": 1.2, "y": 0.5}]})",
         "points[1] needs x and y from 0 to 1."},
        {R"({"points": [{"x": 0, "y": 0, "ms": 1.5}, {"x": 1, "y": 1, "ms": 9}]})",
         "ms must be a whole number from 0 to 60000."},
        {R"({"points": [{"x": 0, "y": 0, "ms": 100}, {"x": 1, "y": 1}]})",
         "Give ms on every point or on none."},
        {R"({"points": [{"x": 0, "y": 0, "ms": 100}, {"x": 0.5, "y": 0.5, "ms": 50}, {"x": 1, "y": 1, "ms": 200}]})",
         "Each point's ms must not be earlier than the one before."},
        {R"({"points": [{"x": 0, "y": 0, "ms": 100}, {"x": 1, "y": 1, "ms": 100}]})",
         "A path needs time to move; the last ms must be after the first."},
        {R"({"points": [{"x": 0, "y": 0}, {"x": 1, "y": 1}], "from": null})",
         "Give points or from and to, not both."},
        {R"({"points": [{"x": 0, "y": 0}, {"x": 1, "y": 1}], "holdMs": -1})",
         "holdMs must be a whole number from 0 to 60000."},
        {R"({"points": [{"x": 0, "y": 0}, {"x": 1, "y": 1}], "milliseconds": 0})",
         "milliseconds must be a whole number from 1 to 60000."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pathRefusal(c.args), c.message) << c.args;
    }

    // One point past the limit of 1000. The comma is left out before the first entry, since a
    // leading one would break the JSON before the count is looked at.
    std::string tooMany = R"({"points": [)";
    for (int i = 0; i < 1001; ++i) {
        tooMany += std::string(i ? "," : "") + R"({"x": 0.5, "y": 0.5})";
    }
    EXPECT_EQ(pathRefusal((tooMany + "]}").c_str()), "points needs 2 to 1000 entries.");
}

TEST(ControlPathTests, TwoUntimedPointsOverTheDefaultDurationBecomeSixtyThreeSamples) {
    auto gesture =
        ControlUtilityRequest::path(pathArgs(R"({"points": [{"x": 0, "y": 0.5}, {"x": 1, "y": 0.5}]})"));
    // With no times given, the path lasts 500 ms. Steps of 8 ms fit 62 whole times into 500, and
    // the starting sample makes 63.
    ASSERT_EQ(gesture.samples.size(), 63u);
    for (std::size_t i = 1; i < gesture.samples.size(); ++i) {
        // Times are whole milliseconds, so the gaps cannot all be equal; what must hold is that
        // time and x both move forward at every sample and no gap reaches 16 ms.
        auto gap = gesture.samples[i].atMilliseconds - gesture.samples[i - 1].atMilliseconds;
        EXPECT_GT(gap, 0);
        EXPECT_LT(gap, 16);
        EXPECT_GT(gesture.samples[i].point.x, gesture.samples[i - 1].point.x);
        EXPECT_FALSE(gesture.samples[i].second);
    }
    EXPECT_EQ(gesture.samples.back().atMilliseconds, 500);
    // The reply counts the 63 samples after filling, not the two points the caller gave. Comparing
    // parsed values keeps key order out of the check.
    EXPECT_EQ(ControlUtilityRequest::pathReply(gesture),
              JSONValue::parse(R"({"from": {"x": 0.0, "y": 0.5}, "to": {"x": 1.0, "y": 0.5},
                                   "points": 63, "milliseconds": 500})"));
}

TEST(ControlPathTests, TimesAreMadeRelativeAndTheHoldComesFirst) {
    JSONValue points =
        JSONValue::parse(R"([{"x": 0.2, "y": 0.2, "ms": 1000}, {"x": 0.4, "y": 0.2, "ms": 1500}])");
    // The points carry their own times, so the 9999 ms duration has no effect: 1000 and 1500
    // become 0 and 500.
    auto samples = ControlPath::parse(&points, 9999);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].atMilliseconds, 0);
    EXPECT_EQ(samples[1].atMilliseconds, 500);

    // Uneven gaps: only the long one is filled in, at whole-millisecond times.
    ControlPath::Samples uneven{
        {{0, 0}, std::nullopt, 0}, {{0.1, 0}, std::nullopt, 5}, {{0.4, 0}, std::nullopt, 35}};
    // At 8 ms, the gap of 5 stays as it is, and the gap of 30 holds three whole steps, so it is
    // split into three parts of 10 ms: 5, 15, 25, 35.
    auto filled = ControlPath::sampled(uneven, 8);
    std::vector<std::int64_t> times;
    for (const auto& sample : filled) {
        times.push_back(sample.atMilliseconds);
    }
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 5, 15, 25, 35}));
    // The sample at 15 ms is a third of the way from x 0.1 to 0.4, which gives 0.2.
    EXPECT_DOUBLE_EQ(filled[2].point.x, 0.2);

    // The hold adds one sample at time 0 on the first point and moves the five others 200 ms
    // later, so the last goes from 35 to 235.
    auto held = ControlPath::gesture(ControlPath::sampled(uneven, 8), 200);
    ASSERT_EQ(held.samples.size(), 6u);
    EXPECT_EQ(held.samples[0], (ControlGesture::Sample{{0, 0}, std::nullopt, 0}));
    EXPECT_EQ(held.samples[1].atMilliseconds, 200);
    EXPECT_EQ(held.samples[5].atMilliseconds, 235);
    EXPECT_EQ(ControlPath::gesture(uneven, 0).samples.front().atMilliseconds, 0);
}

TEST(ControlPathTests, FromToDragRestsAtTheStartThenMovesInTwelveSteps) {
    // A null "points" counts as absent here, so the call is still a from-and-to drag; drawsPath
    // below agrees.
    auto drag =
        ControlUtilityRequest::drag(pathArgs(R"({"from": {"x": 0.1, "y": 0.1}, "to": {"x": 0.9, "y": 0.9},
                                                       "points": null})"));
    // A target may also be a selector, so the point has to be confirmed before it is dereferenced.
    ASSERT_TRUE(drag.from.asPoint());
    EXPECT_EQ(drag.holdMs, 500);
    EXPECT_EQ(drag.milliseconds, 500);
    auto gesture = ControlUtilityRequest::dragGesture(*drag.from.asPoint(), *drag.to.asPoint(), drag.holdMs,
                                                      drag.milliseconds);
    // One resting sample at 0, then thirteen from twelve steps, the first of them still at the
    // start at 500 ms. The move takes another 500 ms and ends at 1000.
    ASSERT_EQ(gesture.samples.size(), 14u);
    EXPECT_EQ(gesture.samples[0], (ControlGesture::Sample{{0.1, 0.1}, std::nullopt, 0}));
    EXPECT_EQ(gesture.samples[1], (ControlGesture::Sample{{0.1, 0.1}, std::nullopt, 500}));
    EXPECT_EQ(gesture.samples[13].atMilliseconds, 1000);
    EXPECT_DOUBLE_EQ(gesture.samples[13].point.x, 0.9);
    EXPECT_FALSE(ControlUtilityRequest::drawsPath(pathArgs(R"({"points": null})")));

    auto refusal = [](const char* json) {
        return invalidMessage([&] { ControlUtilityRequest::drag(pathArgs(json)); });
    };
    EXPECT_EQ(refusal(R"({"from": {"x": 0.1, "y": 0.1}})"),
              "device_drag needs from and to targets, or points.");
    EXPECT_EQ(refusal(R"({"from": {"x": 0.1}, "to": {"x": 0.9, "y": 0.9}})"),
              "Give a selector, or x and y from 0 to 1.");
    // The selector is accepted as a target, so the refusal is about holdMs alone.
    EXPECT_EQ(refusal(R"({"from": {"x": 0.1, "y": 0.1}, "to": {"selector": {"id": "b"}}, "holdMs": 0})"),
              "holdMs must be a whole number from 1 to 60000.");
}

TEST(ControlPathTests, UtilityArgumentChecksRunInOrderAndCaseMatters) {
    struct Case {
        const char* tool;
        const char* args;
        const char* message;
    };
    // Rows marked "ok" must pass without a refusal. Where two arguments are wrong, the row fixes
    // the order: a missing message is reported before a timeoutSeconds of 0, and a bad action
    // before a relative path. A null optional argument counts as absent, and device_reconnect
    // accepts arguments it has no use for.
    const Case cases[] = {
        {"device_system_gesture", R"({"gesture": "go_home"})", "ok"},
        {"device_system_gesture", R"({"gesture": "Go_Home"})", "Unknown system gesture."},
        {"device_system_gesture", R"({})", "gesture must be a non-empty string."},
        {"device_crash", R"({"id": ""})", "id must be a non-empty string."},
        {"device_crashes", R"({"app": 7})", "app must be a string."},
        {"device_open_settings", R"({"page": "wifi", "app": null})", "ok"},
        {"device_open_settings", R"({"page": "WiFi"})", "Unknown settings page."},
        {"device_request_person", R"({"timeoutSeconds": 0})", "message must be a non-empty string."},
        {"device_request_person", R"({"message": "Scan your face", "timeoutSeconds": 301})",
         "timeoutSeconds must be a whole number from 1 to 300."},
        {"device_build_run", R"({"project": null, "app": "com.example"})", "ok"},
        {"device_build_run", R"({"project": "App.xcodeproj", "app": "com.example"})",
         "project must be an absolute path."},
        {"device_build_run", R"({"scheme": "App"})", "app must be a non-empty string."},
        {"device_app_data", R"({"app": "com.example", "action": "import", "path": "relative"})",
         "action must be export."},
        {"device_app_data", R"({"app": "com.example", "action": "export", "path": "relative"})",
         "path must be an absolute path."},
        {"device_reconnect", R"({"anything": [1, 2]})", "ok"},
        {"device_location_clear", R"({})", "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(invalidMessage([&] { ControlUtilityRequest::validate(c.tool, pathArgs(c.args)); }),
                  c.message)
            << c.tool << " " << c.args;
    }
}

} // namespace
} // namespace obrisk
