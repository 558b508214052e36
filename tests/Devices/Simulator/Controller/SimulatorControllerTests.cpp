#include "ControllerFixture.h"
#include "Devices/Common/Tools.h"
#include "MovieProbe.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using controllertest::ControllerFixture;
using controllertest::udid;

TEST_F(ControllerFixture, TheGateDrainsNamesWhatHangsAndAdmitsNothingOnceClosed) {
    ControllerGate gate(clock);
    EXPECT_TRUE(call(gate.close(10s))) << "an idle gate drains at once";
    EXPECT_EQ(failure([&]() -> boost::asio::awaitable<void> {
                  auto pass = gate.enter("press(_:)");
                  co_return;
              }()),
              "unavailable: This device's session has ended.");

    ControllerGate busy(clock);
    auto first = busy.enter("press(_:)");
    auto second = busy.enter("perform(_:)");
    auto third = busy.enter("press(_:)");
    EXPECT_LT(first.id(), second.id());
    second.reset();
    auto fourth = busy.enter("perform(_:)");
    EXPECT_GT(fourth.id(), third.id()) << "ids are never handed out again";
    EXPECT_FALSE(call(busy.close(10s)));
    EXPECT_EQ(elapsedMilliseconds(), 10000);
    EXPECT_EQ(busy.runningNames(), (std::vector<std::string>{"perform(_:)", "press(_:)", "press(_:)"}));
}

TEST_F(ControllerFixture, FinishReportsACallThatDidNotLeaveAndEndsEveryLaterCall) {
    make();
    EXPECT_EQ(call(controller->finish()), std::nullopt) << "an idle controller stops cleanly";
    controller.reset();
    make();
    auto hanging = controller->gate().enter("perform(_:)");
    std::optional<std::string> problem = call(controller->finish());
    EXPECT_EQ(problem, "An agent call on the simulator did not finish within 10 seconds: perform(_:).");
    EXPECT_EQ(failure(controller->perform(ControlGesture::tap({0.5, 0.5}))),
              "unavailable: This device's session has ended.");
    EXPECT_TRUE(sent().empty());
}

TEST_F(ControllerFixture, GesturesArriveInThePortraitFrameOnTimeWithTheirEdge) {
    make();
    call(controller->perform(ControlGesture::tap({0.5, 0.5})));
    EXPECT_EQ(sent(), (std::vector<std::string>{"0 0 0.50,0.50", "2 0 0.50,0.50"}));
    EXPECT_EQ(elapsedMilliseconds(), 1);

    mark();
    began = clock.now();
    call(controller->perform(ControlGesture::swipe({0.5, 0.999}, {0.5, 0.2}, 300, 10)));
    auto swipe = sent();
    ASSERT_EQ(swipe.size(), 11U);
    EXPECT_EQ(swipe.front(), "0 3 0.50,1.00") << "starts at the bottom edge";
    EXPECT_EQ(swipe[5].substr(0, 4), "1 3 ");
    EXPECT_EQ(swipe.back(), "2 3 0.50,0.20");
    EXPECT_EQ(elapsedMilliseconds(), 300);

    // The agent sees the screen turned; the device takes portrait points, the overlay the agent's.
    controller->interfaceReader().orientationState().setCurrent(ControlOrientation::landscapeLeft);
    mark();
    feedback->clear();
    call(controller->perform(ControlGesture::tap({0.2, 0.3})));
    EXPECT_EQ(sent().front(), "0 0 0.70,0.20");
    ASSERT_FALSE(feedback->entries().empty());
    EXPECT_EQ(feedback->entries().front(),
              (TouchFeedbackLog::Entry{TouchPhase::down, TouchSource::agent, 0, 0.2, 0.3}));
    controller->interfaceReader().orientationState().setCurrent(ControlOrientation::landscapeRight);
    mark();
    call(controller->perform(ControlGesture::swipe({0.5, 0.999}, {0.5, 0.5}, 100, 2)));
    EXPECT_EQ(sent().front(), "0 4 1.00,0.50") << "the bottom as seen is the device's right edge";
}

// A call that is cancelled while its gesture waits for the next sample (an agent gone in the middle of
// a long press) lifts the finger where it is at once, shows the lift as cancelled and frees the gate.
TEST_F(ControllerFixture, AStoppedGestureLiftsTheFingerAtOnce) {
    make();
    mark();
    feedback->clear();
    began = clock.now();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(call(controller->perform(ControlGesture::longPress({0.5, 0.5}, 60'000), stop.get_token())),
                 Cancelled);
    EXPECT_EQ(sent(), (std::vector<std::string>{"0 0 0.50,0.50", "2 0 0.50,0.50"}));
    EXPECT_EQ(elapsedMilliseconds(), 0);
    ASSERT_FALSE(feedback->entries().empty());
    EXPECT_EQ(feedback->entries().back().phase, TouchPhase::cancel);
    mark();
    call(controller->perform(ControlGesture::tap({0.5, 0.5})));
    EXPECT_EQ(sent().size(), 2U) << "the gate was left";
}

TEST_F(ControllerFixture, GesturesThatCannotBePlayedSendNothing) {
    make(true);
    hid->queue().sync([] {});
    std::size_t before = legacySent().size();
    takenOver = true;
    EXPECT_EQ(failure(controller->perform(ControlGesture::tap({0.5, 0.5}))),
              std::string("unavailable: ") + SimAgentInput::takenOverText);
    EXPECT_EQ(failure(controller->type("a")), std::string("unavailable: ") + SimAgentInput::takenOverText);

    takenOver = false;
    ControlGesture pinch = ControlGesture::pinch({0.5, 0.5}, 2, 0.1, 300, 10);
    EXPECT_EQ(failure(controller->perform(ControlGesture{})), "failed: A gesture needs at least one point.");
    EXPECT_EQ(
        failure(controller->perform(pinch)),
        "unsupported: Two fingers need the simulator's dtuhidd input, which this runtime doesn't have.");
    // A person's finger on the screen holds agents off.
    hid->touch(SimHID::Phase::down, 0.1, 0.1);
    hid->queue().sync([] {});
    std::size_t person = legacySent().size();
    EXPECT_EQ(failure(controller->perform(ControlGesture::tap({0.5, 0.5}))),
              "busy: A person is using the screen.");
    hid->queue().sync([] {});
    EXPECT_EQ(before, 0U);
    EXPECT_EQ(legacySent().size(), person) << "nothing of the agent's was sent";
}

TEST_F(ControllerFixture, TextIsTypedAsUSKeysWithShiftAndRefusedWhereNoKeyExists) {
    make();
    call(controller->type("Hi!"));
    EXPECT_EQ(sent(),
              (std::vector<std::string>{"key 225 1", "key 11 1", "key 11 2", "key 225 2", "key 12 1",
                                        "key 12 2", "key 225 1", "key 30 1", "key 30 2", "key 225 2"}));
    EXPECT_EQ(elapsedMilliseconds(), 32) << "16 ms between characters";

    mark();
    call(controller->type("a\r\nb\r"));
    EXPECT_EQ(sent(), (std::vector<std::string>{"key 4 1", "key 4 2", "key 40 1", "key 40 2", "key 5 1",
                                                "key 5 2", "key 40 1", "key 40 2"}));

    mark();
    for (const char* text : {"caf\u00e9", "ok \U0001F600"}) {
        std::string message = failure(controller->type(text));
        EXPECT_EQ(message.substr(0, 61), "unsupported: A simulator takes keys from a US keyboard, and \"")
            << text;
        EXPECT_NE(message.find("\" isn't on it. iOS drops the paste shortcut here too."), std::string::npos);
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(
        failure(controller->type("\u00e9")),
        "unsupported: A simulator takes keys from a US keyboard, and \"\u00e9\" isn't on it. iOS drops the "
        "paste shortcut here too.");
}

// The keys are queued on the input route: typing returns once the phone has answered a barrier sent
// behind the last key, so that what the agent reads next can show every key.
TEST_F(ControllerFixture, TypingReturnsOnceThePhoneHasTakenTheLastKey) {
    make();
    const int before = connection->barrierCount();
    connection->setReplies(FakeMessageConnection::Barrier::silent);
    auto typing = boost::asio::co_spawn(io, controller->type("ab"), boost::asio::use_future);
    // Virtual time moves through the pause between the keys, never as far as the barrier's bound.
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (connection->barrierCount() == before && std::chrono::steady_clock::now() < giveUp) {
        ASSERT_NE(typing.wait_for(1ms), std::future_status::ready) << "returned before the barrier";
        if (auto next = clock.nextDeadline(); next && *next - clock.now() <= 16ms) {
            clock.advanceToNext();
        }
    }
    EXPECT_EQ(sent(), (std::vector<std::string>{"key 4 1", "key 4 2", "key 5 1", "key 5 2"}));
    EXPECT_NE(typing.wait_for(20ms), std::future_status::ready) << "the barrier is not answered yet";
    connection->setReplies(FakeMessageConnection::Barrier::answer);
    connection->answerPending(false);
    ASSERT_EQ(typing.wait_for(30s), std::future_status::ready);
    typing.get();
}

// An agent gone while a long text is typed: what was queued goes out, the rest is never sent.
TEST_F(ControllerFixture, AStoppedTypingSendsNoFurtherCharacters) {
    make();
    mark();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(call(controller->type("abc", stop.get_token())), Cancelled);
    EXPECT_EQ(sent(), (std::vector<std::string>{"key 4 1", "key 4 2"}));
    EXPECT_EQ(elapsedMilliseconds(), 0);
    mark();
    call(controller->type("d"));
    EXPECT_EQ(sent(), (std::vector<std::string>{"key 7 1", "key 7 2"})) << "the gate was left";
}

// An agent gone during a key's pause, the back swipe or the held select-all: what was queued goes
// out, the rest is never sent, and the gate is left.
TEST_F(ControllerFixture, AStoppedKeyOrClearingSendsNothingFurther) {
    make();
    std::stop_source gone;
    gone.request_stop();
    ControlNode field;
    field.role = "field";
    field.focused = true;
    struct Case {
        const char* name;
        std::function<boost::asio::awaitable<void>()> run;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"recents",
         [&] { return controller->press(ControlKey::recents, gone.get_token()); },
         {"button 12:64 1", "button 12:64 2"}},
        {"back", [&] { return controller->goBack(gone.get_token()); }, {"0 2 0.00,0.50", "2 2 0.07,0.50"}},
        {"named back",
         [&] { return controller->pressNamed("back", {}, gone.get_token()); },
         {"0 2 0.00,0.50", "2 2 0.07,0.50"}},
        {"clear",
         [&] { return controller->clearFocusedField(field, gone.get_token()); },
         {"key 227 1", "key 4 1", "key 4 2", "key 227 2"}},
    };
    for (const Case& c : cases) {
        mark();
        EXPECT_THROW(call(c.run()), Cancelled) << c.name;
        // A held press lets go 100 ms after it began on the input queue.
        hid->queue().sync([] {});
        clock.advance(200ms);
        EXPECT_EQ(sent(), c.sent) << c.name;
    }
    mark();
    call(controller->press(ControlKey::enter));
    EXPECT_EQ(sent(), (std::vector<std::string>{"key 40 1", "key 40 2"})) << "the gate was left";
}

// A stop asked for while a call waits on the control tool, the accessibility worker or the simulator
// runtime ends that wait, and the call with Cancelled, on no clock; the tool's own failure, as the
// live runner reports a tool it ended, does not stand in for the cancellation.
TEST_F(ControllerFixture, AStopEndsTheToolOrTheQueryACallWaitsOn) {
    answer = [](SimAccessibilityQuery::Kind) {
        SimAccessibilityReply reply;
        SimAX::Reading window;
        window.frame = {0, 0, 20, 33};
        window.label = "Notes";
        window.automation = 2;
        reply.readings.push_back(window);
        reply.rootFrame = SimAXRect{0, 0, 20, 33};
        return reply;
    };
    make();
    ASSERT_TRUE(awaitFirstFrame());
    // A runtime call that does not answer keeps its pool thread until the case lets it go.
    OneShot<> answering;
    auto silent = [&](SimDeviceMethod method) {
        device->method(method, [held = holding, released = answering](const SimValue::List&) {
            held.settle();
            released.wait();
            return SimCallResult{SimValue(true), std::nullopt};
        });
    };
    struct Case {
        const char* name;
        // The first argument of the tool's run that never ends, or the runtime's method that never
        // answers; neither: the accessibility query.
        std::string tool;
        std::optional<SimDeviceMethod> method;
        std::function<boost::asio::awaitable<void>(std::stop_token)> call;
    };
    const Case cases[] = {
        {"the appearance", "", SimDeviceMethod::setInterfaceStyle,
         [&](std::stop_token stop) { return controller->setAppearance(ControlAppearance::dark, stop); }},
        {"the location", "", SimDeviceMethod::setLocation,
         [&](std::stop_token stop) { return controller->setLocation(52.5, 13.25, stop); }},
        {"a permission in the privacy table", "", SimDeviceMethod::setPrivacy,
         [&](std::stop_token stop) {
             return controller->setPermission("photos", "com.example.app", true, stop);
         }},
        {"a link", "", SimDeviceMethod::openURL,
         [&](std::stop_token stop) { return controller->openURL("https://example.com", stop); }},
        {"the pasteboard", "pbpaste", std::nullopt,
         [&](std::stop_token stop) -> boost::asio::awaitable<void> { co_await controller->clipboard(stop); }},
        {"a permission outside the privacy table", "privacy", std::nullopt,
         [&](std::stop_token stop) {
             return controller->setPermission("location", "com.example.app", true, stop);
         }},
        {"an install", "install", std::nullopt,
         [&](std::stop_token stop) { return controller->install("/tmp/Foo.app", stop); }},
        {"a removal", "uninstall", std::nullopt,
         [&](std::stop_token stop) { return controller->uninstall("com.example.app", stop); }},
        {"a launch", "launch", std::nullopt,
         [&](std::stop_token stop) {
             return controller->launch("com.example.app", std::vector<std::string>{}, stop);
         }},
        {"a termination", "terminate", std::nullopt,
         [&](std::stop_token stop) { return controller->terminate("com.example.app", stop); }},
        {"an app's logs", "get_app_container", std::nullopt,
         [&](std::stop_token stop) -> boost::asio::awaitable<void> {
             co_await controller->logs(std::nullopt, "com.example.app", 10, stop);
         }},
        {"the device info", "simctl", std::nullopt,
         [&](std::stop_token stop) -> boost::asio::awaitable<void> {
             co_await controller->deviceInfo(stop);
         }},
        {"the system's alerts", "spawn", std::nullopt,
         [&](std::stop_token stop) -> boost::asio::awaitable<void> {
             co_await controller->alertSnapshot(stop);
         }},
        {"the app in front", "", std::nullopt,
         [&](std::stop_token stop) -> boost::asio::awaitable<void> {
             co_await controller->foregroundApp(stop);
         }},
        {"a turn", "", std::nullopt,
         [&](std::stop_token stop) {
             return controller->setOrientation(ControlOrientation::landscapeLeft, stop);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hangs = [&](const std::vector<std::string>& arguments) {
            return !c.tool.empty() && !arguments.empty() && arguments.front() == c.tool;
        };
        holdQueries = c.tool.empty() && !c.method;
        holding = OneShot<>();
        answering = OneShot<>();
        if (c.method) {
            silent(*c.method);
        }
        std::future<void> pending = stoppedOnceHeld(c.call);
        const bool ended = pending.wait_for(0s) == std::future_status::ready;
        answering.settle();
        ASSERT_TRUE(ended) << "the stop did not end the call";
        EXPECT_THROW(pending.get(), Cancelled);
    }
}

TEST_F(ControllerFixture, KeysThisKindOfSimulatorLacksAreRefusedBeforeAdmission) {
    struct Case {
        ControlKey key;
        bool isWatch;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {ControlKey::crownUp, false, "Only an Apple Watch has the crownUp control."},
        {ControlKey::sideButton, false, "Only an Apple Watch has the sideButton control."},
        {ControlKey::volumeUp, true,
         "An Apple Watch has no volumeUp button. Use sideButton, crownUp or crownDown."},
        {ControlKey::home, true, std::nullopt},
        {ControlKey::deleteKey, false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SimControlRules::unsupportedReason(c.key, c.isWatch), c.reason) << rawValue(c.key);
    }
    make();
    call(controller->finish());
    EXPECT_EQ(failure(controller->press(ControlKey::crownUp)),
              "unsupported: Only an Apple Watch has the crownUp control.");
}

TEST_F(ControllerFixture, KeysButtonsAndTheBackSwipe) {
    make();
    call(controller->press(ControlKey::enter));
    call(controller->press(ControlKey::volumeUp));
    // The call may already have moved virtual time past the button's hold; either way the release
    // follows the press once the hold (begun on the input queue) is over.
    hid->queue().sync([] {});
    clock.advance(100ms);
    EXPECT_EQ(sent(),
              (std::vector<std::string>{"key 40 1", "key 40 2", "button 12:233 1", "button 12:233 2"}))
        << "a held press lets go 100 ms later";

    mark();
    began = clock.now();
    call(controller->goBack());
    auto swipe = sent();
    ASSERT_EQ(swipe.size(), 11U);
    EXPECT_EQ(swipe.front(), "0 2 0.00,0.50") << "from the left edge";
    EXPECT_EQ(swipe.back(), "2 2 0.70,0.50");
    EXPECT_EQ(elapsedMilliseconds(), 220);
    EXPECT_EQ(failure(controller->hideKeyboard()),
              "unsupported: The simulator has no verified keyboard dismissal action.");
}

TEST_F(ControllerFixture, ClearingSelectsAllAndDeletesOnlyInAFocusedEnabledField) {
    make();
    ControlNode field;
    field.role = "field";
    field.focused = true;
    ControlNode unfocused = field;
    unfocused.focused = false;
    ControlNode button = field;
    button.role = "button";
    for (const ControlNode& node : {unfocused, button}) {
        EXPECT_EQ(failure(controller->clearFocusedField(node)),
                  "failed: Only an enabled, focused text field can be cleared.");
    }
    EXPECT_TRUE(sent().empty());
    call(controller->clearFocusedField(field));
    // The call may already have moved virtual time past Delete's hold; either way its release comes
    // once the hold (begun on the input queue) is over.
    hid->queue().sync([] {});
    clock.advance(100ms);
    std::vector<std::string> keys = sent();
    ASSERT_EQ(keys.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 5),
              (std::vector<std::string>{"key 227 1", "key 4 1", "key 4 2", "key 227 2", "key 42 1"}));
    std::vector<std::string> releases{"key 4 2", "key 42 2", "key 227 2"};
    EXPECT_TRUE(std::is_permutation(keys.begin() + 5, keys.end(), releases.begin()))
        << "Delete released after its hold, with the clean-up releases";
}

TEST_F(ControllerFixture, ScreenshotsTurnUprightAndOneRecordingRunsAtATime) {
    make();
    ASSERT_TRUE(awaitFirstFrame());
    controller->interfaceReader().orientationState().setCurrent(ControlOrientation::landscapeLeft);
    ControlImage shot = call(controller->screenshot(ControlImageFormat::png, std::nullopt));
    EXPECT_EQ(shot.width, 100);
    EXPECT_EQ(shot.height, 60);

    // The screen stays as it is for the whole take: the movie holds the picture shown at the start,
    // turned for the interface, for as long as the recording ran.
    PrivateFolder folder("controller-recording");
    const std::filesystem::path movie = folder.path() / "take.mov";
    call(controller->startRecording(movie));
    EXPECT_EQ(failure(controller->startRecording(folder.path() / "again.mov")),
              "busy: A recording is already running.");
    clock.advance(3s);
    EXPECT_EQ(call(controller->stopRecording()), movie);
    EXPECT_EQ(failure(controller->stopRecording()), "notFound: No recording is running.");
    MovieProbe probe = MovieProbe::read(movie);
    EXPECT_EQ(probe.codec, "h264");
    EXPECT_EQ(std::make_pair(probe.width, probe.height), std::make_pair(60, 100));
    EXPECT_EQ(probe.rotation, -90) << "landscape left, as the recording began";
    EXPECT_NEAR(probe.duration, 3.0, 0.05);
    EXPECT_GE(probe.frames, 1);
}

TEST_F(ControllerFixture, AppsGoThroughTheSimulatorsControlToolWithTheirChecks) {
    make();
    const std::pair<const char*, const char*> refused[] = {
        {"/tmp/Foo.ipa", "ipa"}, {"/tmp/Foo.APP", "APP"}, {"/tmp/Foo", ""}, {"/tmp/Foo.ipa/", "ipa"}};
    for (const auto& [package, extension] : refused) {
        EXPECT_EQ(failure(controller->install(package)),
                  std::string("unsupported: A simulator installs a .app built for it, not a .") + extension +
                      ".");
    }
    EXPECT_TRUE(toolRuns.empty());
    call(controller->install("/tmp/Foo.app"));
    call(controller->install("/tmp/Foo.app/")); // an app is a folder, as a shell completes it
    call(controller->uninstall("com.example.app"));

    toolOutput = "com.example.app: 4242\n";
    call(controller->launch("com.example.app", std::vector<std::string>{"-flag", "on"}));
    toolOutput = "com.example.app: 0\n";
    EXPECT_EQ(failure(controller->launch("com.example.app", std::vector<std::string>{})),
              "failed: The simulator did not confirm a process ID for com.example.app.");
    EXPECT_EQ(toolRuns,
              (std::vector<std::string>{
                  std::string("/Dev/usr/bin/simctl 180s install ") + udid + " /tmp/Foo.app",
                  std::string("/Dev/usr/bin/simctl 180s install ") + udid + " /tmp/Foo.app",
                  std::string("/Dev/usr/bin/simctl 60s uninstall ") + udid + " com.example.app",
                  std::string("/Dev/usr/bin/simctl 28s launch ") + udid + " com.example.app -flag on",
                  std::string("/Dev/usr/bin/simctl 28s launch ") + udid + " com.example.app",
              }));

    std::string notRunning = "An error was encountered processing the command (domain=NSPOSIXErrorDomain, "
                             "code=3):\nfound nothing\n";
    toolFailure = std::make_exception_ptr(Tools::Failure("simctl", 3, notRunning, false));
    call(controller->terminate("com.example.app")); // already stopped counts as stopped
    toolFailure = std::make_exception_ptr(Tools::Failure("simctl", 3, notRunning, true));
    EXPECT_THROW(call(controller->terminate("com.example.app")), Tools::Failure)
        << "a run killed at its time-out is no answer: its own failure passes through";
}

TEST_F(ControllerFixture, TheScreenInPointsFollowsTheInterfaceOrientation) {
    struct Case {
        std::size_t width, height;
        ControlOrientation orientation;
        SimSize points;
    };
    const Case cases[] = {
        {1179, 2556, ControlOrientation::portrait, {393, 852}},
        {1179, 2556, ControlOrientation::landscapeLeft, {852, 393}},
        {1179, 2556, ControlOrientation::portraitUpsideDown, {393, 852}},
        {0, 0, ControlOrientation::portrait, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SimControlRules::interfaceSize(c.width, c.height, 3, c.orientation), c.points)
            << rawValue(c.orientation);
    }
}

TEST_F(ControllerFixture, AppLogsNeedTheAppsInstalledBundleAndThePasteboardComesBackAsItIs) {
    make();
    for (const char* container : {"Foo.app\n", "/data/Foo\n", ""}) {
        toolOutput = container;
        EXPECT_EQ(failure(controller->logs(std::nullopt, std::string("com.example.app"), 10)),
                  "unavailable: The simulator did not identify the app's installed bundle. No app logs were "
                  "returned.")
            << container;
    }
    EXPECT_EQ(toolRuns.back(),
              std::string("/Dev/usr/bin/simctl 5s get_app_container ") + udid + " com.example.app app");
    toolOutput = "two lines\n\n";
    EXPECT_EQ(call(controller->clipboard()), "two lines\n\n");
}

} // namespace
} // namespace obrisk
