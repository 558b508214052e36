// The emulator backend against the grpc++ stand-in emulator (its own process, found through an
// announcement file of the test's own), on a main loop run by the test and a virtual clock: making,
// starting, dropping and reconnecting on the drop budget's schedule, giving up, and teardown.
#include "Devices/Android/Emulator/EmulatorBackend.h"

#include "DeviceManagement/BackendFailure.h"
#include "Devices/Android/Emulator/EmulatorFrames.h"
#include "Devices/Stream/ControllerWork.h"
#include "EmulatorBackendFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using test::BackendFixture;
using test::emulatorSerial;

// A mirror view whose picture the test resizes: it asks for the edge it is given.
class ResizableView final : public EmulatorMirrorView {
public:
    int edge = 2400;
    mutable int asked = 0; // how often the backend asked for the edge
    // Empty until the backend installs a watch through setOnResize, and empty again once teardown
    // has cleared it, so a test can read from it whether the picture is being watched.
    std::function<void()> onResize;

    // The edge is stored before the watch runs, so a watch that asks for the wanted edge straight
    // away already gets the new one. Without a watch the edge changes silently.
    void resize(int newEdge) {
        edge = newEdge;
        if (onResize) {
            onResize();
        }
    }
    std::shared_ptr<ScreenLayer> screenLayer() override { return layer_; }
    EmulatorViewInput& input() override { return input_; }
    void setVideoSize(PictureSize size) override { videoSize_ = size; }
    std::optional<PictureSize> videoSize() const override { return videoSize_; }
    void setRadiusFraction(double) override { }
    void setReconnecting(bool) override { }
    void releaseTouches() override { }
    bool touching() const override { return false; }
    void focusInput() override { }
    // Ignores the size it is passed and answers with the test's edge. The method is const, so the
    // counter has to be mutable; tests compare the counter before and after a resize to see
    // whether the backend asked again.
    int wantedEdge(std::pair<int, int>) const override {
        ++asked;
        return edge;
    }
    void setOnResize(std::function<void()> watch) override { onResize = std::move(watch); }

private:
    std::shared_ptr<ScreenLayer> layer_ = std::make_shared<ScreenLayer>();
    EmulatorViewInput input_;
    std::optional<PictureSize> videoSize_;
};

// Turns the outcome of a call into text that can be compared. Only a BackendFailure is caught:
// another exception leaves this function and fails the test, and a call that returns normally
// gives "no failure", which matches none of the expected messages.
std::string startFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const BackendFailure& failure) {
        return failure.what();
    }
    return "no failure";
}

TEST(EmulatorBackend, TurnsAndDeviceListsAreReadAsTheBridgeAndHelperWriteThem) {
    // Turns wrap in both directions, so 450 counts as 90 and gives 1, and -90 counts as 270 and
    // gives 3. A part of a quarter is dropped rather than rounded: 89 still gives 0.
    const std::vector<std::pair<std::int64_t, int>> turns{{0, 0},   {90, 1},  {180, 2}, {270, 3},
                                                          {360, 0}, {-90, 3}, {450, 1}, {89, 0}};
    for (auto [degrees, quarter] : turns) {
        EXPECT_EQ(EmulatorFrames::guestTurns(degrees), quarter) << degrees;
    }
    // Any state counts as present, so an offline emulator is still listed, and the heading line
    // may be absent. The serial itself has to match: emulator-5556 does not stand in for
    // emulator-5554, and a heading alone lists nothing.
    EXPECT_TRUE(
        EmulatorPresence::listsSerial("List of devices attached\nemulator-5554\tdevice\n\n", emulatorSerial));
    EXPECT_TRUE(EmulatorPresence::listsSerial("emulator-5554\toffline\n", emulatorSerial));
    EXPECT_FALSE(
        EmulatorPresence::listsSerial("List of devices attached\nemulator-5556\tdevice\n", emulatorSerial));
    EXPECT_FALSE(EmulatorPresence::listsSerial("List of devices attached\n\n", emulatorSerial));
}

TEST(EmulatorBackend, IsMadeOnlyForAnAnnouncedEmulatorWithAPanel) {
    {
        BackendFixture fixture;
        auto backend = fixture.run(EmulatorBackend::make(emulatorSerial, std::nullopt, fixture.services()));
        ASSERT_TRUE(backend);
        EXPECT_EQ(backend->displayName(), emulatorSerial)
            << "an emulator without a name goes by its emulatorSerial";
        EXPECT_EQ(backend->panel(), std::pair(1080, 2400));
        EXPECT_EQ(fixture.run(EmulatorBackend::make("emulator-5556", "Other", fixture.services())), nullptr)
            << "not announced";
        // Rewrites the same announcement file with port 1, so the serial is still found but the
        // connection fails. This is a different path to null than the unannounced serial above.
        fixture.announce(1);
        EXPECT_EQ(fixture.run(EmulatorBackend::make(emulatorSerial, "Pixel", fixture.services())), nullptr)
            << "nothing listens";
    }
    {
        // A panel with a zero side is turned down even though the emulator is announced and
        // answers; make reports this as null too, not as an exception.
        BackendFixture fixture({"--panel", "0x2400"});
        EXPECT_EQ(fixture.run(EmulatorBackend::make(emulatorSerial, "Pixel", fixture.services())), nullptr);
    }
}

TEST(EmulatorBackend, StartsOnTheFirstFrameAndTearsDownConfirmed) {
    BackendFixture fixture;
    fixture.make();
    auto& backend = *fixture.backend;
    // The fixture's agents' side carries a null controller, so null is expected here and after the
    // stop. What teardown does to the agents is read from the fixture's work object instead.
    EXPECT_EQ(backend.controller(), nullptr);
    fixture.run(backend.start());
    EXPECT_EQ(fixture.phases, (std::vector<std::string>{"live: fresh frame received"}));
    // The fixture's services set no makeView, so the backend falls back to its headless view. The
    // cast is checked because the lines below dereference the result.
    auto* view = dynamic_cast<HeadlessEmulatorView*>(backend.view().get());
    ASSERT_TRUE(view);
    EXPECT_DOUBLE_EQ(view->radiusFraction(), 0.13) << "no measured corners";
    // The stand-in streams square frames of the asked edge.
    ASSERT_TRUE(fixture.drive([&] { return view->videoSize().has_value(); }));
    EXPECT_EQ(*view->videoSize(), (PictureSize{2400, 2400}));
    EXPECT_TRUE(backend.lane());
    EXPECT_GT(backend.frames()->frameVersion(), 0);

    fixture.run(backend.stop());
    EXPECT_EQ(fixture.phases.back(), "stopped: teardown confirmed");
    // The fixture still reports the emulator as present, so a confirmed teardown does not mean
    // that the device is gone. The test whose start gets no frames sets `present` to false and
    // expects the opposite.
    EXPECT_FALSE(backend.deviceConfirmedGone());
    EXPECT_EQ(backend.controller(), nullptr);
    EXPECT_EQ(fixture.work->suspension(), "The emulator session is ending.");
    // A stop that was asked for is reported as a phase only; onEnd is kept for sessions that end
    // by themselves.
    EXPECT_TRUE(fixture.ends.empty());
}

TEST(EmulatorBackend, TheStreamFollowsThePicturesSizeOnceItStaysPut) {
    BackendFixture fixture;
    auto view = std::make_shared<ResizableView>();
    auto services = fixture.services();
    // The services have to be changed before make, which takes them over. The lambda shares
    // ownership of the view, so the test and the backend work on the same object.
    services.makeView = [view] { return view; };
    fixture.make(services);
    EXPECT_FALSE(view->onResize) << "nothing is watched before the mirror is live";
    fixture.run(fixture.backend->start());
    ASSERT_TRUE(view->onResize);
    ASSERT_TRUE(fixture.drive([&] { return view->videoSize() == PictureSize{2400, 2400}; }));

    // Each step of a window drag starts the quiet time again; the stream is asked for the size
    // the picture settled at, once.
    auto settle = [&] {
        // Runs handlers until none is ready, without touching the virtual clock. Using drive here
        // would move time on to the next short wait and spoil the exact steps below.
        while (fixture.main.poll() > 0) { }
    };
    const int asked = view->asked;
    // Other parts of the live backend may already be sleeping on this clock, so the quiet time's
    // timer is recognised as one sleeper more than this count.
    const std::size_t sleepers = fixture.clock.sleeperCount();
    view->resize(1600);
    settle();
    // The timer has to be asleep before time moves. If it started only after the advance, it would
    // count from the later moment and the 150 ms would not be part of its wait.
    fixture.clock.waitForSleepers(sleepers + 1);
    fixture.clock.advance(150ms);
    settle();
    EXPECT_EQ(view->asked, asked) << "the size has not stayed put for long enough";
    view->resize(1000);
    settle();
    // With the first resize at 0 ms, the second comes at 150 ms and this step ends at 300 ms. A
    // timer still running from the first resize would have asked by now.
    fixture.clock.advance(150ms);
    settle();
    EXPECT_EQ(view->asked, asked) << "the second step started the quiet time again";
    // This brings the time to 350 ms, which is 200 ms after the second resize. Two resizes
    // therefore lead to exactly one more question for the edge.
    fixture.clock.advance(50ms);
    settle();
    EXPECT_EQ(view->asked, asked + 1);
    ASSERT_TRUE(fixture.drive([&] { return view->videoSize() == PictureSize{1000, 1000}; }));

    fixture.run(fixture.backend->stop());
    EXPECT_FALSE(view->onResize) << "teardown ends the watch";
}

TEST(EmulatorBackend, StartWithoutFramesFailsAfterTearingDown) {
    BackendFixture fixture({"--stall", "streamScreenshot"});
    fixture.make();
    fixture.present = false;
    // The waits for frames are 3 s or more, and drive passes those only when told to take all
    // waits. Without the `true` the virtual clock would stay put and the loop would run into its
    // real limit of 60 s.
    EXPECT_EQ(startFailure([&] { fixture.run(fixture.backend->start(), true); }), "Frames stopped arriving");
    EXPECT_EQ(fixture.phases, (std::vector<std::string>{"stopped: teardown confirmed"}));
    EXPECT_TRUE(fixture.backend->deviceConfirmedGone());
    EXPECT_TRUE(fixture.backend->isEnded());
}

TEST(EmulatorBackend, ADropWhileLiveReconnectsOnceWithInputPaused) {
    BackendFixture fixture;
    fixture.make();
    auto& backend = *fixture.backend;
    fixture.run(backend.start());
    auto* view = dynamic_cast<HeadlessEmulatorView*>(backend.view().get());
    // Drops the phase of the start, so the list compared below begins with the drop.
    fixture.phases.clear();
    auto dropped = fixture.clock.now().time_since_epoch();

    backend.streamClosed("Frames stopped arriving");
    // A second report of the same drop, as when two streams fail together. It is added to the
    // records but starts no second sequence: the phases and notices below show a single reconnect.
    backend.streamClosed("The gRPC connection stopped responding");
    // These checks come before the loop runs again, so the pause has to be in place by the time
    // streamClosed returns. Input sent right after a drop would otherwise still get through.
    EXPECT_TRUE(backend.isRecovering());
    EXPECT_TRUE(view->reconnecting());
    EXPECT_EQ(fixture.work->suspension(),
              "The emulator is reconnecting. Input is paused until a fresh frame arrives.");
    EXPECT_FALSE(view->input().touches) << "the person's touches are paused";
    ASSERT_TRUE(fixture.drive([&] { return !backend.isRecovering(); }));

    EXPECT_EQ(fixture.phases, (std::vector<std::string>{"reconnecting: Frames stopped arriving",
                                                        "reconnect 1: reopening gRPC streams",
                                                        "live: fresh frame after reconnect 1"}));
    EXPECT_EQ(fixture.notices, (std::vector<std::string>{"Reconnecting to Pixel 8. Input is paused.",
                                                         "Reconnected to Pixel 8."}));
    EXPECT_EQ(fixture.records, (std::vector<std::string>{"drop: Frames stopped arriving",
                                                         "drop: The gRPC connection stopped responding"}));
    EXPECT_EQ(fixture.attempts.at(0).second - dropped, 250ms) << "the first attempt waits a quarter second";
    EXPECT_FALSE(view->reconnecting());
    EXPECT_EQ(fixture.work->suspension(), std::nullopt);
    EXPECT_TRUE(view->input().touches) << "touches go to the new input stream";
    EXPECT_TRUE(view->input().keys);

    // The mirror runs on: a later drop reconnects again.
    EXPECT_EQ(fixture.run(backend.restartMirror()), std::nullopt);
    EXPECT_FALSE(backend.isRecovering());
    // The attempt number starts again with each drop, so this second reconnect is called
    // "reconnect 1" as well.
    EXPECT_EQ(fixture.phases.back(), "live: fresh frame after reconnect 1");
    EXPECT_TRUE(fixture.ends.empty());
}

TEST(EmulatorBackend, GivesUpAfterFiveFailedAttemptsOnTheSchedule) {
    BackendFixture fixture;
    fixture.make();
    auto& backend = *fixture.backend;
    fixture.run(backend.start());
    auto dropped = fixture.clock.now().time_since_epoch();
    std::filesystem::remove(fixture.folder / "pid_1.ini");

    backend.streamClosed("Frames stopped arriving");
    ASSERT_TRUE(fixture.drive([&] { return !fixture.ends.empty(); }));
    const std::string failure = "The emulator's gRPC port is unavailable";
    EXPECT_EQ(fixture.ends, (std::vector<std::string>{
                                "The emulator's gRPC stream stopped and 5 reconnects failed: " + failure}));
    EXPECT_EQ(fixture.phases.back(), "ended: " + fixture.ends[0]);
    // Asserted rather than expected, because the loop below indexes into the list and would read
    // past its end if an attempt were lacking.
    ASSERT_EQ(fixture.attempts.size(), 5u);
    // 0.25 s after the drop, then 0.5, 1, 2 and 2 s after each failure.
    const std::vector<Clock::Duration> schedule{250ms, 750ms, 1750ms, 3750ms, 5750ms};
    for (std::size_t n = 0; n < 5; ++n) {
        EXPECT_EQ(fixture.attempts[n].first, "reconnect " + std::to_string(n + 1));
        // The failures take no virtual time, so the waits simply add up: 250, then 250 + 500 =
        // 750, 750 + 1000 = 1750, 1750 + 2000 = 3750 and 3750 + 2000 = 5750 ms after the drop.
        EXPECT_EQ(fixture.attempts[n].second - dropped, schedule[n]) << n;
        // The first record is the drop itself, so the failure of attempt n + 1 is found at index n
        // + 1.
        EXPECT_EQ(fixture.records[n + 1], "retry " + std::to_string(n + 1) + " failed: " + failure);
    }
    EXPECT_TRUE(backend.isEnded());
    EXPECT_TRUE(backend.isRecovering()) << "the pause stays until the model tears the backend down";
    fixture.run(backend.stop());
    EXPECT_EQ(fixture.phases.back(), "stopped: teardown confirmed");
}

TEST(EmulatorBackend, AnEmulatorShutDownWhileRecoveringEndsTheSession) {
    BackendFixture fixture;
    fixture.make();
    fixture.run(fixture.backend->start());
    // The flag is read each time the backend asks for the emulator's presence, so a change after
    // the start takes effect at the next question.
    fixture.present = false;
    fixture.backend->streamClosed("The gRPC connection stopped responding");
    ASSERT_TRUE(fixture.drive([&] { return !fixture.ends.empty(); }));
    EXPECT_EQ(fixture.ends, (std::vector<std::string>{"Pixel 8 was shut down"}));
    // Presence is settled before the first attempt is announced: a device known to be gone ends
    // the session without using up any of the five attempts.
    EXPECT_TRUE(fixture.attempts.empty());
}

TEST(EmulatorBackend, TeardownDuringTheSequenceEndsItSilently) {
    BackendFixture fixture;
    fixture.make();
    auto& backend = *fixture.backend;
    fixture.run(backend.start());
    std::filesystem::remove(fixture.folder / "pid_1.ini");
    backend.streamClosed("Frames stopped arriving");
    // Let the first attempt fail, then tear down while the sequence waits for the second.
    ASSERT_TRUE(fixture.drive([&] { return fixture.records.size() >= 2; }));
    fixture.run(backend.stop());
    EXPECT_TRUE(fixture.ends.empty());
    for (const auto& text : fixture.phases) {
        EXPECT_FALSE(text.starts_with("ended: ")) << text;
    }
    EXPECT_EQ(fixture.phases.back(), "stopped: teardown confirmed");
    // The stop is driven by a loop that moves the clock past waits of up to 2 s, so a sequence
    // that outlived the teardown could reach its second attempt, due half a second after the first
    // failed. One attempt shows that it was cancelled.
    EXPECT_EQ(fixture.attempts.size(), 1u);
}

TEST(EmulatorBackend, FiveDropsInTwoMinutesEndTheSessionThoughEachReconnected) {
    BackendFixture fixture;
    fixture.make();
    auto& backend = *fixture.backend;
    fixture.run(backend.start());
    for (int drop = 1; drop <= 4; ++drop) {
        // Each reason carries its number, so the final message can be traced to the fifth drop. A
        // reconnect takes only 250 ms of virtual time, which keeps all five drops well inside the
        // two minutes.
        backend.streamClosed("Frames stopped arriving " + std::to_string(drop));
        ASSERT_TRUE(fixture.drive([&] { return !backend.isRecovering(); })) << drop;
        EXPECT_EQ(fixture.phases.back(), "live: fresh frame after reconnect 1") << drop;
    }
    backend.streamClosed("Frames stopped arriving 5");
    ASSERT_TRUE(fixture.drive([&] { return !fixture.ends.empty(); }));
    EXPECT_EQ(fixture.ends, (std::vector<std::string>{
                                "The connection dropped 5 times in 2 minutes: Frames stopped arriving 5"}));
    EXPECT_EQ(fixture.attempts.size(), 4u) << "the fifth drop is given up before any attempt";
    EXPECT_TRUE(backend.isEnded());
}

// The agents' restart through the handler the backend installs into its controller: it reconnects
// and answers nothing once live again; asked while a reconnect runs it waits for that one and adds
// no drop; a reconnect that gives up, an ended stream and a released backend each answer why.
TEST(EmulatorBackend, AnAgentsRestartReconnectsTheMirrorAndSaysHowItWent) {
    BackendFixture fixture;
    fixture.make();
    auto& backend = *fixture.backend;
    EXPECT_EQ(fixture.run(backend.restartMirror()), "The stream isn't live.") << "not started";
    EXPECT_FALSE(fixture.restart) << "installed by the start";
    fixture.run(backend.start());
    ASSERT_TRUE(fixture.restart);

    EXPECT_EQ(fixture.run(fixture.restart()), std::nullopt);
    // A restart that was asked for goes through the same path as a lost stream and is recorded as
    // a drop too.
    EXPECT_EQ(fixture.records, std::vector<std::string>{"drop: Reconnect requested"});
    EXPECT_EQ(fixture.phases.back(), "live: fresh frame after reconnect 1");

    backend.streamClosed("Frames stopped arriving");
    EXPECT_EQ(fixture.run(fixture.restart()), std::nullopt);
    EXPECT_EQ(fixture.records,
              (std::vector<std::string>{"drop: Reconnect requested", "drop: Frames stopped arriving"}));
    EXPECT_FALSE(backend.isRecovering());

    std::filesystem::remove(fixture.folder / "pid_1.ini");
    // The handler waits through all five failing attempts before it answers. Their waits are 2 s
    // or less, so the run needs no permission to take longer ones.
    EXPECT_EQ(fixture.run(fixture.restart()), "The emulator didn't come back.");
    EXPECT_EQ(fixture.ends.size(), 1u);
    EXPECT_EQ(fixture.run(fixture.restart()), "The stream isn't live.");

    fixture.run(backend.stop());
    // Releases the fixture's hold on the backend while the installed handler lives on in the
    // fixture, so the handler must cope with a backend that is gone. The local reference `backend`
    // must not be used from here on.
    fixture.backend.reset();
    EXPECT_EQ(fixture.run(fixture.restart()), "The session has ended.");
}

TEST(EmulatorBackend, ARefusedInputStreamHandsTouchesToTheHelperForGood) {
    BackendFixture fixture({"--refuse", "streamInputEvent"});
    fixture.make();
    auto& backend = *fixture.backend;
    fixture.run(backend.start());
    auto& input = backend.view()->input();
    ASSERT_TRUE(fixture.drive([&] { return input.touchesRefused; }));
    EXPECT_EQ(fixture.records,
              (std::vector<std::string>{"input fallback: The gRPC input stream ended; using the helper"}));
    EXPECT_EQ(fixture.helperWarmed, 2) << "once at the start, once more for the fallback";
    input.touch(TouchAction::down, 0.5, 0.5);
    input.touch(TouchAction::up, 0.5, 0.5);
    {
        // The recording helper appends under this mutex, so the list is read under it as well. It
        // holds operation codes only, for posts and calls alike, in the order they came.
        std::lock_guard lock(fixture.helper->mutex);
        EXPECT_EQ(fixture.helper->operations,
                  (std::vector<std::uint8_t>{TouchHelper::touchOperation, TouchHelper::touchOperation}));
    }

    // A reconnection keeps the helper: the refused stream is not asked for again.
    EXPECT_EQ(fixture.run(backend.restartMirror()), std::nullopt);
    EXPECT_EQ(fixture.phases.back(), "live: fresh frame after reconnect 1");
    auto lines = fixture.server->lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "refusing streamInputEvent"), 1);
    EXPECT_TRUE(input.touchesRefused);
    EXPECT_FALSE(input.touches);
}

// The buttons an emulator has reach its key shell while the mirror is live, and only then: the
// side button and the crown are an iPhone's, a press while the mirror reconnects would land behind
// the paused picture, and a screenshot after teardown has no device to come from.
TEST(EmulatorBackend, ButtonsAndScreenshotsServeOnlyALiveMirror) {
    BackendFixture fixture;
    fixture.loggingKeyShell();
    fixture.make();
    auto& backend = *fixture.backend;
    fixture.run(backend.start());
    // Neither of these two presses may leave a line in the log. That is checked by the exact list
    // further down, after later keys are known to have arrived.
    backend.press(HardwareButton::sideButton);
    backend.press(HardwareButton::crownUp);
    backend.press(HardwareButton::back);
    ASSERT_TRUE(fixture.keyShellTook("cmd input keyevent 4"));

    backend.streamClosed("Frames stopped arriving");
    ASSERT_TRUE(backend.isRecovering());
    // A press during the reconnect is dropped, not queued. Had it been kept, its line "cmd input
    // keyevent 3" would appear in the list below.
    backend.press(HardwareButton::home);
    ASSERT_TRUE(fixture.drive([&] { return !backend.isRecovering(); }));
    backend.press(HardwareButton::volumeUp);
    ASSERT_TRUE(fixture.keyShellTook("cmd input keyevent 24"));
    EXPECT_EQ(fixture.keyShellLines(),
              (std::vector<std::string>{"cmd input keyevent 4", "cmd input keyevent 24"}));

    fixture.run(backend.stop());
    EXPECT_EQ(startFailure([&] { fixture.run(backend.screenshot()); }), "No device is connected.");
}

TEST(EmulatorBackend, KeysThatCannotConfirmTheirStopEndTheReconnectAndKeepTheLease) {
    BackendFixture fixture;
    // Has to come before make: it also sets keysOnVirtualTime, which services() reads when it
    // decides whether the key shell runs on the test's clock.
    fixture.stubbornKeyShell();
    fixture.make();
    auto& backend = *fixture.backend;
    fixture.run(backend.start());
    backend.press(HardwareButton::home);
    // Waits until the shell has really taken a line, so there is a running shell whose end the
    // reconnect must confirm.
    ASSERT_TRUE(fixture.keyShellTook("cmd input keyevent 3"));
    auto keysBefore = fixture.keysClock.now();

    backend.streamClosed("Frames stopped arriving");
    ASSERT_TRUE(fixture.drive([&] { return !fixture.ends.empty(); }));
    const std::string problem = "Key input or clipboard restoration could not be confirmed.";
    EXPECT_EQ(fixture.ends,
              (std::vector<std::string>{"Reconnect stopped because teardown could not be confirmed: " +
                                        problem + ". The device lease is kept."}));
    EXPECT_EQ(fixture.records,
              (std::vector<std::string>{"drop: Frames stopped arriving", "retry 1 failed: " + problem}));
    EXPECT_EQ(fixture.attempts.size(), 1u) << "no second attempt after an unconfirmed cleanup";
    // The time passes on the keys' own virtual clock, which drive moves on one poll interval at a
    // time, so the 15 s cost little real time.
    EXPECT_GE(fixture.keysClock.now() - keysBefore, 15s) << "the shell was given its time to leave";

    // The teardown reports the doubt, so the device's lease is kept.
    bool unconfirmed = false;
    try {
        // The exception thrown inside the coroutine comes back out of run through its future. If
        // stop returned normally, the flag would stay false and the check below would fail.
        fixture.run(backend.stop());
    } catch (const BackendFailure& failure) {
        unconfirmed = failure.kind() == BackendFailure::Kind::cleanupUnconfirmed;
        EXPECT_STREQ(failure.what(), problem.c_str());
    }
    EXPECT_TRUE(unconfirmed);
    EXPECT_EQ(fixture.phases.back(), "teardown uncertain: " + problem + ". The device lease is kept.");
}

} // namespace
} // namespace obrisk
