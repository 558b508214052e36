// The reading tools through a session: find, wait, logs, clipboard, apps, foreground, recording,
// and the snapshot with its answer from the picture.

#include "ReadingController.h"
#include "SessionFixture.h"

#include "DeviceControl/Session/ControlLogFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk::testing {
namespace {

using namespace std::chrono_literals;

ControlNode button(std::string label, bool interactive = true) {
    return ControlNode{.role = "button",
                       .label = std::move(label),
                       .frame = {0.1, 0.1, 0.2, 0.05},
                       .interactive = interactive};
}

ControlNode readingScreen(std::vector<ControlNode> children, std::optional<std::string> label = "Home") {
    return ControlNode{
        .role = "window", .label = std::move(label), .frame = {0, 0, 1, 1}, .children = std::move(children)};
}

// Only a status bar: an unlabelled root and a few texts, nothing to act on.
ControlNode statusBar() {
    return readingScreen({button("9:41", false), button("Wi-Fi", false)}, std::nullopt);
}

ControlOCRResult text(std::string frame, std::vector<std::string> words) {
    std::vector<ControlTextBlock> blocks;
    double y = 0.1;
    for (std::string& word : words) {
        blocks.push_back({std::move(word), {0.1, y += 0.1, 0.3, 0.05}, 0.9});
    }
    return ControlOCRResult(std::move(frame), std::move(blocks), false);
}

class SessionReading : public SessionFixture {
protected:
    SessionReading() {
        reading = std::make_shared<ReadingController>(ControlDeviceKind::simulator, &clock);
        makeSession(reading);
    }
    std::shared_ptr<ReadingController> reading;
};

TEST_F(SessionReading, FindPublishesItsTreeAndListsUpToTheLimit) {
    std::vector<ControlNode> rows;
    for (int i = 0; i < 70; ++i) {
        rows.push_back(button("Row " + std::to_string(i)));
    }
    reading->screens = {readingScreen(rows)};
    JSONValue found = call("device_find", {{"selector", JSONObject{{"role", "button"}}}}).json;
    EXPECT_EQ(field(found, "snapshot"), JSONValue(1));
    EXPECT_EQ(field(found, "count"), JSONValue(70));
    ASSERT_EQ(field(found, "matches").asArray()->size(), 50u);
    EXPECT_EQ(field(field(found, "matches").asArray()->front(), "ref"), JSONValue("s1e2"));
    // Its refs are the current ones now.
    ASSERT_TRUE(session->strandState().latest);
    EXPECT_EQ(session->strandState().latest->generation(), 1);
    JSONValue limited = call("device_find", {{"selector", JSONObject{{"text", "row 6"}}}, {"limit", 3}}).json;
    EXPECT_EQ(field(limited, "count"), JSONValue(11));
    EXPECT_EQ(field(limited, "matches").asArray()->size(), 3u);

    EXPECT_EQ(failure("device_find", {{"selector", nullptr}}),
              "invalidParams: device_find needs a selector.");
    EXPECT_EQ(failure("device_find", {{"selector", JSONObject{{"role", "button"}}}, {"limit", 0}}),
              "invalidParams: limit must be a whole number from 1 to 1000.");
    EXPECT_EQ(reading->count("snapshot"), 2u);
}

TEST_F(SessionReading, WaitChoosesTheSelectorOrTheTextWait) {
    reading->screens = {readingScreen({button("Continue")})};
    // Text alone waits on the picture.
    reading->texts = {text("f1", {"Welcome"})};
    JSONValue byText = call("device_wait", {{"text", "welcome"}, {"timeoutMs", 0}}).json;
    EXPECT_EQ(field(byText, "source"), JSONValue("ocr"));
    EXPECT_EQ(reading->count("snapshot"), 0u);
    // With a selector, the text narrows the selector and the element tree is read.
    JSONValue bySelector =
        call("device_wait",
             {{"selector", JSONObject{{"role", "button"}}}, {"text", "contin"}, {"state", nullptr}})
            .json;
    EXPECT_NE(field(bySelector, "source"), JSONValue("ocr"));
    EXPECT_EQ(reading->count("readText"), 1u);
    EXPECT_GE(reading->count("snapshot"), 1u);

    for (const JSONObject& args : std::vector<JSONObject>{{}, {{"selector", nullptr}}, {{"timeoutMs", 10}}}) {
        EXPECT_EQ(failure("device_wait", args), "invalidParams: device_wait needs a selector or text.");
    }
    EXPECT_EQ(failure("device_wait", {{"selector", JSONObject{{"id", "x"}}}, {"state", "gone"}}),
              "invalidParams: gone is not a valid state.");
    EXPECT_EQ(failure("device_wait", {{"selector", JSONObject{{"id", "x"}}}, {"pollMs", 5}}),
              "invalidParams: pollMs must be a whole number from 10 to 10000.");
}

std::vector<ControlLogLine> numberedLines(std::size_t count) {
    std::vector<ControlLogLine> lines;
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        lines.push_back({std::int64_t(i), i % 3 == 0 ? ControlLogLevel::error : ControlLogLevel::info,
                         i % 2 ? std::optional<std::string>("app") : std::nullopt,
                         "line " + std::to_string(i)});
    }
    return lines;
}

TEST_F(SessionReading, LogsAskForTheLimitUnfilteredAndForTheWindowFiltered) {
    reading->logLines = numberedLines(10);
    JSONValue plain = call("device_logs", {{"limit", 4}, {"app", "com.example"}, {"contains", ""}}).json;
    ASSERT_EQ(reading->logsAsks.size(), 1u);
    EXPECT_EQ(reading->logsAsks[0].limit, 4);
    EXPECT_EQ(reading->logsAsks[0].app, "com.example");
    EXPECT_EQ(reading->logsAsks[0].since, std::nullopt);
    EXPECT_EQ(field(plain, "lines"),
              JSONValue(JSONArray{logLineJSON(reading->logLines[6]), logLineJSON(reading->logLines[7]),
                                  logLineJSON(reading->logLines[8]), logLineJSON(reading->logLines[9])}));
    EXPECT_FALSE(plain["scanned"]);

    JSONValue errors = call("device_logs", {{"limit", 2}, {"level", "error"}, {"sinceMs", 1500}}).json;
    EXPECT_EQ(reading->logsAsks.back().limit, ControlLogFilter::window);
    EXPECT_EQ(reading->logsAsks.back().since, DeviceController::Date(1500ms));
    EXPECT_EQ(field(errors, "lines"),
              JSONValue(JSONArray{logLineJSON(reading->logLines[6]), logLineJSON(reading->logLines[9])}));
    EXPECT_EQ(field(errors, "scanned"), JSONValue(10));
    EXPECT_FALSE(errors["truncated"]);

    // Lines without a process belong to "system" for the filter.
    JSONValue system = call("device_logs", {{"excludeProcess", JSONArray{"system"}}, {"limit", 100}}).json;
    EXPECT_EQ(field(system, "lines").asArray()->size(), 5u);

    // The largest start time is still a date, not an overflow.
    call("device_logs", {{"sinceMs", std::numeric_limits<std::int64_t>::max()}});
    EXPECT_EQ(reading->logsAsks.back().since, DeviceController::Date::max());

    std::size_t asked = reading->logsAsks.size();
    EXPECT_EQ(failure("device_logs", {{"level", "warn"}}),
              "invalidParams: level must be one of debug, info, warning, error, fault.");
    EXPECT_EQ(failure("device_logs", {{"sinceMs", -1}}),
              "invalidParams: sinceMs must be a whole number from 0 to 9223372036854775807.");
    EXPECT_EQ(failure("device_logs", {{"limit", 5001}}),
              "invalidParams: limit must be a whole number from 1 to 5000.");
    EXPECT_EQ(reading->logsAsks.size(), asked);
}

TEST_F(SessionReading, AFullWindowIsReportedAsTruncated) {
    for (std::size_t count : {std::size_t(19999), std::size_t(20000)}) {
        reading->logLines = numberedLines(count);
        JSONValue reply = call("device_logs", {{"contains", "line 1999"}, {"limit", 5000}}).json;
        EXPECT_EQ(field(reply, "scanned"), JSONValue(std::int64_t(count)));
        EXPECT_EQ(reply["truncated"] != nullptr, count == 20000) << count;
        // Both words in any order: 1999, 11999 and 19990 to 19998 (and 19999 in the larger window).
        EXPECT_EQ(field(reply, "lines").asArray()->size(), count == 20000 ? 12u : 11u);
    }
}

TEST_F(SessionReading, ClipboardAppsAndForeground) {
    reading->pasteboard = "copied";
    reading->apps = {{"com.example.app", "Example", "1.2", false}, {"com.apple.mobilesafari", {}, {}, true}};
    EXPECT_EQ(call("device_clipboard_get").json, JSONValue(JSONObject{{"text", "copied"}}));
    EXPECT_EQ(call("device_apps").json,
              JSONValue(JSONObject{
                  {"apps",
                   JSONArray{JSONValue(JSONObject{
                                 {"id", "com.example.app"}, {"name", "Example"}, {"version", "1.2"}}),
                             JSONValue(JSONObject{{"id", "com.apple.mobilesafari"}, {"isSystem", true}})}}}));
    EXPECT_EQ(call("device_foreground").json, JSONValue(JSONObject{{"app", nullptr}}));
    reading->foreground = "com.example.app";
    EXPECT_EQ(call("device_foreground").json, JSONValue(JSONObject{{"app", "com.example.app"}}));
}

TEST_F(SessionReading, RecordingStateFollowsTheController) {
    EXPECT_EQ(failure("device_record_start", {{"path", "movie.mp4"}}),
              "invalidParams: path must be an absolute path.");
    EXPECT_EQ(call("device_record_start", {{"path", "/tmp/m.mp4"}}).json,
              JSONValue(JSONObject{{"recording", true}, {"path", "/tmp/m.mp4"}}));
    EXPECT_TRUE(session->strandState().isRecording);
    // A failed stop still ends the recording: a device gives its recording up as the stop begins,
    // so a second stop at close would only be refused, and the device's lease kept for it.
    reading->failNext("stopRecording", ControlError::failed("encoder busy"));
    EXPECT_EQ(failure("device_record_stop"), "failed: encoder busy");
    EXPECT_FALSE(session->strandState().isRecording);
    EXPECT_EQ(call("device_record_start", {{"path", "/tmp/m.mp4"}}).json,
              JSONValue(JSONObject{{"recording", true}, {"path", "/tmp/m.mp4"}}));
    EXPECT_EQ(call("device_record_stop").json,
              JSONValue(JSONObject{{"recording", false}, {"path", "/tmp/recording.mp4"}}));
    EXPECT_FALSE(session->strandState().isRecording);
    // A failed start leaves the session not recording.
    reading->failNext("startRecording", ControlError::unavailable("no disk"));
    EXPECT_EQ(failure("device_record_start", {{"path", "/tmp/n.mp4"}}), "unavailable: no disk");
    EXPECT_FALSE(session->strandState().isRecording);
}

const std::string emptyTreeSentence = "The accessibility tree had nothing for this screen, so this is text "
                                      "read from the picture. Selectors and "
                                      "refs for controls won't match; retry in a moment or use coordinates.";
const std::string timeOutSentence =
    "The device's accessibility service didn't answer in time, so this is text read from the picture. "
    "Selectors "
    "and refs for controls won't match; retry in a moment or use coordinates.";

TEST_F(SessionReading, SnapshotFallsBackToThePicture) {
    struct Case {
        std::string name;
        std::vector<ControlNode> screens;
        std::optional<ControlError> treeFailure;
        std::optional<ControlError> pictureFailure; // the first picture read only
        std::string source;
        std::int64_t snapshot;
        std::optional<std::string> warning;
    };
    const std::vector<Case> cases = {
        {"a real screen", {readingScreen({button("OK")})}, {}, {}, "accessibility", 1, {}},
        // The status-bar-only capture uses up a generation before the picture's tree takes the next.
        {"status bar only", {statusBar()}, {}, {}, "ocr", 2, emptyTreeSentence},
        {"tree timed out", {}, ControlError::timedOut("slow"), {}, "ocr", 1, timeOutSentence},
        {"tree not offered",
         {},
         ControlError::unsupported("simulator has no UI tree yet."),
         {},
         "ocr",
         1,
         emptyTreeSentence},
        {"tree unavailable", {}, ControlError::unavailable("reader gone"), {}, "ocr", 1, emptyTreeSentence},
        // A status-bar tree whose picture read times out is read again, with the time-out sentence.
        {"picture retried", {statusBar()}, {}, ControlError::timedOut("late"), "ocr", 2, timeOutSentence},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reading = std::make_shared<ReadingController>(ControlDeviceKind::simulator, &clock);
        makeSession(reading);
        reading->screens = std::deque<ControlNode>(c.screens.begin(), c.screens.end());
        if (c.treeFailure) {
            reading->failAlways("snapshot", *c.treeFailure);
        }
        if (c.pictureFailure) {
            reading->failNext("readText", *c.pictureFailure);
        }
        reading->texts = {text("f1", {"Loading", "Cancel"})};
        JSONValue reply = call("device_snapshot", {{"format", "tree"}}).json;
        EXPECT_EQ(field(reply, "source"), JSONValue(c.source));
        EXPECT_EQ(field(reply, "snapshot"), JSONValue(c.snapshot));
        EXPECT_EQ(field(reply, "warning"), c.warning ? JSONValue(*c.warning) : JSONValue());
        ASSERT_TRUE(session->strandState().latest);
        EXPECT_EQ(session->strandState().latest->generation(), c.snapshot);
        if (c.source == "ocr") {
            // The answer is the picture's text as a tree, published so its refs resolve.
            EXPECT_EQ(field(reply, "nodeCount"), JSONValue(3));
            EXPECT_EQ(session->strandState().latest->nodes()[2]->label, "Cancel");
            EXPECT_EQ(field(field(reply, "root"), "role"), JSONValue("window"));
        }
    }
}

TEST_F(SessionReading, SnapshotFailuresThatThePictureCannotCover) {
    // Another kind of tree failure ends the call as it is; the picture is never read.
    reading->failAlways("snapshot", ControlError::failed("reader crashed"));
    EXPECT_EQ(failure("device_snapshot"), "failed: reader crashed");
    EXPECT_EQ(reading->count("readText"), 0u);
    // When both refuse, the picture's refusal is the answer.
    auto emulator = std::make_shared<FakeDeviceController>(ControlDeviceKind::emulator, &clock);
    makeSession(emulator);
    EXPECT_EQ(failure("device_snapshot"), "unsupported: emulator has no OCR yet.");
    // A tree that was late and a picture that cannot stand in: the picture's own failure ends it.
    emulator->failAlways("snapshot", ControlError::timedOut("The UI tree took too long to read."));
    EXPECT_EQ(failure("device_snapshot"), "unsupported: emulator has no OCR yet.");
    emulator->failNext("readText", ControlError::failed("The screen could not be read."));
    EXPECT_EQ(failure("device_snapshot"), "failed: The screen could not be read.");
    // A bad recognition option fails even though the tree would have answered.
    EXPECT_EQ(failure("device_snapshot", {{"maxEdge", 8}}),
              "invalidParams: maxEdge must be a whole number from 16 to 16384.");
    EXPECT_EQ(failure("device_snapshot", {{"format", "json"}}),
              "invalidParams: format must be tree or text.");
}

TEST_F(SessionReading, SnapshotTextFormAndTheScreenWarning) {
    // A prompt for the device passcode makes the screen warning.
    ControlNode alert{.role = "text", .label = "Enter Passcode", .frame = {0.2, 0.4, 0.6, 0.1}};
    reading->screens = {readingScreen({button("OK"), button("Later", false), alert})};
    JSONValue reply = call("device_snapshot", {{"interactiveOnly", true}}).json;
    EXPECT_EQ(field(reply, "source"), JSONValue("accessibility"));
    EXPECT_EQ(field(reply, "nodeCount"), JSONValue(4));
    ASSERT_TRUE(session->strandState().latest);
    EXPECT_EQ(field(reply, "text"), JSONValue(session->strandState().latest->text(true)));
    EXPECT_FALSE(reply["root"]);
    ASSERT_TRUE(session->strandState().screenWarning);
    EXPECT_EQ(field(reply, "warning"), JSONValue(*session->strandState().screenWarning));

    // Read from the picture, the prompt warning comes first and the sentence after it.
    reading->screens = {statusBar()};
    reading->texts = {text("f2", {"Enter Passcode", "Cancel"})};
    JSONValue picture = call("device_snapshot").json;
    ASSERT_TRUE(session->strandState().screenWarning);
    EXPECT_EQ(field(picture, "warning"),
              JSONValue(*session->strandState().screenWarning + " " + emptyTreeSentence));
}

} // namespace
} // namespace obrisk::testing
