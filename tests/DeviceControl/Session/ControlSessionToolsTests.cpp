// Routing, the device audit, the acting wrapper and settling.

#include "DeviceControl/Session/ControlSession.h"

#include "DeviceControl/Screen/ControlAudit.h"

#include "ScreenFixtures.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using testing::button;
using testing::Node;
using testing::screen;

// Records which diagnostics entry got which tool.
class RoutedDiagnostics : public ControlSessionDiagnostics {
public:
    // Answers at once with the tool name under "web", while the other override uses "condition".
    // The key in the reply therefore shows which entry the session chose, and its value shows the
    // name arrived unchanged.
    boost::asio::awaitable<ControlReply> webCall(ControlSession&, std::string tool, ControlArgs,
                                                 ControlMeter&, CallContext) override {
        co_return ControlReply{JSONValue(JSONObject{{"web", JSONValue(tool)}}), {}};
    }
    boost::asio::awaitable<ControlReply> conditions(ControlSession&, std::string tool, ControlArgs,
                                                    ControlMeter&, CallContext) override {
        co_return ControlReply{JSONValue(JSONObject{{"condition", JSONValue(tool)}}), {}};
    }
};

// Two ways into the code under test: the acting helpers go through act with a body, and settle
// calls the settling step directly, so no body runs and `baselines` stays as it was.
class ControlSessionToolsTest : public testing::SessionFixture {
protected:
    // Runs `acting` with a body that performs one tap and returns `result`.
    std::future<ControlReply> startActing(JSONObject args, JSONValue result = JSONObject{},
                                          std::exception_ptr failure = nullptr) {
        ControlArgs arguments(std::move(args));
        // A lambda coroutine keeps its captures in the closure, not in its own frame, so the
        // closure has to outlive each suspension. That is why the body is moved into act and not
        // left as a local of this helper.
        ControlSession::Body body =
            [this, result,
             failure](std::optional<ControlTree> baseline) -> boost::asio::awaitable<JSONValue> {
            // Readings are numbered from 1 in these tests, so 0 can stand for "no baseline was
            // passed".
            baselines.push_back(baseline ? baseline->generation() : 0);
            // The gesture goes out before the failure is raised, so even a failing body has
            // already reached the device.
            co_await device->perform(ControlGesture{});
            if (failure) {
                std::rethrow_exception(failure);
            }
            co_return result;
        };
        // Only starts the call. The caller gets a future, which lets a test have several acting
        // calls under way before it finishes one.
        return start(session->run(session->acting().act(std::move(arguments), meter(), std::move(body), {})));
    }
    ControlReply acting(JSONObject args, JSONValue result = JSONObject{},
                        std::exception_ptr failure = nullptr) {
        auto future = startActing(std::move(args), std::move(result), failure);
        return finish(future);
    }
    // Turns the thrown error into "kind: message" text. The "no failure" fallback makes a call
    // that unexpectedly succeeds show up as a mismatch in the comparison.
    std::string actingFailure(JSONObject args, std::exception_ptr failure = nullptr) {
        try {
            acting(std::move(args), JSONObject{}, failure);
        } catch (...) {
            return describe(std::current_exception());
        }
        return "no failure";
    }
    JSONValue settle(ControlSettleOptions options, std::optional<ControlTree> baseline = std::nullopt,
                     std::optional<JSONValue> baselineFailure = std::nullopt) {
        return onSession(
            session->acting().settle(std::move(baseline), std::move(baselineFailure), options, meter(), {}));
    }
    // The order is poll, quiet, timeout. All three have the same type, so two swapped values would
    // still compile and only shift the expected numbers.
    static ControlSettleOptions options(Clock::Duration poll, Clock::Duration quiet,
                                        Clock::Duration timeout) {
        return {poll, quiet, timeout};
    }

    std::vector<std::int64_t> baselines; // generation of each body's baseline, 0 when absent
};

TEST_F(ControlSessionToolsTest, ToolsNoFamilyClaimsAreNotTools) {
    // "Device_audit" differs from the real "device_audit" only by its capital, so names are
    // matched with case.
    for (const char* name : {"device_foo", "Device_audit", "device_info", ""}) {
        EXPECT_EQ(failure(name), std::string("unknownMethod: ") + name + " is not a tool.");
    }
    EXPECT_TRUE(device->calls.empty()) << "the device was never touched";
}

TEST_F(ControlSessionToolsTest, WebAndConditionToolsGoToTheDiagnostics) {
    makeSession(device, std::make_shared<RoutedDiagnostics>());
    // Looping over the published lists means a newly listed tool is routed here too, without an
    // edit to the loops.
    for (const auto& tool : ControlSessionDiagnostics::webTools()) {
        EXPECT_EQ(field(call(tool).json, "web"), JSONValue(tool));
    }
    for (const auto& tool : ControlSessionDiagnostics::conditionTools()) {
        EXPECT_EQ(field(call(tool).json, "condition"), JSONValue(tool));
    }
    // The fixed sizes keep the loops honest: an empty list would pass them without a single check.
    // Adding or removing a tool means changing these numbers.
    EXPECT_EQ(ControlSessionDiagnostics::webTools().size(), 6u);
    EXPECT_EQ(ControlSessionDiagnostics::conditionTools().size(), 10u);
}

TEST_F(ControlSessionToolsTest, AuditPublishesAFreshTreeWithItsFindings) {
    ControlNode shown = screen({Node("button").label("").interactive(), button("OK")});
    device->screens = {shown};
    // The settle argument is passed on purpose: the audit accepts it, yet the single "snapshot"
    // call checked below shows it has no effect.
    JSONValue reply = call("device_audit", {{"settle", JSONValue(true)}}).json;
    // Generation 1, because this is the first tree the session reads and the reply must report
    // snapshot 1.
    auto expected = ControlAudit::findings(ControlTree(shown, 1));
    // Without this check, two empty lists would compare equal below and prove nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(field(reply, "snapshot"), JSONValue(1));
    EXPECT_EQ(field(reply, "count"), JSONValue(expected.size()));
    EXPECT_EQ(field(reply, "findings"), JSONValue(expected));
    EXPECT_EQ(session->strandState().latest->generation(), 1);
    EXPECT_EQ(device->calls, std::vector<std::string>{"snapshot"})
        << "no gate, no still-picture wait, no settle";
}

// The numeric cases lie outside their ranges: 5 is under the minimum of 10, 30001 is one over
// 30000 and -1 is one under 0. They leave out "settle" itself, so the settle numbers are checked
// even when no settling was asked for.
TEST_F(ControlSessionToolsTest, SettleArgumentsAreCheckedBeforeAnythingHappens) {
    struct Case {
        JSONObject args;
        const char* failure;
    } cases[] = {
        {{{"settlePollMs", JSONValue(5)}},
         "invalidParams: settlePollMs must be a whole number from 10 to 5000."},
        {{{"settle", JSONValue("yes")}}, "invalidParams: settle must be true or false."},
        {{{"settleQuietMs", JSONValue(30001)}},
         "invalidParams: settleQuietMs must be a whole number from 0 to 30000."},
        {{{"settleTimeoutMs", JSONValue(-1)}},
         "invalidParams: settleTimeoutMs must be a whole number from 0 to 60000."},
    };
    for (auto& c : cases) {
        EXPECT_EQ(actingFailure(c.args), c.failure);
    }
    // A refusal has to come before both the device and the body, otherwise a call reported as
    // invalid could still have tapped.
    EXPECT_TRUE(device->calls.empty());
    EXPECT_TRUE(baselines.empty());
}

TEST_F(ControlSessionToolsTest, ActingRecordsInputAndRepliesWithAnObject) {
    // One identity for each of the two frame readings: the first is taken before the gesture, the
    // second after it.
    device->frames = {"frame-7", "frame-8"};
    // The body returns a string here. The wrapper needs an object to add its own members to, so
    // any other result is replaced by an empty one.
    auto reply = acting({}, JSONValue("not an object"));
    EXPECT_EQ(reply.json, JSONValue(JSONObject{}));
    EXPECT_TRUE(reply.binary.empty());
    // The clock does not move during this call, so the stamps can be compared with the current
    // time exactly.
    EXPECT_EQ(session->strandState().barrier.lastInput, clock.now());
    EXPECT_EQ(session->strandState().barrier.pendingSince, clock.now());
    EXPECT_EQ(session->strandState().barrier.seenFrameID, "frame-7");
    EXPECT_EQ(baselines, std::vector<std::int64_t>{0}) << "no baseline without settle";
    // The frame before the input, and the one shown once it was sent.
    EXPECT_EQ(session->strandState().barrier.deliveredFrameID, "frame-8");
    EXPECT_EQ(session->strandState().barrier.screenshotOwedSince, clock.now());
    // The order matters: reading the identity only after perform would record a frame that may
    // already show the result as the one seen before the input.
    EXPECT_EQ(device->calls, (std::vector<std::string>{"frameIdentity", "perform", "frameIdentity"}));
}

TEST_F(ControlSessionToolsTest, AFailedBodyCountsAsInputUnlessNothingWasFound) {
    clock.advance(10s);
    // The helper's body did perform a gesture, yet no input is recorded. The wrapper goes by the
    // kind of error: notFound is taken to mean that nothing was sent.
    EXPECT_EQ(actingFailure({}, std::make_exception_ptr(ControlError::notFound("No such button."))),
              "notFound: No such button.");
    EXPECT_FALSE(session->strandState().barrier.lastInput);
    EXPECT_FALSE(session->strandState().barrier.screenshotOwedSince) << "nothing sent, no frame owed";

    device->frames = {"before"};
    // Any input may have landed before a "failed" error, so this one is stamped like a success and
    // keeps the frame identity read before the body ran.
    EXPECT_EQ(actingFailure({}, std::make_exception_ptr(ControlError::failed("Touch lost."))),
              "failed: Touch lost.");
    EXPECT_EQ(session->strandState().barrier.lastInput, clock.now());
    EXPECT_EQ(session->strandState().barrier.seenFrameID, "before");

    device->frames = {std::nullopt};
    clock.advance(5s);
    EXPECT_NO_THROW(acting({}));
    EXPECT_EQ(session->strandState().barrier.seenFrameID, "before")
        << "an absent identity keeps the previous one";
}

// With 400 ms for each gesture the waits come to about 0, 400 and 800 ms. The third is accepted
// from 400 ms up to just under 1 s beyond the second, which leaves room for small extra waits but
// not for a lost turn.
TEST_F(ControlSessionToolsTest, TheGateLetsOneActingCallAtATimeAndMetersTheWait) {
    device->takes["perform"] = 400ms;
    // All three are started before the first is finished; finishing them one by one would leave
    // nobody in the queue.
    auto first = startActing({});
    auto second = startActing({});
    auto third = startActing({{"settle", JSONValue(false)}});
    finish(first);
    finish(second);
    finish(third);
    ASSERT_EQ(meters.size(), 3u);
    EXPECT_EQ(meters[0].queued(), 0ms);
    EXPECT_GE(meters[1].queued(), 400ms);
    EXPECT_GE(meters[2].queued(), meters[1].queued() + 400ms) << "first come, first served";
    EXPECT_LT(meters[2].queued(), meters[1].queued() + 1s);
}

TEST_F(ControlSessionToolsTest, ACallerHoldingTheGateIsNotQueuedBehindItself) {
    OneShot<> release;
    // The stored copy and `release` share one event, so settling `release` at the end frees the
    // gesture that waits on the copy.
    device->holds["perform"] = release;
    auto holder = startActing({});
    ControlArgs step(JSONObject{});
    // Marks the call as coming from someone who already owns the gate. Without it the step would
    // queue behind the holder, which cannot end before `release` is settled further down, and
    // finishing the step would not succeed.
    step.holdsActionGate = true;
    // The holder must already be waiting inside perform at this point. Otherwise clearing the
    // holds would let it through and the time-out check below would fail.
    device->holds.clear();
    ControlSession::Body body = [](std::optional<ControlTree>) -> boost::asio::awaitable<JSONValue> {
        co_return JSONValue(JSONObject{{"step", JSONValue(1)}});
    };
    auto inner = start(session->run(session->acting().act(step, meter(), body, {})));
    EXPECT_EQ(field(finish(inner).json, "step"), JSONValue(1)) << "ran while another call holds the gate";
    // A zero wait only asks whether the holder is done. It must still be pending, or the step
    // could simply have run after it.
    EXPECT_EQ(holder.wait_for(0s), std::future_status::timeout);
    release.settle();
    EXPECT_NO_THROW(finish(holder));
}

TEST_F(ControlSessionToolsTest, SettlingCapturesABaselineAndRefreshesTheNode) {
    // The first screen is the baseline, the second is what the settling sees. The added text
    // pushes "Next" from the second element to the third, so its ref goes from s1e2 to one ending
    // in e3.
    device->screens = {screen({button("Next")}), screen({Node("text").label("Page 2"), button("Next")})};
    auto reply = acting({{"settle", JSONValue(true)}, {"settleQuietMs", JSONValue(100)}},
                        JSONValue(JSONObject{{"node", JSONValue(JSONObject{{"role", JSONValue("button")},
                                                                           {"label", JSONValue("Next")},
                                                                           {"ref", JSONValue("s1e2")}})}}));
    EXPECT_EQ(baselines, std::vector<std::int64_t>{1}) << "a baseline is read when no tree was published";
    JSONValue settled = field(reply.json, "settle");
    EXPECT_EQ(field(settled, "settled"), JSONValue(true));
    EXPECT_TRUE(settled["diff"]);
    // Taken from the reply, because the final generation depends on how many readings the settling
    // needed.
    std::int64_t last = *field(settled, "snapshot").asInt();
    EXPECT_EQ(session->strandState().latest->generation(), last);
    EXPECT_EQ(field(field(reply.json, "node"), "ref"), JSONValue("s" + std::to_string(last) + "e3"));

    // Role and label now match two buttons, so the node from the body cannot be tied to one of
    // them and becomes null instead of carrying a ref that might point at the wrong one.
    device->screens = {screen({button("Next"), button("Next")})};
    reply = acting({{"settle", JSONValue(true)}, {"settleQuietMs", JSONValue(0)}},
                   JSONValue(JSONObject{{"node", JSONValue(JSONObject{{"role", JSONValue("button")},
                                                                      {"label", JSONValue("Next")}})}}));
    EXPECT_EQ(baselines.back(), last) << "the published tree is the baseline";
    EXPECT_TRUE(field(reply.json, "node").isNull()) << "two candidates: no guess";
}

TEST_F(ControlSessionToolsTest, ABaselineThatCannotBeReadOnlyChangesTheSettleReport) {
    // The first snapshot is the baseline reading, so the failure strikes before the body has run.
    device->failNext("snapshot", ControlError::failed("Reader crashed."));
    auto reply = acting({{"settle", JSONValue(true)}}, JSONValue(JSONObject{{"at", JSONValue(1)}}));
    EXPECT_EQ(field(reply.json, "at"), JSONValue(1));
    EXPECT_EQ(field(reply.json, "settle"),
              JSONValue::parse(R"({"settled":false,"error":{"kind":"failed","message":"Reader crashed."}})"));
    EXPECT_EQ(device->count("perform"), 1u) << "the verb still ran";
}

// The first reading is at 0 ms and the next ones follow a poll apart. A still screen with poll 50
// and quiet 300 is read at 0, 50, up to 300: 7 polls. With three screens and quiet 100, the last
// change is seen at 100, so stillness is reached at 200 after 5 polls. Quiet 0 still needs a
// second, equal reading, hence 2 polls. When quiet and time-out both fall at 300, the quiet period
// wins.
TEST_F(ControlSessionToolsTest, SettlePolls) {
    struct Case {
        const char* name;
        std::size_t distinctScreens; // screens differ for this many readings, then stay
        ControlSettleOptions options;
        bool settled;
        std::int64_t polls;
        std::int64_t elapsedMs;
    } cases[] = {
        {"time-out 0 reads once", 1, options(50ms, 300ms, 0ms), false, 1, 0},
        {"quiet 0 on a still screen", 1, options(50ms, 0ms, 5s), true, 2, 50},
        {"still screen", 1, options(50ms, 300ms, 5s), true, 7, 300},
        {"changes restart the quiet period", 3, options(50ms, 100ms, 5s), true, 5, 200},
        {"never still", 1000, options(100ms, 300ms, 1s), false, 11, 1000},
        {"quiet met as time runs out", 1, options(100ms, 300ms, 300ms), true, 4, 300},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device and session for each case, so no published tree or leftover screen carries
        // over. The clock is shared, so elapsedMs has to be relative to the start of the settling.
        makeSession(std::make_shared<testing::FakeDeviceController>(ControlDeviceKind::simulator, &clock));
        for (std::size_t i = 0; i < c.distinctScreens; ++i) {
            device->screens.push_back(screen({button("Item " + std::to_string(i))}));
        }
        JSONValue reply = settle(c.options);
        EXPECT_EQ(field(reply, "settled"), JSONValue(c.settled));
        EXPECT_EQ(field(reply, "polls"), JSONValue(c.polls));
        EXPECT_EQ(field(reply, "elapsedMs"), JSONValue(c.elapsedMs));
        EXPECT_EQ(field(reply, "snapshot"), JSONValue(session->trees().generation())) << "the last reading";
        EXPECT_EQ(session->strandState().latest->generation(), session->trees().generation())
            << "and it is published";
        // No baseline was passed in, so there is nothing to compare with.
        EXPECT_FALSE(reply["diff"]);
    }
}

TEST_F(ControlSessionToolsTest, SettleFailuresBecomeItsReport) {
    JSONValue given = ControlSessionActing::settleFailure(std::make_exception_ptr(ControlError::busy("x")));
    // A baseline failure handed in comes back unchanged as the whole report.
    EXPECT_EQ(settle(options(50ms, 0ms, 1s), std::nullopt, given), given);
    EXPECT_EQ(device->count("snapshot"), 0u) << "a baseline failure reads nothing";

    device->screens = {screen({button("A")})};
    // Two failures are queued although a good screen is available, so one further attempt after
    // the first failure would fail as well.
    device->failNext("snapshot", ControlError::unavailable("Gone."));
    device->failNext("snapshot", ControlError::unavailable("Gone."));
    EXPECT_EQ(settle(options(50ms, 0ms, 1s)),
              JSONValue::parse(R"({"settled":false,"error":{"kind":"unavailable","message":"Gone."}})"));
    EXPECT_FALSE(session->strandState().latest) << "a failed settle publishes nothing";

    // An argument error is a different exception type, but it is reported in the same shape, with
    // invalidParams as its kind.
    EXPECT_EQ(ControlSessionActing::settleFailure(std::make_exception_ptr(ControlInvalid("bad"))),
              JSONValue::parse(R"({"settled":false,"error":{"kind":"invalidParams","message":"bad"}})"));
}

TEST_F(ControlSessionToolsTest, ACancelledSettleIsACancellation) {
    std::stop_source stop;
    device->screens = {screen({button("A")})};
    // The clock is not moved here, so the 300 ms quiet period cannot have passed and the settling
    // is still unfinished when the stop arrives.
    auto future = start(session->run(session->acting().settle(
        std::nullopt, std::nullopt, options(50ms, 300ms, 5s), meter(), CallContext(stop.get_token()))));
    stop.request_stop();
    runReady();
    // Checked before get, which would block for good on a future that is not ready. It also shows
    // the stop takes effect without the poll time running out.
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
    // Unlike device errors, cancellation leaves as an exception and is not folded into a settle
    // report.
    EXPECT_THROW(future.get(), Cancelled);
}

} // namespace
} // namespace obrisk
