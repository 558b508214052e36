// Text capture behind the input barrier, settling on a text target, and the text recognition verbs.

#include "DeviceControl/Session/ControlSession.h"

#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

ControlTextBlock sessionBlock(std::string text, UnitRect box) {
    return ControlTextBlock{std::move(text), box, 0.9};
}

ControlOCRResult picture(std::string frameID, std::vector<ControlTextBlock> blocks, bool cached = false) {
    return ControlOCRResult(std::move(frameID), std::move(blocks), cached);
}

const UnitRect okBox{0.4, 0.8, 0.2, 0.05};

class ControlSessionTextTest : public testing::SessionFixture {
protected:
    ControlOCRResult capture(Clock::Duration bound = 250ms, ControlMeter* into = nullptr) {
        return onSession(session->text().capture(ControlOCROptions{}, into ? *into : meter(), bound, {}));
    }

    std::pair<ControlOCRResult, ControlTextBlock> target(std::string query, std::int64_t index = 0) {
        return onSession(session->text().settledTarget(std::move(query), ControlTextMatch::contains, index,
                                                       ControlOCROptions{}, meter(), {}));
    }

    std::string targetFailure(std::string query) {
        try {
            target(std::move(query));
        } catch (...) {
            return describe(std::current_exception());
        }
        return "no failure";
    }

    // Input sent just now while frame `before` was showing.
    void inputSeenOn(std::optional<std::string> before) {
        session->strandState().barrier.pendingSince = clock.now();
        session->strandState().barrier.lastInput = clock.now();
        session->strandState().barrier.seenFrameID = std::move(before);
    }
};

TEST_F(ControlSessionTextTest, CaptureWithoutPendingInputTakesThePictureAsItComes) {
    device->texts = {picture("f1", {sessionBlock("Hello", okBox)}, true)};
    const auto start = clock.now();
    const auto result = capture();
    EXPECT_TRUE(result.postdatesInput);
    EXPECT_TRUE(result.cached);
    EXPECT_EQ(clock.now(), start);
    EXPECT_EQ(device->count("readText"), 1u);
    EXPECT_EQ(session->strandState().barrier.seenFrameID, "f1");
}

TEST_F(ControlSessionTextTest, APictureOlderThanTheLastInputIsNeverReadAsCurrent) {
    // The device keeps showing the frame from before the input: re-read every 20 ms until the bound
    // has passed since the input, then answer with the old picture marked as such.
    inputSeenOn("f0");
    device->texts = {picture("f0", {sessionBlock("Old", okBox)})};
    const auto start = clock.now();
    const auto stale = capture();
    EXPECT_FALSE(stale.postdatesInput);
    EXPECT_EQ(clock.now() - start, 260ms);
    EXPECT_EQ(device->count("readText"), 14u);
    EXPECT_FALSE(session->strandState().barrier.pendingSince);

    // The next input: the new picture shows on the third read.
    inputSeenOn("f0");
    device->calls.clear();
    device->texts = {picture("f0", {}), picture("f0", {}), picture("f1", {sessionBlock("New", okBox)})};
    const auto fresh = capture();
    EXPECT_TRUE(fresh.postdatesInput);
    EXPECT_EQ(fresh.frameID, "f1");
    EXPECT_EQ(device->count("readText"), 3u);
    EXPECT_FALSE(session->strandState().barrier.pendingSince);
    EXPECT_EQ(session->strandState().barrier.seenFrameID, "f1");
    EXPECT_TRUE(session->strandState().barrier.lastInput);
}

TEST_F(ControlSessionTextTest, WithoutAPreInputFrameOnlyAFreshRecognitionCountsAsNew) {
    // A cached answer may be the old picture: it becomes the frame to move away from.
    inputSeenOn(std::nullopt);
    device->texts = {picture("c1", {}, true), picture("c1", {}), picture("c2", {}, true)};
    auto result = capture();
    EXPECT_EQ(result.frameID, "c2");
    EXPECT_TRUE(result.postdatesInput);
    EXPECT_FALSE(result.cached);
    EXPECT_EQ(device->count("readText"), 3u);

    inputSeenOn(std::nullopt);
    device->texts = {picture("c3", {})};
    result = capture();
    EXPECT_TRUE(result.postdatesInput);
    EXPECT_EQ(session->strandState().barrier.seenFrameID, "c3");
}

TEST_F(ControlSessionTextTest, CaptureFailuresPassThroughWithTheirDeviceTime) {
    // No scripted pictures: the fake refuses like a device without text recognition.
    device->takes["readText"] = 30ms;
    ControlMeter& used = meter();
    try {
        capture(250ms, &used);
        ADD_FAILURE() << "expected a refusal";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.reason(), "simulator has no OCR yet.");
    }
    EXPECT_EQ(used.device(), 30ms);

    device->texts = {picture("f1", {})};
    auto drained = start(session->drain(0s));
    EXPECT_TRUE(finish(drained));
    try {
        capture();
        ADD_FAILURE() << "expected a refusal";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::unavailable);
        EXPECT_EQ(error.reason(), "This device is being closed.");
    }
}

TEST_F(ControlSessionTextTest, CancellingEndsTheWaitForANewerPicture) {
    inputSeenOn("f0");
    device->texts = {picture("f0", {})};
    auto future = startCall("device_ocr");
    ASSERT_EQ(device->count("readText"), 1u);
    stops.back().request_stop();
    std::string ended;
    try {
        finish(future);
    } catch (...) {
        ended = describe(std::current_exception());
    }
    EXPECT_EQ(ended, "cancelled: The call was cancelled.");
    EXPECT_EQ(device->count("readText"), 1u);
}

TEST_F(ControlSessionTextTest, TargetWithoutPendingInputIsTakenOrRefusedAtOnce) {
    device->texts = {
        picture("f1", {sessionBlock("Cancel", {0.1, 0.8, 0.2, 0.05}), sessionBlock("OK", okBox)})};
    const auto start = clock.now();
    EXPECT_EQ(target("ok").second.text, "OK");
    EXPECT_EQ(targetFailure("Continue"), "notFound: No OCR text matches \"Continue\" at index 0.");
    EXPECT_EQ(clock.now(), start);
    EXPECT_EQ(device->count("readText"), 2u);
}

TEST_F(ControlSessionTextTest, TargetAfterInputWaitsUntilItHoldsStill) {
    struct Case {
        const char* name;
        std::vector<ControlOCRResult> pictures;
        std::string expected; // the frame answered, or the failure
        Clock::Duration elapsed;
    };
    const UnitRect shifted{okBox.x + 0.005, okBox.y - 0.008, okBox.width, okBox.height};
    std::vector<ControlOCRResult> moving;
    for (int i = 0; i < 200; ++i) {
        moving.push_back(
            picture("m" + std::to_string(i), {sessionBlock("OK", {0.001 * i * 30, 0.5, 0.1, 0.05})}));
    }
    const std::vector<Case> cases = {
        {"steady across two pictures",
         {picture("f1", {sessionBlock("OK", okBox)}), picture("f2", {sessionBlock("OK", shifted)})},
         "f2",
         20ms},
        {"steady within one picture", {picture("f1", {sessionBlock("OK", okBox)})}, "f1", 100ms},
        {"appears late",
         {picture("f1", {}), picture("f2", {}), picture("f3", {sessionBlock("OK", okBox)}),
          picture("f4", {sessionBlock("OK", okBox)})},
         "f4",
         60ms},
        {"never appears",
         {picture("f1", {}), picture("f2", {})},
         "notFound: No OCR text matches \"OK\" at index 0.",
         1000ms},
        {"keeps moving", moving, "notFound: The text \"OK\" kept moving for 1000.0 ms, so it was not tapped.",
         2000ms},
    };
    for (const auto& c : cases) {
        inputSeenOn("f0");
        device->texts.assign(c.pictures.begin(), c.pictures.end());
        const auto start = clock.now();
        std::string answer;
        try {
            answer = target("OK").first.frameID;
        } catch (...) {
            answer = describe(std::current_exception());
        }
        EXPECT_EQ(answer, c.expected) << c.name;
        EXPECT_EQ(clock.now() - start, c.elapsed) << c.name;
    }
}

TEST_F(ControlSessionTextTest, TargetInAPictureThatNeverChangedIsTakenAsTheCaptureGaveUp) {
    inputSeenOn("f0");
    device->texts = {picture("f0", {sessionBlock("OK", okBox)})};
    const auto [result, found] = target("OK");
    EXPECT_FALSE(result.postdatesInput);
    EXPECT_EQ(found.text, "OK");
}

class ControlSessionTextVerbsTest : public ControlSessionTextTest { };

TEST_F(ControlSessionTextVerbsTest, OcrRepliesWithTheReadingAndAnyPromptWarning) {
    device->texts = {picture("f1", {sessionBlock("Enter Passcode", okBox)})};
    const ControlReply reply = call("device_ocr", {{"fast", true}, {"maxEdge", 512}});
    EXPECT_EQ(field(reply.json, "source"), JSONValue("ocr"));
    EXPECT_EQ(field(reply.json, "frameID"), JSONValue("f1"));
    EXPECT_EQ(field(reply.json, "postdatesInput"), JSONValue(true));
    ASSERT_TRUE(field(reply.json, "blocks").asArray());
    EXPECT_EQ(field(reply.json, "blocks").asArray()->size(), 1u);
    EXPECT_TRUE(field(reply.json, "warning").asString());
    ASSERT_EQ(device->textOptions.size(), 1u);
    EXPECT_EQ(device->textOptions[0], (ControlOCROptions{false, false, 512}));
    EXPECT_TRUE(reply.binary.empty());
}

TEST_F(ControlSessionTextVerbsTest, FindTextCountsEveryMatchAndListsUpToTheLimit) {
    std::vector<ControlTextBlock> rows;
    for (int i = 0; i < 120; ++i) {
        rows.push_back(sessionBlock("Item " + std::to_string(i), {0.1, 0.005 * i, 0.3, 0.004}));
    }
    rows.push_back(sessionBlock("Other", {0.1, 0.9, 0.3, 0.004}));
    device->texts = {picture("f1", rows)};

    ControlReply reply = call("device_find_text", {{"text", "item"}});
    EXPECT_EQ(field(reply.json, "count"), JSONValue(120));
    EXPECT_EQ(field(reply.json, "matches").asArray()->size(), 50u);
    EXPECT_EQ(field((*field(reply.json, "matches").asArray())[0], "text"), JSONValue("Item 0"));
    EXPECT_FALSE(field(reply.json, "warning").asString());

    reply = call("device_find_text", {{"query", "ITEM 7"}, {"match", "exact"}, {"limit", 1}});
    EXPECT_EQ(field(reply.json, "count"), JSONValue(1));
}

TEST_F(ControlSessionTextVerbsTest, ArgumentsAreCheckedBeforeTheScreenIsRead) {
    device->texts = {picture("f1", {sessionBlock("OK", okBox)})};
    struct Case {
        const char* tool;
        JSONObject args;
        const char* failure;
    };
    const Case cases[] = {
        {"device_ocr", {{"maxEdge", 8}}, "invalidParams: maxEdge must be a whole number from 16 to 16384."},
        {"device_find_text",
         {{"query", "OK"}, {"limit", 0}},
         "invalidParams: limit must be a whole number from 1 to 1000."},
        {"device_find_text",
         {{"query", "OK"}, {"index", -1}},
         "invalidParams: index must be a whole number from 0 to 100000."},
        {"device_find_text",
         {{"query", "OK"}, {"match", "EXACT"}},
         "invalidParams: EXACT is not a valid match."},
        {"device_tap_text", {{"fast", true}}, "invalidParams: text must be a non-empty string."},
        {"device_tap_text",
         {{"text", "OK"}, {"settlePollMs", 5}},
         "invalidParams: settlePollMs must be a whole number from 10 to 5000."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(c.tool, c.args), c.failure) << c.tool;
    }
    EXPECT_TRUE(device->calls.empty());
}

TEST_F(ControlSessionTextVerbsTest, TapTextTapsTheCentreOfTheChosenMatchAndRecordsTheInput) {
    device->texts = {picture(
        "f1", {sessionBlock("Next", {0.1, 0.1, 0.2, 0.1}), sessionBlock("Next", {0.5, 0.5, 0.2, 0.1})})};
    device->frames = {"f1"};
    const ControlReply reply = call("device_tap_text", {{"query", "next"}, {"index", 1}});
    EXPECT_EQ(field(reply.json, "at"), UnitPoint({0.6, 0.55}).json());
    EXPECT_EQ(field(reply.json, "text"), JSONValue("Next"));
    EXPECT_EQ(field(reply.json, "source"), JSONValue("ocr"));
    EXPECT_EQ(field(reply.json, "frameID"), JSONValue("f1"));
    EXPECT_EQ(field(reply.json, "postdatesInput"), JSONValue(true));
    ASSERT_EQ(device->gestures.size(), 1u);
    EXPECT_EQ(device->gestures[0], ControlGesture::tap({0.6, 0.55}));

    // The tap is input: the picture it was sent on is not read as current until a new one shows.
    ASSERT_TRUE(session->strandState().barrier.pendingSince);
    EXPECT_EQ(session->strandState().barrier.seenFrameID, "f1");
    device->texts = {picture("f1", {}), picture("f2", {})};
    const ControlReply after = call("device_ocr");
    EXPECT_EQ(field(after.json, "frameID"), JSONValue("f2"));
    EXPECT_EQ(field(after.json, "postdatesInput"), JSONValue(true));
}

TEST_F(ControlSessionTextVerbsTest, TapTextRefusals) {
    device->texts = {picture(
        "f1", {sessionBlock("Far", {0.96, 0.5, 0.12, 0.1}), sessionBlock("Edge", {0.9, 0.9, 0.2, 0.2})})};
    EXPECT_EQ(failure("device_tap_text", {{"text", "far"}}), "unavailable: The matched text is off screen.");
    EXPECT_TRUE(device->gestures.empty());
    // A centre exactly on the screen's edge is still tapped.
    call("device_tap_text", {{"text", "edge"}});
    ASSERT_EQ(device->gestures.size(), 1u);

    device->failAlways("perform", ControlError::unsupported("simulator has no gestures yet."));
    device->takes["perform"] = 15ms;
    session->strandState().barrier = {};
    auto future = startCall("device_tap_text", {{"text", "edge"}});
    std::string refused;
    try {
        finish(future);
    } catch (...) {
        refused = describe(std::current_exception());
    }
    EXPECT_EQ(refused, "unsupported: simulator has no gestures yet.");
    EXPECT_EQ(meters.back().device(), 15ms);
}

TEST_F(ControlSessionTextVerbsTest, WaitForTextToAppearOrVanish) {
    // Absent text on a screen without it answers at once.
    device->texts = {picture("f1", {sessionBlock("Loading", okBox)})};
    ControlReply reply = onSession(
        session->text().wait(ControlArgs(JSONObject{{"text", "Done"}, {"state", "absent"}}), meter(), {}));
    EXPECT_EQ(field(reply.json, "matched"), JSONValue(true));
    EXPECT_EQ(field(reply.json, "matches"), JSONValue(JSONArray{}));
    EXPECT_EQ(field(reply.json, "elapsedMs"), JSONValue(0));

    // Text showing up on the third picture.
    device->texts = {picture("f2", {}), picture("f3", {}), picture("f4", {sessionBlock("Done", okBox)})};
    reply = onSession(
        session->text().wait(ControlArgs(JSONObject{{"query", "done"}, {"pollMs", 50}}), meter(), {}));
    EXPECT_EQ(field(reply.json, "frameID"), JSONValue("f4"));
    EXPECT_EQ(field(reply.json, "elapsedMs"), JSONValue(100));
    EXPECT_EQ(field(reply.json, "matches").asArray()->size(), 1u);
}

TEST_F(ControlSessionTextVerbsTest, WaitForTextRunsOutWithoutSleepingPastItsTimeout) {
    // The picture keeps its identity, so the late text in it is never matched again.
    device->texts = {picture("f1", {}), picture("f1", {sessionBlock("Done", okBox)})};
    const auto start = clock.now();
    std::string refused;
    try {
        onSession(session->text().wait(
            ControlArgs(JSONObject{{"text", "Done"}, {"timeoutMs", 300}, {"pollMs", 100}}), meter(), {}));
    } catch (...) {
        refused = describe(std::current_exception());
    }
    EXPECT_EQ(refused, "timedOut: OCR text \"Done\" was not present within 300 ms.");
    EXPECT_EQ(clock.now() - start, 300ms);
    EXPECT_EQ(device->count("readText"), 4u);

    // A time-out of zero reads the screen exactly once.
    device->calls.clear();
    try {
        onSession(
            session->text().wait(ControlArgs(JSONObject{{"text", "Gone"}, {"timeoutMs", 0}}), meter(), {}));
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::timedOut);
    }
    EXPECT_EQ(device->count("readText"), 1u);

    device->calls.clear();
    try {
        onSession(
            session->text().wait(ControlArgs(JSONObject{{"text", "Gone"}, {"state", "gone"}}), meter(), {}));
    } catch (const ControlInvalid& invalid) {
        EXPECT_EQ(invalid.message(), "gone is not a valid state.");
    }
    EXPECT_TRUE(device->calls.empty());
}

} // namespace
} // namespace obrisk
