// device_screenshot and device_info through a session, and the screenshot right after input.

#include "ReadingController.h"
#include "SessionFixture.h"

#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace obrisk::testing {
namespace {

using namespace std::chrono_literals;
using Ask = ReadingController::ScreenshotAsk;

class SessionScreenshot : public SessionFixture {
protected:
    SessionScreenshot() {
        reading = std::make_shared<ReadingController>(ControlDeviceKind::simulator, &clock);
        makeSession(reading);
    }
    // Saving a copy writes the file off the session's strand; finish waits for it before time moves.
    ControlReply callSaving(JSONObject args) {
        auto future = startCall("device_screenshot", std::move(args));
        return finish(future);
    }

    std::shared_ptr<ReadingController> reading;
};

TEST_F(SessionScreenshot, ScaledJPEGByDefaultWithThePictureAsTheBinaryPart) {
    reading->takes["screenshot"] = 40ms;
    ControlMeter& spent = meter();
    auto future = start(session->call("device_screenshot", ControlArgs(), spent, {}));
    ControlReply reply = finish(future);
    EXPECT_EQ(reading->screenshotAsks, (std::vector<Ask>{{ControlImageFormat::jpeg, 960, 0.5}}));
    EXPECT_EQ(reply.json,
              JSONValue(JSONObject{{"format", "jpeg"}, {"width", 9}, {"height", 16}, {"bytes", 7}}));
    EXPECT_EQ(reply.binary, "picture");
    EXPECT_EQ(spent.device(), 40ms);
    EXPECT_EQ(spent.queued(), 0ms);
}

TEST_F(SessionScreenshot, ArgumentsReachTheDeviceOnlyWhenAllAreGood) {
    reading->pictures = {ControlImage{"png!", ControlImageFormat::png, 3, 4}};
    ControlReply reply = call("device_screenshot", {{"format", "png"}, {"quality", 1}});
    EXPECT_EQ(reading->screenshotAsks, (std::vector<Ask>{{ControlImageFormat::png, std::nullopt, 1.0}}));
    EXPECT_EQ(field(reply.json, "format"), JSONValue("png"));
    EXPECT_EQ(reply.binary, "png!");

    EXPECT_EQ(failure("device_screenshot", {{"format", "png"}, {"maxEdge", 10}}),
              "invalidParams: maxEdge must be a whole number from 16 to 16384.");
    EXPECT_EQ(failure("device_screenshot", {{"quality", nullptr}}),
              "invalidParams: quality must be a number from 0.0 to 1.0.");
    EXPECT_EQ(failure("device_screenshot", {{"path", "relative.png"}}),
              "invalidParams: path must be an absolute path.");
    EXPECT_EQ(reading->screenshotAsks.size(), 1u);
}

TEST_F(SessionScreenshot, TheDevicesOwnFormatAndTheScreenWarningAreReported) {
    reading->pictures = {ControlImage{"p", ControlImageFormat::png, 1, 1}};
    session->strandState().screenWarning = "A system or authentication prompt is visible.";
    ControlReply reply = call("device_screenshot", {{"format", "jpeg"}});
    EXPECT_EQ(field(reply.json, "format"), JSONValue("png"));
    EXPECT_EQ(field(reply.json, "warning"), JSONValue("A system or authentication prompt is visible."));
}

TEST_F(SessionScreenshot, FullResolutionCopyIsSavedBeforeTheScaledReply) {
    PrivateFolder work("shots");
    auto file = work.path() / "full.jpg";
    reading->pictures = {ControlImage{"FULL", ControlImageFormat::jpeg, 1179, 2556},
                         ControlImage{"small", ControlImageFormat::jpeg, 441, 960}};
    ControlReply reply = callSaving({{"path", file.string()}, {"quality", 0.8}});
    EXPECT_EQ(reading->screenshotAsks, (std::vector<Ask>{{ControlImageFormat::jpeg, std::nullopt, 0.8},
                                                         {ControlImageFormat::jpeg, 960, 0.8}}));
    EXPECT_EQ(readWholeFile(file), "FULL");
    EXPECT_EQ(reply.binary, "small");
    EXPECT_EQ(
        reply.json,
        JSONValue(JSONObject{
            {"format", "jpeg"}, {"width", 441}, {"height", 960}, {"bytes", 5}, {"path", file.string()}}));

    // A copy that cannot be written ends the call before the reply picture is taken.
    reading->screenshotAsks.clear();
    try {
        callSaving({{"path", (work.path() / "missing" / "a.jpg").string()}});
        ADD_FAILURE() << "no failure";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::failed);
        EXPECT_EQ(error.reason().rfind("Could not save the full resolution screenshot: ", 0), 0u)
            << error.reason();
    }
    EXPECT_EQ(reading->screenshotAsks.size(), 1u);
}

TEST_F(SessionScreenshot, ControllerFailuresPassThroughAfterTheirTimeIsCounted) {
    reading->takes["screenshot"] = 25ms;
    reading->failAlways("screenshot", ControlError::unavailable("The display is asleep."));
    ControlMeter& spent = meter();
    auto future = start(session->call("device_screenshot", ControlArgs(), spent, {}));
    try {
        finish(future);
        ADD_FAILURE() << "no failure";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.reason(), "The display is asleep.");
    }
    EXPECT_EQ(spent.device(), 25ms);

    // A controller without screenshots refuses by its default, and the session learns it.
    makeSession(std::make_shared<FakeDeviceController>(ControlDeviceKind::emulator, &clock));
    EXPECT_EQ(failure("device_screenshot"), "unsupported: emulator has no screenshot yet.");
}

// Input sent in steps draws frames while it is still being sent (a text's keys), so right after it a
// screenshot waits for a frame other than the one shown once it was sent in full, at most 0.25 s;
// with nothing owed it asks the device nothing more than for the picture.
TEST_F(SessionScreenshot, RightAfterInputAPictureNewerThanTheSentInputIsAwaited) {
    using Frames = std::vector<std::optional<std::string>>;
    struct Case {
        const char* name;
        Frames frames; // before the tap, once it was sent, then each look of the screenshot
        Clock::Duration waited;
        std::size_t looks;
    } cases[] = {
        {"a newer frame at the third look", {"pre", "sent", "sent", "sent", "new"}, 10ms, 3},
        {"the device draws nothing new", {"pre", "sent"}, 250ms, 51},
        {"no identity once sent", {"pre", std::nullopt}, 0ms, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reading = std::make_shared<ReadingController>(ControlDeviceKind::simulator, &clock);
        makeSession(reading);
        reading->frames.assign(c.frames.begin(), c.frames.end());
        call("device_tap", {{"x", 0.5}, {"y", 0.5}});
        const std::size_t beforeShot = reading->count("frameIdentity");
        const auto began = clock.now();
        call("device_screenshot");
        EXPECT_EQ(clock.now() - began, c.waited);
        EXPECT_EQ(reading->count("frameIdentity") - beforeShot, c.looks);
        EXPECT_EQ(reading->screenshotAsks.size(), 1u);

        // The debt is paid: the next screenshot looks at no frame.
        call("device_screenshot");
        EXPECT_EQ(reading->count("frameIdentity") - beforeShot, c.looks);
    }
}

class SessionInfo : public SessionScreenshot {
protected:
    JSONValue info(ControlDevice record, std::optional<JSONObject> args) {
        std::optional<ControlArgs> arguments;
        if (args) {
            arguments.emplace(*args);
        }
        auto future = start(session->info(std::move(record), meter(), std::move(arguments), {}));
        return finish(future).json;
    }
};

TEST_F(SessionInfo, RecordWithWhatTheControllerAddsAndTheAppliedSettings) {
    ControlDevice simulator{.id = "sim-1",
                            .kind = ControlDeviceKind::simulator,
                            .name = "Phone",
                            .state = ControlDeviceState::ready,
                            .formFactor = ControlDeviceFormFactor::phone};
    reading->information = {{"model", "Phone 15"}, {"engine", "sim-runtime"}, {"battery", 80}};
    JSONValue plain = info(simulator, std::nullopt);
    EXPECT_EQ(field(plain, "link"), JSONValue("local"));
    EXPECT_EQ(field(plain, "model"), JSONValue("Phone 15"));
    EXPECT_EQ(field(plain, "engine"), JSONValue("sim-runtime"));
    EXPECT_EQ(field(plain, "battery"), JSONValue(80));
    EXPECT_EQ(field(plain, "os"), JSONValue());
    EXPECT_EQ(plain.asObject()->size(), 13u);
    EXPECT_FALSE(plain["settings"]);

    // Settings only when asked, and only when the core passed arguments at all.
    JSONValue empty = info(simulator, JSONObject{{"includeSettings", true}});
    EXPECT_EQ(field(empty, "settings"), JSONValue(JSONObject{}));
    EXPECT_EQ(field(empty, "settingsSource"), JSONValue("session"));
    EXPECT_EQ(field(empty, "settingsNote"),
              JSONValue("Settings this session applied. The device is not read back."));
    session->strandState().appliedSettings["appearance"] = JSONValue("dark");
    JSONValue applied = info(simulator, JSONObject{{"includeSettings", true}});
    EXPECT_EQ(field(applied, "settings"), JSONValue(JSONObject{{"appearance", "dark"}}));

    std::size_t asked = reading->count("deviceInfo");
    auto future =
        start(session->info(simulator, meter(), ControlArgs(JSONObject{{"includeSettings", "yes"}}), {}));
    try {
        finish(future);
        ADD_FAILURE() << "no failure";
    } catch (const ControlInvalid& invalid) {
        EXPECT_EQ(invalid.message(), "includeSettings must be true or false.");
    }
    EXPECT_EQ(reading->count("deviceInfo"), asked);
}

} // namespace
} // namespace obrisk::testing
