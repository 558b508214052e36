// The Android controller over a scripted lane, the stand-in UI helper and a scripted bridge whose
// device shell is this machine's /bin/sh: what each operation reaches, the admission of its calls,
// the device reads of its info and keyboard, the launch options it refuses, and the teardown's
// order and first failure, with every time limit on the virtual clock.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Controller/AndroidController.h"
#include "Devices/Android/Link/AndroidLane.h"
#include "Devices/Android/Link/AndroidSessionTexts.h"
#include "Devices/Stream/InputGate.h"
#include "HelperFixture.h"
#include "Platform/Image/ImageDecoder.h"
#include "Platform/Image/RasterImage.h"
#include "Runtime/Cancellation.h"
#include "Runtime/OneShot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using testing::HelperFixture;

struct ScriptedFingers final : TouchSink {
    std::atomic<int> cancels = 0;
    std::mutex mutex;
    std::vector<std::string> events; // "<action> <pointer> <x> <y>"

    void dispatch(TouchAction action, std::uint8_t pointer, double x, double y,
                  const std::function<void()>& after) override {
        {
            std::lock_guard lock(mutex);
            events.push_back(std::to_string(static_cast<int>(action)) + " " + std::to_string(pointer) + " " +
                             std::to_string(x).substr(0, 4) + " " + std::to_string(y).substr(0, 4));
        }
        after();
    }
    std::vector<std::string> sent() {
        std::lock_guard lock(mutex);
        return events;
    }
    void cancelAll() override { ++cancels; }
    boost::asio::awaitable<void> flush(std::stop_token) override { co_return; }
};

// A lane that records what it was asked; `hold` keeps a frame request running until it is settled.
struct ScriptedLane final : AndroidLane {
    std::shared_ptr<ScriptedFingers> touches = std::make_shared<ScriptedFingers>();
    RasterImage picture = RasterImage::filled(400, 200);
    std::optional<OneShot<>> hold;
    OneShot<> holding;
    std::optional<std::string> locationProblem;
    std::mutex mutex;
    std::vector<std::string> calls;

    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return calls;
    }

    std::shared_ptr<TouchSink> fingers() override { return touches; }
    boost::asio::awaitable<RasterImage> frame(std::optional<int> maxEdge, std::stop_token) override {
        record("frame " + (maxEdge ? std::to_string(*maxEdge) : std::string("-")));
        if (hold) {
            holding.settle();
            co_await hold->value();
        }
        co_return picture;
    }
    boost::asio::awaitable<ControlOCRResult> readText(ControlOCROptions options) override {
        record(options.accurate ? "text accurate" : "text fast");
        ControlOCRResult result;
        result.frameID = "f1";
        co_return result;
    }
    boost::asio::awaitable<std::optional<std::string>> frameIdentity() override {
        record("identity");
        co_return "f1";
    }
    boost::asio::awaitable<void> startRecording(std::filesystem::path file) override {
        record("record " + file.string());
        co_return;
    }
    boost::asio::awaitable<std::filesystem::path> stopRecording() override {
        record("stop recording");
        co_return "/tmp/movie.mp4";
    }
    boost::asio::awaitable<void> setLocation(double, double, std::stop_token) override { co_return; }
    boost::asio::awaitable<std::optional<std::string>> restoreLocation() override {
        record("restore location");
        co_return locationProblem;
    }
};

struct ControllerFixture : HelperFixture {
    std::shared_ptr<ScriptedLane> lane = std::make_shared<ScriptedLane>();
    std::vector<std::string> teardown; // the companions' steps as they ran
    std::optional<std::string> conditionsProblem;
    std::shared_ptr<AndroidController> controller;

    explicit ControllerFixture(ControlDeviceKind kind = ControlDeviceKind::androidPhone) {
        AndroidTeardownSteps steps{
            .restoreConditions = [this]() -> boost::asio::awaitable<std::optional<std::string>> {
                teardown.push_back("conditions");
                co_return conditionsProblem;
            },
            .restoreAppearance = [this]() -> boost::asio::awaitable<std::optional<std::string>> {
                teardown.push_back("appearance");
                co_return "The appearance could not be put back.";
            },
            .stopLogs = [this]() -> boost::asio::awaitable<void> {
                teardown.push_back("logs");
                co_return;
            },
            .closeWeb = [this]() -> boost::asio::awaitable<void> {
                teardown.push_back("web");
                throw std::runtime_error("the web inspector was gone");
            },
        };
        controller = AndroidController::make({.kind = kind,
                                              .lane = lane,
                                              .helper = helper,
                                              .shell = AndroidShell(testing::helperSerial, tools, routes),
                                              .gate = nullptr,
                                              .teardown = std::move(steps),
                                              .clock = &clock});
    }

    // A command of the device's shell: a script in the bridge's folder, found first on the path.
    void command(const std::string& name, const std::string& body) {
        bridge.file(name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(bridge.path(name), std::filesystem::perms::owner_all);
    }

    // Starts a coroutine on the client's loop without waiting for it.
    template <class Task>
    auto spawn(Task task) {
        return boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    }
};

TEST(AndroidController, ScreenshotsEncodeTheLanesFrameFittedToTheEdgeAsked) {
    ControllerFixture f;
    ControlImage png = f.run([&]() { return f.controller->screenshot(ControlImageFormat::png, 100); });
    auto decoded = ImageDecoder::decode(png.data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 100u);
    EXPECT_EQ(decoded->height, 50u);

    // A red-first picture (an emulator's) comes out with its colours in place.
    f.lane->picture = RasterImage::filled(8, 4, PixelFormat::rgba8);
    f.lane->picture.pixels[0] = 255; // red
    auto exact = ImageDecoder::decode(
        f.run([&]() { return f.controller->screenshot(ControlImageFormat::png, std::nullopt); }).data);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->pixels[2], 255); // blue first: red is the third byte
    EXPECT_EQ(exact->pixels[0], 0);
    ControlImage jpeg =
        f.run([&]() { return f.controller->screenshot(ControlImageFormat::jpeg, std::nullopt); });
    EXPECT_EQ(jpeg.format, ControlImageFormat::jpeg);
    auto shown = ImageDecoder::decode(jpeg.data);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, 8u);
    EXPECT_EQ(shown->height, 4u);
    EXPECT_EQ(f.lane->seen(), (std::vector<std::string>{"frame 100", "frame -", "frame -"}));
}

TEST(AndroidController, TheLanesAndTheHelpersOperationsReachThem) {
    ControllerFixture f;
    f.run([&]() { return f.controller->startRecording("/tmp/movie.mp4"); });
    EXPECT_EQ(f.run([&]() { return f.controller->stopRecording(); }), "/tmp/movie.mp4");
    EXPECT_EQ(f.run([&]() {
                   return f.controller->readText(
                       {.accurate = true, .detectLanguage = false, .maxEdge = std::nullopt});
               }).frameID,
              "f1");
    EXPECT_EQ(f.run([&]() { return f.controller->frameIdentity(); }), "f1");
    EXPECT_EQ(f.lane->seen(), (std::vector<std::string>{"record /tmp/movie.mp4", "stop recording",
                                                        "text accurate", "identity"}));

    EXPECT_EQ(f.run([&]() { return f.controller->foregroundApp(); }), "front.app");
    EXPECT_EQ(f.run([&]() { return f.controller->clipboard(); }), "clip");
    f.run([&]() { return f.controller->goBack(); });
    EXPECT_EQ(f.requests(), (std::vector<std::string>{"1 33 ", "2 34 ", "3 3 000400000000000000",
                                                      "4 3 010400000000000000"}));
    EXPECT_TRUE(f.controller->declaredUnsupported().empty());
    f.controller->validateText("");
    f.controller->validateText("\xFF anything");
}

TEST(AndroidController, CallsAreRefusedWhileWaitingForAFrameAndAfterShutdownButTheFrameIdentityAnswers) {
    ControllerFixture f;
    f.controller->work().suspend(std::string(AndroidSessionTexts::waitingForFrame));
    EXPECT_EQ(f.refusal([&]() { return f.controller->screenshot(ControlImageFormat::png, std::nullopt); }),
              "unavailable: Waiting for a fresh Android frame.");
    EXPECT_EQ(f.refusal([&]() { return f.controller->snapshot(); }),
              "unavailable: Waiting for a fresh Android frame.");
    EXPECT_EQ(f.run([&]() { return f.controller->frameIdentity(); }), "f1");
    f.controller->work().resume();

    EXPECT_EQ(f.run([&]() { return f.controller->shutdown(); }), "The appearance could not be put back.");
    const std::function<boost::asio::awaitable<void>()> operations[] = {
        [&]() -> boost::asio::awaitable<void> { co_await f.controller->readText({}); },
        [&]() -> boost::asio::awaitable<void> { co_await f.controller->startRecording("/tmp/x.mp4"); },
        [&]() -> boost::asio::awaitable<void> { co_await f.controller->press(ControlKey::home); },
        [&]() -> boost::asio::awaitable<void> {
            co_await f.controller->perform(ControlGesture::tap({0.5, 0.5}));
        },
        [&]() -> boost::asio::awaitable<void> { co_await f.controller->type("x"); },
        [&]() -> boost::asio::awaitable<void> { co_await f.controller->setClipboard("x"); },
        [&]() -> boost::asio::awaitable<void> { co_await f.controller->hideKeyboard(); },
        [&]() -> boost::asio::awaitable<void> { co_await f.controller->restartAccessibilityReader(); },
    };
    for (const auto& operation : operations) {
        EXPECT_EQ(f.refusal(operation), "unavailable: This device's session has ended.");
    }
    EXPECT_TRUE(f.requests().empty());
    EXPECT_TRUE(f.lane->touches->sent().empty());
    EXPECT_EQ(f.lane->seen(), (std::vector<std::string>{"identity", "restore location"}));
}

TEST(AndroidController, GesturesPlayOnTheLanesTouchesOnlyWhileNoPersonTouches) {
    ControllerFixture f;
    // One sample: the finger goes down and comes up at once, at the point given.
    const ControlGesture press{{{UnitPoint{0.25, 0.75}, std::nullopt, 0}}};
    f.run([&]() { return f.controller->perform(press); });
    EXPECT_EQ(f.lane->touches->sent(), (std::vector<std::string>{"0 0 0.25 0.75", "1 0 0.25 0.75"}));

    // The controller's own gate (none was given) is the one a person's touch holds.
    ASSERT_TRUE(f.controller->gate());
    f.controller->gate()->personDown();
    EXPECT_EQ(f.refusal([&]() { return f.controller->perform(press); }),
              "busy: A person is touching this device's screen.");
    f.controller->gate()->personUp();
    EXPECT_EQ(f.refusal([&]() { return f.controller->perform(ControlGesture{}); }),
              "failed: A gesture needs at least one point.");
    EXPECT_EQ(f.lane->touches->sent().size(), 2u);
    f.run([&]() { return f.controller->perform(press); });
    EXPECT_EQ(f.lane->touches->sent().size(), 4u);
    EXPECT_FALSE(f.controller->gate()->gestureInProgress());

    // An agent that goes mid-gesture takes its finger with it: a two-minute press ends at once.
    std::stop_source leaving;
    auto held =
        f.spawn(f.controller->perform(ControlGesture::longPress({0.5, 0.5}, 120'000), leaving.get_token()));
    f.clock.waitForSleepers(1);
    leaving.request_stop();
    EXPECT_THROW(testing::settled(std::move(held), "the cancelled press"), Cancelled);
    EXPECT_EQ(f.lane->touches->sent().size(), 5u) << "the press went down and nothing followed";
    EXPECT_EQ(f.lane->touches->cancels, 1) << "the cancel lifted it";
    EXPECT_FALSE(f.controller->gate()->gestureInProgress());
}

TEST(AndroidController, DeviceInfoReadsTheModelReleaseAndScreen) {
    ControllerFixture f;
    f.command("getprop", R"(case "$1" in ro.product.model) echo ' Pixel 9 ';; *) printf '15\r\n';; esac)");
    f.command("wm", "echo 'Physical size: 1080x2400'; echo 'Override size: 720x1600'; echo");
    JSONObject info = f.run([&]() { return f.controller->deviceInfo(); });
    EXPECT_EQ(JSONValue(info),
              JSONValue(JSONObject{{"model", "Pixel 9"},
                                   {"os", "Android 15"},
                                   {"engine", "android-agent"},
                                   {"screen", JSONObject{{"width", 720}, {"height", 1600}}}}));
    // A failing read is thrown at once: the reads after it are ended, not waited out (the bridge's
    // time limits run on the fixture's clock, which stands still).
    ControllerFixture gone;
    gone.command(
        "getprop",
        R"(case "$1" in ro.product.model) echo 'error: device offline' >&2; exit 1;; *) echo 15;; esac)");
    gone.command("wm", "exec sleep 600");
    Tools stillTools{gone.bridge.paths(), gone.clock};
    auto stillController =
        AndroidController::make({.lane = gone.lane,
                                 .helper = gone.helper,
                                 .shell = AndroidShell(testing::helperSerial, stillTools, gone.routes)});
    EXPECT_EQ(gone.refusal([&]() { return stillController->deviceInfo(); }), "failed: error: device offline");

    // The work does not admit it: an emulator answers while it waits for its first frame.
    ControllerFixture emulator(ControlDeviceKind::emulator);
    emulator.controller->work().suspend(std::string(AndroidSessionTexts::waitingForFrame));
    emulator.command("getprop", "echo x");
    emulator.command("wm", "echo 'Physical size: wide'");
    JSONObject shown = emulator.run([&]() { return emulator.controller->deviceInfo(); });
    EXPECT_EQ(JSONValue(shown),
              JSONValue(JSONObject{{"model", "x"}, {"os", "Android x"}, {"engine", "emulator-grpc"}}));

    emulator.command("wm", "echo 'wm: service not found' >&2; exit 20");
    EXPECT_EQ(emulator.refusal([&]() { return emulator.controller->deviceInfo(); }),
              "failed: wm: service not found");
}

TEST(AndroidController, TheScreenSizeIsTheLastSizeLineWmPrints) {
    using Size = std::optional<std::pair<std::int64_t, std::int64_t>>;
    const std::pair<std::string_view, Size> cases[] = {
        {"Physical size: 1080x2400\n", std::pair<std::int64_t, std::int64_t>{1080, 2400}},
        {"Physical size: 1080x2400\nOverride size: 720x1600\n\n",
         std::pair<std::int64_t, std::int64_t>{720, 1600}},
        {"Physical size:\t1440x3120 \r\n", std::pair<std::int64_t, std::int64_t>{1440, 3120}},
        {"", std::nullopt},
        {"Physical size: 1080\n", std::nullopt},
        {"Physical size: 1080x2400x3\n", std::nullopt},
        {"Physical size: -1080x2400\n", std::nullopt},
        {"Physical size: 1080 x 2400\n", std::nullopt},
    };
    for (const auto& [output, size] : cases) {
        EXPECT_EQ(AndroidController::screenSize(output), size) << output;
    }
}

TEST(AndroidController, ClearingAFieldSelectsAllThenDeletesAndOnlyAFocusedEnabledFieldIsCleared) {
    ControllerFixture f;
    ControlNode field{.role = "field", .enabled = true, .focused = true};
    f.run([&]() { return f.controller->clearFocusedField(field); });
    EXPECT_EQ(f.requests(), (std::vector<std::string>{"1 3 001d00000000100000", "2 3 011d00000000100000",
                                                      "3 3 004300000000000000", "4 3 014300000000000000"}));

    ControlNode button = field;
    button.role = "button";
    ControlNode unfocused = field;
    unfocused.focused = false;
    ControlNode disabled = field;
    disabled.enabled = false;
    // Refused from the node alone, before the work would refuse a closed session.
    f.run([&]() { return f.controller->work().close(1s); });
    for (const ControlNode& node : {button, unfocused, disabled}) {
        EXPECT_EQ(f.refusal([&]() { return f.controller->clearFocusedField(node); }),
                  "failed: Only an enabled, focused text field can be cleared.");
    }
    EXPECT_EQ(f.requests().size(), 4u);
}

TEST(AndroidController, TheKeyboardIsHiddenWithBackOnlyWhenTheInputMethodSaysItShows) {
    const std::pair<std::string, std::string> dumps[] = {
        {"  mInputShown=true\n  mIsInputViewShown=true\n", "done, back pressed"},
        {"  mInputShown=false\n", "done"},
        {"  mInputShown=true\n  mIsInputViewShown=false\n",
         "unsupported: Android did not expose a reliable keyboard visibility state."},
        {"  nothing here\n", "unsupported: Android did not expose a reliable keyboard visibility state."},
    };
    for (const auto& [dump, outcome] : dumps) {
        ControllerFixture f;
        f.command("dumpsys", "printf '" + dump + "'");
        std::string got = f.refusal([&]() { return f.controller->hideKeyboard(); });
        if (f.requests() == std::vector<std::string>{"1 3 000400000000000000", "2 3 010400000000000000"}) {
            got += ", back pressed";
        } else {
            EXPECT_TRUE(f.requests().empty()) << dump;
        }
        EXPECT_EQ(got, outcome) << dump;
    }
}

TEST(AndroidController, LaunchOptionsAndroidCannotHonourAreRefused) {
    ControllerFixture f;
    auto launching = [&](ControlLaunchOptions options) {
        return f.refusal([&]() { return f.controller->launch("com.example.app", options); });
    };
    const std::string environment = "unsupported: Android Activity launches cannot pass process environment "
                                    "variables through the connected helper.";
    const std::string locale = "unsupported: Per-app Android language/locale requires a configured platform "
                               "API; launch extras do not establish the app locale.";
    EXPECT_EQ(launching({.environment = {{"A", "1"}}, .language = "fr"}), environment);
    EXPECT_EQ(launching({.language = "fr"}), locale);
    EXPECT_EQ(launching({.locale = "fr_FR"}), locale);
}

TEST(AndroidController, ShutdownRunsEveryStepInOrderAndReportsTheFirstProblem) {
    ControllerFixture f;
    f.run([&]() { return f.controller->foregroundApp(); }); // the helper runs
    f.conditionsProblem = "The network conditions could not be put back.";
    f.lane->locationProblem = "The test location could not be removed.";
    EXPECT_EQ(f.run([&]() { return f.controller->shutdown(); }),
              "The network conditions could not be put back.");
    EXPECT_EQ(f.teardown, (std::vector<std::string>{"conditions", "appearance", "logs", "web"}));
    EXPECT_EQ(f.lane->touches->cancels, 1);
    EXPECT_TRUE(f.helper->status().stopped);
    EXPECT_TRUE(f.controller->work().isClosed());
}

TEST(AndroidController, ACallStillRunningAtShutdownIsTheProblemReportedAndTheRestStillRuns) {
    ControllerFixture f;
    f.lane->hold.emplace();
    auto shot = f.spawn([&]() { return f.controller->screenshot(ControlImageFormat::png, std::nullopt); });
    ASSERT_TRUE(f.lane->holding.waitFor(120s)) << "the screenshot did not reach the lane";
    f.conditionsProblem = "The network conditions could not be put back.";
    auto ended = f.spawn([&]() { return f.controller->shutdown(); });
    f.clock.waitForSleepers(1);
    f.clock.advance(AndroidController::teardownLimit);
    EXPECT_EQ(testing::settled(std::move(ended), "the shutdown"),
              std::string(AndroidSessionTexts::stillRunning));
    EXPECT_EQ(f.teardown, (std::vector<std::string>{"conditions", "appearance", "logs", "web"}));
    f.lane->hold->settle();
    EXPECT_NO_THROW(testing::settled(std::move(shot), "the screenshot"));
}

TEST(AndroidController, ATeardownDrainsRunningCallsAndRefusesNewOnes) {
    ControllerFixture f;
    // The recording's stop for a teardown waits for a running call, then stops even though new
    // calls are refused from then on.
    f.lane->hold.emplace();
    auto shot = f.spawn([&]() { return f.controller->screenshot(ControlImageFormat::png, std::nullopt); });
    ASSERT_TRUE(f.lane->holding.waitFor(120s)) << "the screenshot did not reach the lane";
    AndroidRecordingCleanup cleanup(f.controller);
    EXPECT_EQ(cleanup.kind(), ControlDeviceKind::androidPhone);
    auto stopped = f.spawn([&]() { return cleanup.stopRecording(); });
    f.clock.waitForSleepers(1);
    EXPECT_EQ(f.refusal([&]() { return f.controller->clipboard(); }),
              "unavailable: The Android session is ending.");
    EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout);
    f.lane->hold->settle();
    EXPECT_EQ(testing::settled(std::move(stopped), "the recording's stop"), "/tmp/movie.mp4");
    testing::settled(std::move(shot), "the screenshot");
    EXPECT_EQ(f.refusal([&]() { return cleanup.snapshot(); }).substr(0, 12), "unsupported:");

    // The conditions' own restore for a teardown: their problem is the error.
    f.conditionsProblem = "The status bar could not be put back.";
    EXPECT_EQ(f.refusal([&]() { return f.controller->restoreConditionsForTeardown(); }),
              "failed: The status bar could not be put back.");
    EXPECT_EQ(f.refusal([&]() { return f.controller->snapshot(); }),
              "unavailable: The Android session is ending.");

    f.run([&]() { return f.controller->shutdown(); });
    EXPECT_EQ(f.refusal([&]() { return cleanup.stopRecording(); }),
              "unavailable: This device's session has ended.");
}

TEST(AndroidController, TheMirrorsRestartHandlerIsKeptUntilReplaced) {
    ControllerFixture f;
    EXPECT_FALSE(f.controller->restartMirror());
    f.controller->setRestartMirror(
        []() -> boost::asio::awaitable<std::optional<std::string>> { co_return "first"; });
    f.controller->setRestartMirror(
        []() -> boost::asio::awaitable<std::optional<std::string>> { co_return "second"; });
    auto handler = f.controller->restartMirror();
    ASSERT_TRUE(handler);
    EXPECT_EQ(f.run(handler), "second");
    EXPECT_EQ(f.controller->deviceController().get(), f.controller.get());
}

} // namespace
} // namespace obrisk
