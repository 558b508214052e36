#include "ControlCoreFixture.h"

namespace obrisk::testing {
namespace {

// A host that runs one pair of sim-a and emu-a; `plan` is what its start would use.
class FakePairHost : public FakePoolHost, public ControlPairHost {
public:
    std::optional<ControlPairState> running;
    std::vector<ControlDevice> plan;
    std::vector<std::vector<ControlDevice>> startedWith;

    boost::asio::awaitable<std::vector<ControlDevice>> pairProposal(CallContext) override { co_return plan; }
    boost::asio::awaitable<ControlPairState> pairStart(std::vector<ControlDevice> consented) override {
        startedWith.push_back(consented);
        hostCalls.push_back("pairStart");
        running = ControlPairState{{inventory[0], "lean", {}},
                                   {inventory[1], "stock", "It kept its own settings."}};
        co_return *running;
    }
    boost::asio::awaitable<std::optional<ControlPairState>> pairActive() override { co_return running; }
    boost::asio::awaitable<void> pairStop() override {
        hostCalls.push_back("pairStop");
        running.reset();
        co_return;
    }
};

class ControlCorePairTest : public CoreFixture<FakePairHost> {
protected:
    ControlCorePairTest() {
        host->inventory = {device("sim-a"), device("emu-a", ControlDeviceKind::emulator), device("sim-b")};
        host->plan = {host->inventory[0], host->inventory[1]};
    }
    JSONValue pairCall(ControlClientID client, JSONObject params) {
        return call(client, "device_pair_call", JSONValue(std::move(params)));
    }
};

class ControlCorePairlessTest : public CoreFixture<FakeHost> { };

// Without a pair host, a pair call still runs on the two devices a connection opened itself.
TEST_F(ControlCorePairlessTest, APairCallRunsOnBothOpenDevicesAtOnce) {
    allowAll();
    auto me = addClient();
    EXPECT_EQ(failure(me, "device_pair_start"),
              "unsupported: This host cannot start an iOS and Android pair.");
    EXPECT_EQ(failure(me, "device_pair_stop"), "unsupported: This host cannot stop an iOS and Android pair.");
    std::string needsPair =
        "notGranted: device_pair_call needs exactly one open iOS device and one open Android "
        "device. Call device_pair_start, or device_open one of each.";
    JSONObject tap{{"method", JSONValue("device_tap")}};
    EXPECT_EQ(failure(me, "device_pair_call", JSONValue(tap)), needsPair);
    open(me, "sim-a");
    open(me, "sim-b");
    open(me, "emu-a");
    EXPECT_EQ(failure(me, "device_pair_call", JSONValue(tap)), needsPair) << "two iOS devices";
    call(me, "device_close", on("sim-b"));

    struct Case {
        JSONObject params;
        JSONValue iOSSettle;
        JSONValue androidSettle;
    };
    std::vector<Case> cases{
        {{}, JSONValue(true), JSONValue(true)},
        {{{"params", JSONValue(JSONObject{{"settle", JSONValue(false)}})}},
         JSONValue(false),
         JSONValue(false)},
        {{{"ios", JSONValue(JSONObject{{"settle", JSONValue(false)}, {"deviceId", JSONValue("elsewhere")}})}},
         JSONValue(false),
         JSONValue(true)},
    };
    for (Case& c : cases) {
        c.params["method"] = JSONValue("device_tap");
        JSONValue reply = call(me, "device_pair_call", JSONValue(c.params));
        EXPECT_EQ(member(member(member(reply, "ios"), "result"), "settle"), c.iOSSettle);
        EXPECT_EQ(member(member(member(reply, "android"), "result"), "settle"), c.androidSettle);
        EXPECT_EQ(member(member(member(reply, "ios"), "result"), "deviceId"), JSONValue("sim-a"));
        EXPECT_EQ(member(member(member(reply, "android"), "result"), "deviceId"), JSONValue("emu-a"));
    }

    // Images are joined iOS first; a failure on one side fails only its half. The pair call's
    // meter holds what both members spent on their devices.
    sessions["sim-a"]->binaryFor = "device_screenshot";
    sessions["emu-a"]->binaryFor = "device_screenshot";
    sessions["sim-a"]->deviceTime = 3ms;
    sessions["emu-a"]->deviceTime = 5ms;
    auto shooting = startCall(me, "device_pair_call", JSONObject{{"method", JSONValue("device_screenshot")}});
    ControlReply shot = finish(shooting);
    EXPECT_EQ(meters.back().device(), 8ms);
    EXPECT_EQ(shot.binary, "BIN-device_screenshotBIN-device_screenshot");
    EXPECT_EQ(member(member(shot.json, "ios"), "binary"),
              JSONValue(JSONObject{{"offset", JSONValue(0)}, {"length", JSONValue(21)}}));
    EXPECT_EQ(member(member(shot.json, "android"), "binary"),
              JSONValue(JSONObject{{"offset", JSONValue(21)}, {"length", JSONValue(21)}}));
    sessions["sim-a"]->unsupported["device_press"] = "No buttons here.";
    JSONValue half = call(me, "device_pair_call", JSONObject{{"method", JSONValue("device_press")}});
    EXPECT_EQ(member(half, "ok"), JSONValue(false));
    EXPECT_TRUE(has(member(half, "ios"), "error"));
    EXPECT_TRUE(has(member(half, "android"), "result"));
}

// A pair call's pictures wait whole for its client in one reply, bounded as a batch's are: joined
// iOS first, the member whose part would pass the bound is answered with an error that names it, and
// a part that fits is kept either way.
TEST_F(ControlCorePairlessTest, APairCallsJoinedPicturesAreBoundedAsABatchsAre) {
    allowAll();
    auto me = addClient();
    open(me, "sim-a");
    open(me, "emu-a");
    sessions["sim-a"]->binaryFor = "device_screenshot";
    sessions["emu-a"]->binaryFor = "device_screenshot";
    constexpr std::size_t bound = ControlReply::maxJoinedBinaryBytes;
    const auto passes = [](const char* side) {
        return JSONValue(std::string("A pair call's binary parts may hold 64 MiB at most; the ") + side +
                         " call (device_screenshot) would pass that. Ask for fewer or smaller pictures in "
                         "one pair call.");
    };
    struct Case {
        const char* name;
        std::size_t iOSBytes;
        std::size_t androidBytes;
        JSONValue iOSError; // null: the picture is kept
        JSONValue androidError; // null: the picture is kept
    };
    const std::vector<Case> cases{
        {"both fill the bound exactly", bound / 2, bound / 2, JSONValue(), JSONValue()},
        {"the Android part passes it", bound / 2, bound / 2 + 1, JSONValue(), passes("Android")},
        {"the iOS part alone passes it", bound + 1, 16, passes("iOS"), JSONValue()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sessions["sim-a"]->binaryBytes = c.iOSBytes;
        sessions["emu-a"]->binaryBytes = c.androidBytes;
        auto shooting =
            startCall(me, "device_pair_call", JSONObject{{"method", JSONValue("device_screenshot")}});
        ControlReply shot = finish(shooting);
        std::size_t joined = 0;
        for (const auto& [side, bytes, error] : {std::tuple{"ios", c.iOSBytes, &c.iOSError},
                                                 std::tuple{"android", c.androidBytes, &c.androidError}}) {
            const JSONValue entry = member(shot.json, side);
            if (error->isNull()) {
                EXPECT_EQ(member(entry, "binary"),
                          JSONValue(JSONObject{{"offset", JSONValue(std::int64_t(joined))},
                                               {"length", JSONValue(std::int64_t(bytes))}}))
                    << side;
                joined += bytes;
            } else {
                EXPECT_EQ(member(member(entry, "error"), "message"), *error) << side;
                EXPECT_FALSE(has(entry, "binary")) << side;
                EXPECT_FALSE(has(entry, "result")) << side;
            }
        }
        EXPECT_EQ(shot.binary.size(), joined);
        EXPECT_EQ(member(shot.json, "ok"), JSONValue(c.iOSError.isNull() && c.androidError.isNull()));
    }
}

TEST_F(ControlCorePairlessTest, APairCallRefusesMethodsThatAreNoToolOrNotForPairs) {
    auto me = addClient();
    auto with = [](const char* method) { return JSONValue(JSONObject{{"method", JSONValue(method)}}); };
    EXPECT_EQ(failure(me, "device_pair_call", with("device_open")),
              "invalid: device_open can't run on a pair. Call it on one device.");
    EXPECT_EQ(failure(me, "device_pair_call", with("hello")), "invalid: hello is not a tool.");
    EXPECT_EQ(failure(me, "device_pair_call", with("")), "invalid: method must be a non-empty string.");
    allowAll();
    open(me, "sim-a");
    open(me, "emu-a");
    EXPECT_EQ(failure(me, "device_pair_call",
                      JSONObject{{"method", JSONValue("device_tap")}, {"params", JSONValue(3)}}),
              "invalid: params must be an object.");
}

TEST_F(ControlCorePairTest, StartOpensBothMembersAndReportsAFailedOpen) {
    installPresenter();
    auto me = addClient();
    host->openRefused = {"emu-a"};
    auto started = startCall(me, "device_pair_start");
    ASSERT_EQ(presented.size(), 1u) << "the person is asked about the first proposed device";
    EXPECT_TRUE(host->hostCalls.empty()) << "nothing starts before consent";
    // The admission slot is held across the person's answers.
    EXPECT_EQ(failure(addClient(), "device_pair_start"), "busy: The device pool is admitting another boot.");
    EXPECT_EQ(member(await(core->poolMaintenance()), "queued"), JSONValue(true));
    EXPECT_EQ(presented.size(), 1u);
    answerLast(ControlGrants::Answer::allow);
    ASSERT_EQ(presented.size(), 2u);
    answerLast(ControlGrants::Answer::allow);
    JSONValue reply = finish(started).json;
    EXPECT_EQ(host->hostCalls, std::vector<std::string>{"pairStart"});
    ASSERT_EQ(host->startedWith.size(), 1u);
    EXPECT_EQ(host->startedWith[0], host->plan) << "the consented proposal goes to the start";
    EXPECT_EQ(member(member(reply, "ios"), "open"), JSONValue(true));
    EXPECT_EQ(member(member(reply, "ios"), "profile"), JSONValue("lean"));
    EXPECT_EQ(member(member(reply, "android"), "open"), JSONValue(false));
    EXPECT_EQ(member(member(reply, "android"), "note"), JSONValue("It kept its own settings."));
    EXPECT_TRUE(has(member(reply, "android"), "error"));
    EXPECT_EQ(member(reply, "open"), JSONValue(false));
    EXPECT_EQ(holder("sim-a"), ControlCore::HolderCase::held);
    EXPECT_FALSE(await(core->poolMaintenance())["queued"]) << "the slot was given back";
}

TEST_F(ControlCorePairTest, AMemberTheHostDidNotProposeIsNotHandedOverUnasked) {
    installPresenter();
    auto me = addClient();
    host->plan = {host->inventory[0]}; // the host's start will also use emu-a
    auto started = startCall(me, "device_pair_start");
    answerLast(ControlGrants::Answer::allow);
    ASSERT_EQ(presented.size(), 2u) << "asked again about emu-a";
    EXPECT_EQ(presented[1].device.id, "emu-a");
    answerLast(ControlGrants::Answer::deny);
    JSONValue reply = finish(started).json;
    EXPECT_EQ(member(member(reply, "android"), "open"), JSONValue(false));
    EXPECT_EQ(member(member(member(reply, "android"), "error"), "message"),
              JSONValue("The person hasn't allowed agent control of Name of emu-a."));
    EXPECT_EQ(member(member(reply, "android"), "note"), JSONValue("It kept its own settings."));
    EXPECT_EQ(holder("emu-a"), std::nullopt);

    // Allowing every virtual device covers such a member (a Lean copy under its own id) unasked.
    host->running.reset();
    allowAll();
    JSONValue again = call(addClient(), "device_pair_start");
    EXPECT_EQ(presented.size(), 2u);
    EXPECT_EQ(member(member(again, "android"), "open"), JSONValue(true));
}

TEST_F(ControlCorePairTest, StopClosesTheMembersStopsThePairAndForgetsItEverywhere) {
    allowAll();
    auto me = addClient(), other = addClient();
    EXPECT_EQ(call(me, "device_pair_stop"),
              JSONValue(JSONObject{{"stopped", JSONValue(false)}, {"wasRunning", JSONValue(false)}}));

    call(me, "device_pair_start");
    // Another connection that holds nothing finds the running pair through its first pair call.
    EXPECT_EQ(failure(other, "device_pair_call", JSONObject{{"method", JSONValue("device_tap")}}),
              "busy: Another agent holds sim-a.");
    EXPECT_EQ(failure(other, "device_pair_stop"), "busy: Another agent holds Name of sim-a.");

    EXPECT_EQ(call(me, "device_pair_stop"), JSONValue(JSONObject{{"stopped", JSONValue(true)},
                                                                 {"ios", JSONValue("sim-a")},
                                                                 {"android", JSONValue("emu-a")}}));
    EXPECT_EQ(holder("sim-a"), std::nullopt);
    EXPECT_EQ(holder("emu-a"), std::nullopt);
    EXPECT_EQ(host->hostCalls.back(), "pairStop");
}

TEST_F(ControlCorePairTest, AConnectionThatHoldsNothingOpensTheRunningPairForItsCall) {
    allowAll();
    auto starter = addClient(), me = addClient();
    call(starter, "device_pair_start");
    call(starter, "device_release", on("sim-a"));
    call(starter, "device_release", on("emu-a"));
    JSONValue reply = pairCall(me, {{"method", JSONValue("device_tap")}});
    EXPECT_EQ(member(reply, "ok"), JSONValue(true));
    EXPECT_EQ(holder("sim-a"), ControlCore::HolderCase::held);

    // Stopping a pair whose members this agent does not hold asks only as any grant does: covered
    // by allowing every virtual device, and asked about once that is off.
    installPresenter();
    call(me, "device_release", on("sim-a"));
    call(me, "device_release", on("emu-a"));
    EXPECT_EQ(member(call(me, "device_pair_stop"), "stopped"), JSONValue(true));
    EXPECT_TRUE(presented.empty());

    call(starter, "device_pair_start");
    call(starter, "device_release", on("sim-a"));
    call(starter, "device_release", on("emu-a"));
    await(grants->setAllowAllVirtual(false));
    auto stopping = startCall(me, "device_pair_stop");
    ASSERT_EQ(presented.size(), 1u);
    answerLast(ControlGrants::Answer::deny);
    EXPECT_THROW(finish(stopping), ControlError);
    EXPECT_NE(host->hostCalls.back(), "pairStop");
}

// A pair call opens the running pair's members as the start does, beside the pool: an agent whose
// pooled lease still waits gets them too.
TEST_F(ControlCorePairTest, APairCallOpensTheRunningPairAsTheStartDoes) {
    allowAll();
    auto starter = addClient(), other = addClient(), me = addClient();
    call(starter, "device_pair_start");
    call(starter, "device_release", on("sim-a"));
    call(starter, "device_release", on("emu-a"));
    open(other, "sim-b");
    auto waiting = startCall(me, "device_lease",
                             JSONObject{{"platform", JSONValue("iOS")},
                                        {"name", JSONValue("Name of sim-b")},
                                        {"waitSeconds", JSONValue(60)}});
    settle();
    ASSERT_FALSE(ControlCoreTestAccess::pool(*core).requests().empty()) << "the lease waits for sim-b";

    JSONValue reply = pairCall(me, {{"method", JSONValue("device_tap")}});
    EXPECT_EQ(member(reply, "ok"), JSONValue(true));
    EXPECT_EQ(holder("sim-a"), ControlCore::HolderCase::held);
    EXPECT_EQ(holder("emu-a"), ControlCore::HolderCase::held);

    await(core->removeClient(me));
    clock.advance(100ms);
    settle();
    EXPECT_THROW(finish(waiting), std::exception);
}

} // namespace
} // namespace obrisk::testing
