// The UI helper's client against a real bridge process (a script) that starts a stand-in helper
// speaking the helper pipe: one launch per need, replies matched by id, the time limits, the ids
// wrapping past the reserved ones, posts, display reports, the helper ending by itself, the idle
// release of the tree reader, every way a launch fails, and stopping with its escalation and
// retries. Time limits run on the virtual clock; the processes are real.

#include "HelperFixture.h"
#include "Runtime/Cancellation.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using testing::HelperFixture;
using testing::helperSerial;
using Op = AndroidHelper::Op;

TEST(AndroidHelper, FirstCallsShareOneLaunchAndGetConsecutiveIds) {
    HelperFixture f;
    auto tree = f.start(Op::treeRead, {});
    auto clip = f.start(Op::clipboardRead, {});
    EXPECT_EQ(testing::settled(std::move(tree), "tree").size(), 0u);
    WireBytes clipBody = testing::settled(std::move(clip), "clipboard");
    EXPECT_EQ(std::string(clipBody.begin(), clipBody.end()), "clip");

    std::string sid = f.sid();
    ASSERT_EQ(sid.size(), 8u);
    EXPECT_EQ(f.bridgeCalls("push"),
              std::vector<std::string>{"-s SERIAL1 push " + f.bridge.path("agent.jar").string() +
                                       " /data/local/tmp/obrisk-" + sid + "/obrisk-agent.dex"});
    EXPECT_EQ(f.bridgeCalls("app_process"),
              std::vector<std::string>{
                  "-s SERIAL1 shell exec env CLASSPATH=/data/local/tmp/obrisk-" + sid +
                  "/obrisk-agent.dex app_process / local.obrisk.agent.HelperMain --sid=" + sid});
    auto seen = f.requests();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"1 32 ", "2 34 "}));
    EXPECT_TRUE(f.helper->status().treeHeld);
    EXPECT_FALSE(f.helper->status().changed);
    EXPECT_EQ(f.call(Op::foregroundAppRead), "front.app");
}

TEST(AndroidHelper, RepliesBecomeBodiesOrTheirErrors) {
    HelperFixture f;
    struct Case {
        const char* payload;
        const char* outcome;
    };
    const Case cases[] = {
        {"hello", "answered"},
        {"#fail:The view is gone.", "failed: The view is gone."},
        {"#busy:com.other.tests", "busy: Another UI automation is running on this device: com.other.tests"},
        {"#unsupported:No rotation here.", "unsupported: No rotation here."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HelperFixture::failure(f.start(Op::keyEvent, c.payload)), c.outcome) << c.payload;
    }
    EXPECT_EQ(f.call(Op::textInput, "typed text"), "typed text");
    EXPECT_TRUE(f.helper->status().changed);
}

TEST(AndroidHelper, AReplyAfterItsTimeLimitIsDroppedAndTheNextStillArrives) {
    HelperFixture f;
    EXPECT_EQ(f.call(Op::clipboardRead), "clip"); // started; the idle watch sleeps
    auto held = f.start(Op::clipboardRead, "#hold", 10s);
    f.clock.waitForSleepers(2);
    f.clock.advance(10s);
    EXPECT_EQ(HelperFixture::failure(std::move(held)), "timedOut: The device helper didn't answer in time.");
    // The stand-in answers the held request first, then this one: only this one is taken.
    EXPECT_EQ(f.call(Op::clipboardRead, "next"), "next");
    EXPECT_EQ(f.helper->status().pending, 0u);
}

// A caller that gives up stops waiting at once, not at the time limit, and the reply that comes
// later is dropped; one given up before it starts sends nothing.
TEST(AndroidHelper, ARequestGivenUpEndsAtOnceAndItsLateReplyIsDropped) {
    HelperFixture f;
    EXPECT_EQ(f.call(Op::clipboardRead), "clip");
    std::stop_source leaving;
    auto held = f.start(Op::clipboardRead, "#hold", 10s, leaving.get_token());
    f.clock.waitForSleepers(2);
    leaving.request_stop();
    EXPECT_THROW(testing::settled(std::move(held), "the given-up request"), Cancelled);
    EXPECT_EQ(f.call(Op::clipboardRead, "next"), "next");
    EXPECT_EQ(f.helper->status().pending, 0u);

    const std::size_t sent = f.requests().size();
    EXPECT_THROW(
        testing::settled(f.start(Op::treeRead, {}, 10s, leaving.get_token()), "a request given up first"),
        Cancelled);
    EXPECT_EQ(f.requests().size(), sent);
}

TEST(AndroidHelper, RequestIdsSkipTheReportIdAndThePostedMarkerWhenTheyWrap) {
    HelperFixture f("normal", 0xFFFFFFFEu);
    for (const char* payload : {"a", "b", "c"}) {
        EXPECT_EQ(f.call(Op::clipboardRead, payload), payload);
    }
    EXPECT_EQ(f.requests(), (std::vector<std::string>{"4294967294 34 a", "1 34 b", "2 34 c"}));
}

TEST(AndroidHelper, PostsGoOnlyToARunningHelperAndStartOneOtherwise) {
    HelperFixture f;
    f.helper->post(Op::touchEvent, WireBytes{0, 0, 1, 2, 3, 4, 0xFF, 0xFF});
    f.waitUntil([&] { return f.helper->status().running; }, "the post started the helper");
    EXPECT_FALSE(f.helper->status().changed); // dropped, not queued for later
    f.helper->post(Op::scrollEvent, WireBytes{'s', 'c', 'r', 'o', 'l', 'l'});
    f.call(Op::inputFlush); // written after the post, answered after it was read
    EXPECT_EQ(f.requests(), (std::vector<std::string>{"4294967295 2 scroll", "1 37 "}));
    EXPECT_TRUE(f.helper->status().changed);
    EXPECT_EQ(f.bridgeCalls("app_process").size(), 1u);
}

TEST(AndroidHelper, DisplayReportsReachTheCallback) {
    HelperFixture f("readydisplay");
    std::mutex mutex;
    std::vector<std::array<std::int64_t, 3>> reports;
    f.helper->setOnDisplay([&](std::int64_t width, std::int64_t height, std::int64_t degrees) {
        std::lock_guard lock(mutex);
        reports.push_back({width, height, degrees});
    });
    // The report in the same read as the ready line, then one before a reply.
    EXPECT_EQ(f.call(Op::keyEvent, "#display"), "");
    std::lock_guard lock(mutex);
    EXPECT_EQ(reports, (std::vector<std::array<std::int64_t, 3>>{{100, 200, 90}, {100, 200, 90}}));
}

TEST(AndroidHelper, AHelperThatEndsFailsItsRequestsAndTheNextUseStartsAnother) {
    struct Case {
        Op lastOp;
        bool inDoubt;
    };
    for (const Case c : {Case{Op::keyEvent, true}, Case{Op::treeRead, false}}) {
        HelperFixture f;
        EXPECT_EQ(f.call(Op::clipboardRead), "clip");
        std::string first = f.sid();
        auto silent = f.start(Op::clipboardRead, "#silent");
        auto ending = f.start(c.lastOp, "#exit");
        EXPECT_EQ(HelperFixture::failure(std::move(silent)), "unavailable: The device helper stopped.");
        EXPECT_EQ(HelperFixture::failure(std::move(ending)), "unavailable: The device helper stopped.");
        EXPECT_EQ(f.helper->status().inDoubt, c.inDoubt);
        EXPECT_EQ(f.call(Op::clipboardRead), "clip");
        EXPECT_NE(f.sid(), first);
        EXPECT_EQ(f.bridgeCalls("app_process").size(), 2u);
        EXPECT_EQ(testing::settled(f.stop(), "the stop"),
                  c.inDoubt ? std::optional<std::string>(
                                  "The device helper stopped unexpectedly after changing the device.")
                            : std::nullopt);
    }
}

TEST(AndroidHelper, AnIdleTreeReaderIsReleasedOnceAfterAMinute) {
    HelperFixture f;
    f.call(Op::treeRead);
    f.clock.advance(59s);
    f.call(Op::inputFlush);
    EXPECT_TRUE(f.helper->status().treeHeld);
    f.clock.advance(1s);
    EXPECT_FALSE(f.helper->status().treeHeld);
    f.clock.advance(30s);
    f.call(Op::inputFlush);
    EXPECT_EQ(f.requests(), (std::vector<std::string>{"1 32 ", "2 37 ", "4294967295 36 ", "3 37 "}));
}

TEST(AndroidHelper, LaunchFailuresSayWhatWentWrong) {
    {
        HelperFixture f;
        std::filesystem::remove(f.bridge.path("agent.jar"));
        EXPECT_EQ(HelperFixture::failure(f.start(Op::treeRead, {})),
                  "unavailable: The Android helper is missing from this build.");
        EXPECT_TRUE(f.bridge.log().empty());
    }
    {
        HelperFixture f;
        f.bridge.file("push-fails", "");
        std::string outcome = HelperFixture::failure(f.start(Op::treeRead, {}));
        EXPECT_EQ(outcome.rfind("unavailable: Couldn't reach the device: ", 0), 0u) << outcome;
        EXPECT_NE(outcome.find("adb: error: failed to copy"), std::string::npos) << outcome;
        EXPECT_EQ(f.bridgeCalls("rm -rf /data/local/tmp/obrisk-").size(), 1u);
        EXPECT_TRUE(f.bridgeCalls("app_process").empty());
        // The next use tries again.
        std::filesystem::remove(f.bridge.path("push-fails"));
        EXPECT_EQ(f.call(Op::clipboardRead), "clip");
    }
    {
        // Noise beyond the budget without the ready line fails at once, not at the limit.
        HelperFixture f("noready");
        EXPECT_EQ(HelperFixture::failure(f.start(Op::treeRead, {})),
                  "unavailable: The device helper didn't start.");
        EXPECT_EQ(f.bridgeCalls("pkill").size(), 1u);
        EXPECT_EQ(f.bridgeCalls("rm -rf").size(), 1u);
    }
    {
        HelperFixture f("quiet");
        auto reply = f.start(Op::treeRead, {});
        f.clock.waitForSleepers(1);
        f.clock.advance(15s);
        EXPECT_EQ(HelperFixture::failure(std::move(reply)), "unavailable: The device helper didn't start.");
        auto pkill = f.bridgeCalls("pkill");
        ASSERT_EQ(pkill.size(), 1u);
        EXPECT_NE(pkill[0].find("-sid="), std::string::npos);
    }
}

TEST(AndroidHelper, APhoneOnWiFiIsReachedThroughItsRoute) {
    HelperFixture f;
    f.routes.set({"192.168.1.20:5555", AdbLink::wifi}, helperSerial);
    EXPECT_EQ(f.call(Op::clipboardRead), "clip");
    auto launch = f.bridgeCalls("app_process");
    ASSERT_EQ(launch.size(), 1u);
    EXPECT_EQ(launch[0].rfind("-s 192.168.1.20:5555 shell exec env", 0), 0u) << launch[0];
}

TEST(AndroidHelper, StopPutsTheDeviceBackAndRemovesTheHelpersFiles) {
    for (const char* mode : {"normal", "exit1"}) {
        HelperFixture f(mode);
        f.call(Op::keyEvent, "k");
        std::string sid = f.sid();
        EXPECT_EQ(testing::settled(f.stop(), "the stop"), std::nullopt) << mode;
        EXPECT_EQ(f.bridgeCalls("rm -rf"),
                  std::vector<std::string>{"-s SERIAL1 shell rm -rf /data/local/tmp/obrisk-" + sid});
        EXPECT_FALSE(f.helper->status().running);
        std::size_t calls = f.bridge.log().size();
        EXPECT_EQ(HelperFixture::failure(f.start(Op::treeRead, {})),
                  "unavailable: The device helper has stopped.");
        EXPECT_EQ(f.bridge.log().size(), calls);
        EXPECT_EQ(testing::settled(f.stop(), "a second stop"), std::nullopt);
    }
    {
        // A client whose helper never ran stops without running anything.
        HelperFixture f;
        EXPECT_EQ(testing::settled(f.stop(), "the stop"), std::nullopt);
        EXPECT_TRUE(f.bridge.log().empty());
    }
}

TEST(AndroidHelper, AHelperThatNeverConfirmsIsEndedAndTheAnswerKept) {
    HelperFixture f("hang");
    f.call(Op::keyEvent, "k");
    auto stopped = f.stop();
    auto joined = f.stop(); // shares the run under way
    // Six seconds for the restored report, two for the exit, two after SIGTERM (ignored), SIGKILL.
    for (auto step : {6s, 2s, 2s}) {
        f.clock.waitForSleepers(2); // the idle watch and this wait
        f.clock.advance(step);
    }
    EXPECT_EQ(testing::settled(std::move(stopped), "the stop"),
              "The device helper couldn't confirm it put the device back.");
    EXPECT_EQ(testing::settled(std::move(joined), "the joined stop"),
              "The device helper couldn't confirm it put the device back.");
    EXPECT_EQ(f.bridgeCalls("pkill").size(), 1u);
    EXPECT_TRUE(f.bridgeCalls("rm -rf").empty());
    std::size_t calls = f.bridge.log().size();
    EXPECT_EQ(testing::settled(f.stop(), "a second stop"),
              "The device helper couldn't confirm it put the device back.");
    EXPECT_EQ(f.bridge.log().size(), calls);
}

// While the app quits, a helper that stopped answering holds its stop for two seconds: a second for
// the restored report, half a second each for the exit and after SIGTERM, then SIGKILL.
TEST(AndroidHelper, AHelperThatNeverConfirmsHoldsAQuitOnlyBriefly) {
    HelperFixture f("hang");
    f.call(Op::keyEvent, "k");
    std::stop_source quitting;
    quitting.request_stop();
    auto stopped = f.stop(quitting.get_token());
    for (Clock::Duration step : {Clock::Duration(1s), Clock::Duration(500ms), Clock::Duration(500ms)}) {
        f.clock.waitForSleepers(2); // the idle watch and this wait
        f.clock.advance(step);
    }
    EXPECT_EQ(testing::settled(std::move(stopped), "the stop"),
              "The device helper couldn't confirm it put the device back.");
    EXPECT_EQ(f.bridgeCalls("pkill").size(), 1u);
}

TEST(AndroidHelper, AFailedRemovalIsRetriedAlone) {
    HelperFixture f;
    f.call(Op::treeRead);
    f.bridge.file("rm-fails", "");
    EXPECT_EQ(testing::settled(f.stop(), "the stop"), "The device helper files could not be removed.");
    std::filesystem::remove(f.bridge.path("rm-fails"));
    EXPECT_EQ(testing::settled(f.stop(), "the second stop"), std::nullopt);
    EXPECT_EQ(f.bridgeCalls("rm -rf").size(), 2u);
    auto lines = f.bridge.lines("helper.log");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.ends_with(" eof"); }), 1);
}

} // namespace
} // namespace obrisk
