#include "ControlCoreFixture.h"
#include "Runtime/Log.h"

#include <algorithm>
#include <regex>

namespace obrisk::testing {
namespace {

constexpr std::uint64_t reserve = 2'500'000'000;

ControlDevice named(std::string id, ControlDeviceKind kind, ControlDeviceState state, std::string name) {
    ControlDevice d = device(std::move(id), kind, state);
    d.name = std::move(name);
    return d;
}

// A core whose host offers the pool, with a 2.5 GB reserve and a 600 s idle time, and agents
// allowed to control every virtual device unless a test says otherwise.
class ControlCorePoolFlowTest : public CoreFixture<FakePoolHost> {
protected:
    ControlCorePoolFlowTest() {
        poolPolicy = DevicePoolPolicy{.reserveBytes = reserve, .idleTimeout = 600s};
        makeCore(30s);
        host->inventory = {device("sim-a"),
                           device("sim-off", ControlDeviceKind::simulator, ControlDeviceState::stopped),
                           device("emu-a", ControlDeviceKind::emulator)};
    }

    std::future<ControlReply> lease(ControlClientID client, JSONObject params) {
        return startCall(client, "device_lease", JSONValue(std::move(params)));
    }
    static JSONObject iOS(std::int64_t waitSeconds = 60) {
        return {{"platform", JSONValue("iOS")}, {"waitSeconds", JSONValue(waitSeconds)}};
    }
    // The leased device's id, or the failure as "kind: message".
    std::string outcome(std::future<ControlReply>& future) {
        try {
            JSONValue id = member(finish(future).json, "deviceId");
            return id.asString() ? *id.asString() : "?";
        } catch (...) {
            return errorText(std::current_exception());
        }
    }
    // Lets waiting leases poll: time moves on 0.1 s at a time.
    void step(int polls = 1) {
        for (int i = 0; i < polls; ++i) {
            clock.advance(100ms);
            settle();
        }
    }
    JSONValue tick() { return await(core->poolMaintenance()); }
    static JSONValue shutDown(std::vector<std::string> ids) {
        JSONArray list;
        for (auto& id : ids) {
            list.push_back(JSONValue(id));
        }
        return JSONValue(JSONObject{{"shutdown", JSONValue(list)}, {"errors", JSONValue(JSONArray{})}});
    }
    int count(const std::string& call) const {
        return int(std::count(host->hostCalls.begin(), host->hostCalls.end(), call));
    }
    const DevicePoolDevice& seen(const ControlPoolSnapshot& snapshot, const std::string& id) {
        auto found = std::find_if(snapshot.devices.begin(), snapshot.devices.end(),
                                  [&](const DevicePoolDevice& d) { return d.id == id; });
        EXPECT_NE(found, snapshot.devices.end()) << id;
        return *found;
    }
    std::string ownerOf(const ControlPoolSnapshot& snapshot, const std::string& id) {
        for (const DevicePoolLease& lease : snapshot.leases) {
            if (lease.deviceID == id) {
                return lease.owner;
            }
        }
        return "none";
    }
    ControlPoolSnapshot inventory() { return await(ControlCoreTestAccess::inventory(core)); }
    bool queueEmpty() { return ControlCoreTestAccess::pool(*core).requests().empty(); }
};

TEST_F(ControlCorePoolFlowTest, LeasesUseARunningDeviceThenBootThenCreateThenWaitInLine) {
    allowAll();
    auto first = addClient(), second = addClient(), third = addClient(), fourth = addClient();
    auto a = lease(first, iOS(0));
    EXPECT_EQ(outcome(a), "sim-a");
    auto again = lease(first, iOS());
    EXPECT_EQ(outcome(again), "busy: An agent may hold or request only one pooled device at a time.");

    auto b = lease(second, iOS());
    EXPECT_EQ(outcome(b), "sim-off");
    EXPECT_EQ(count("poolBoot sim-off"), 1);

    auto c = lease(third, iOS());
    EXPECT_EQ(outcome(c), "pool-1");
    EXPECT_EQ(count("create iOS simulator"), 1);

    // No room for a fourth: it waits until the first is given back.
    host->memory.availableBytes = reserve + 1'000'000'000;
    auto d = lease(fourth, iOS());
    step(20);
    EXPECT_EQ(d.wait_for(0s), std::future_status::timeout);
    call(first, "device_release", on("sim-a"));
    step();
    EXPECT_EQ(outcome(d), "sim-a");
    EXPECT_TRUE(queueEmpty());
}

TEST_F(ControlCorePoolFlowTest, ZeroWaitLeasesAnswerAtOnce) {
    allowAll();
    auto me = addClient(), other = addClient();
    host->inventory = {device("sim-a", ControlDeviceKind::simulator, ControlDeviceState::stopped)};
    host->shown.insert("sim-a");

    await(core->queuePoolRequest({"them", std::to_string(other), "android", {}, {}, 1h, 60s}));
    auto behind = lease(me, iOS(0));
    EXPECT_EQ(outcome(behind), "timedOut: No device is immediately available.");
    ControlCoreTestAccess::pool(*core).dropRequestsOf(std::to_string(other));

    host->shown.clear();
    host->memory.availableBytes = reserve;
    auto shortOfMemory = lease(me, iOS(0));
    EXPECT_EQ(outcome(shortOfMemory),
              "timedOut: The device pool wait expired. There is not enough available memory to boot this "
              "device while keeping this computer's memory reserve. Stop another virtual device or close "
              "applications, then retry.");

    auto missing = lease(me, {{"platform", JSONValue("iOS")}, {"name", JSONValue("Nobody")}});
    EXPECT_EQ(outcome(missing),
              "unavailable: No matching device was found. Check the device name and platform.");
    EXPECT_TRUE(queueEmpty());
}

TEST_F(ControlCorePoolFlowTest, LeaseArgumentsAreCheckedBeforeAnythingIsQueued) {
    allowAll();
    auto me = addClient();
    struct Case {
        JSONObject params;
        std::string expected;
    };
    std::vector<Case> cases{
        {{{"platform", JSONValue("iOS")}, {"name", JSONValue("")}}, "invalid: name must be non-empty."},
        {{{"platform", JSONValue("android")}, {"profile", JSONValue("lean")}},
         "invalid: profile must be standard, slim or headless for Android, or simulator for iOS."},
        {{{"platform", JSONValue("iOS")}, {"profile", JSONValue("standard")}},
         "invalid: profile must be standard, slim or headless for Android, or simulator for iOS."},
        {{{"platform", JSONValue("iOS")}, {"waitSeconds", JSONValue(3601)}}, "invalid"},
        {{{"platform", JSONValue("ios")}}, "invalid"},
    };
    for (const Case& c : cases) {
        std::string got = failure(me, "device_lease", JSONValue(c.params));
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected);
    }
    open(me, "sim-a");
    EXPECT_EQ(failure(me, "device_lease", JSONValue(iOS())),
              "busy: An agent may hold or request only one pooled device at a time.");
    EXPECT_TRUE(queueEmpty());
}

class ControlCorePoolLessTest : public CoreFixture<FakeHost> { };

TEST_F(ControlCorePoolLessTest, AHostWithoutAPoolRefusesLeasesAndTicks) {
    auto me = addClient();
    EXPECT_EQ(failure(me, "device_lease", JSONObject{{"platform", JSONValue("iOS")}}),
              "unsupported: This host has no device pool.");
    EXPECT_THROW(await(core->poolMaintenance()), ControlError);
    EXPECT_THROW(await(core->poolState()), ControlError);
}

TEST_F(ControlCorePoolFlowTest, RequestsAreServedFirstInFirstOut) {
    allowAll();
    auto holder = addClient(), first = addClient(), second = addClient();
    host->inventory = {device("sim-a"), device("sim-b")};
    open(holder, "sim-a");
    auto wantsA = lease(first, {{"platform", JSONValue("iOS")}, {"name", JSONValue("Name of sim-a")}});
    auto anyOne = lease(second, iOS());
    step(10);
    EXPECT_EQ(wantsA.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(anyOne.wait_for(0s), std::future_status::timeout)
        << "sim-b is free, but an earlier request waits";
    // The state lists the queue in order, each request under an upper-case UUID.
    JSONValue listed = member(await(core->poolState()), "queued");
    const JSONArray& queued = *listed.asArray();
    ASSERT_EQ(queued.size(), 2u);
    for (std::size_t i = 0; i < queued.size(); ++i) {
        EXPECT_EQ(member(queued[i], "owner"), JSONValue(std::to_string(i == 0 ? first : second)));
        EXPECT_EQ(member(queued[i], "platform"), JSONValue("iOS"));
        std::string id = member(queued[i], "id").asString() ? *member(queued[i], "id").asString() : "";
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}"))) << id;
    }

    call(holder, "device_release", on("sim-a"));
    step();
    EXPECT_EQ(outcome(wantsA), "sim-a");
    EXPECT_EQ(anyOne.wait_for(0s), std::future_status::timeout);
    step();
    EXPECT_EQ(outcome(anyOne), "sim-b");
}

TEST_F(ControlCorePoolFlowTest, AnExpiredWaitNamesItsLastReasonAndADecisionIsLoggedOnce) {
    std::vector<std::string> lines;
    setLogSink([&](LogLevel, std::string_view, std::string_view message) { lines.emplace_back(message); });
    struct SinkReset {
        ~SinkReset() { setLogSink({}); }
    } reset;
    allowAll();
    auto me = addClient();
    host->inventory = {device("sim-off", ControlDeviceKind::simulator, ControlDeviceState::stopped)};
    host->memory.availableBytes = reserve;
    auto waiting = lease(me, iOS(1));
    step(12);
    EXPECT_EQ(outcome(waiting),
              "timedOut: The device pool wait expired. There is not enough available memory to boot this "
              "device while keeping this computer's memory reserve. Stop another virtual device or close "
              "applications, then retry.");
    auto decisions = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Obrisk device pool: request=") &&
               line.find("decision=queue(reason: memory)") != std::string::npos;
    });
    EXPECT_EQ(decisions, 1);
}

TEST_F(ControlCorePoolFlowTest, ALeaseEndsWhenItsClientGoes) {
    allowAll();
    auto me = addClient();
    host->memory.availableBytes = 0;
    host->inventory.clear();
    auto waiting = lease(me, iOS());
    step(3);
    await(core->removeClient(me));
    step();
    EXPECT_EQ(outcome(waiting), "other: The call was cancelled.");
    EXPECT_TRUE(queueEmpty());
}

// A lease attempt holds the admission slot while the person is asked: the answer, however late,
// is acted on by that attempt; nothing else boots, and no later lease skips ahead, meanwhile.
TEST_F(ControlCorePoolFlowTest, ALeaseKeepsTheAdmissionSlotWhileThePersonIsAsked) {
    installPresenter();
    auto me = addClient(), other = addClient(), behind = addClient();
    host->inventory = {device("sim-off", ControlDeviceKind::simulator, ControlDeviceState::stopped),
                       device("sim-off2", ControlDeviceKind::simulator, ControlDeviceState::stopped)};
    auto waiting = lease(me, {{"platform", JSONValue("iOS")},
                              {"name", JSONValue("Name of sim-off")},
                              {"waitSeconds", JSONValue(1)}});
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented[0].device.id, "sim-off");
    EXPECT_EQ(tick(),
              JSONValue(JSONObject{{"shutdown", JSONValue(JSONArray{})}, {"queued", JSONValue(true)}}));
    EXPECT_EQ(failure(other, "device_open", on("sim-off2")),
              "busy: The device pool is admitting another boot.");
    EXPECT_EQ(failure(other, "device_boot", on("sim-off2")),
              "busy: The device pool is admitting another boot.");
    EXPECT_EQ(presented.size(), 1u) << "nobody is asked about a boot the pool would refuse";
    auto next = lease(behind, iOS());
    step(30); // past the first lease's wait
    EXPECT_EQ(next.wait_for(0s), std::future_status::timeout) << "sim-off2 is free, but the slot is taken";
    EXPECT_EQ(presented.size(), 1u);

    answerLast(ControlGrants::Answer::allow);
    EXPECT_EQ(outcome(waiting), "sim-off") << "an answer after the wait still boots";
    EXPECT_EQ(count("poolBoot sim-off"), 1);
    step();
    ASSERT_EQ(presented.size(), 2u);
    EXPECT_EQ(presented[1].device.id, "sim-off2");
    answerLast(ControlGrants::Answer::allow);
    EXPECT_EQ(outcome(next), "sim-off2");

    // A device the pool creates is asked about once, before it exists.
    auto third = addClient();
    auto creating = lease(third, iOS());
    ASSERT_EQ(presented.size(), 3u);
    EXPECT_EQ(presented[2].device.name, "New simulator device");
    answerLast(ControlGrants::Answer::allow);
    EXPECT_EQ(outcome(creating), "pool-1");
    EXPECT_EQ(presented.size(), 3u) << "the new device is covered by that answer";
    presented.clear();

    // A refusal ends the lease as a failed attempt, with its log line (a new Android device: the
    // answer above covers new simulators only).
    std::vector<std::string> lines;
    setLogSink([&](LogLevel, std::string_view, std::string_view message) { lines.emplace_back(message); });
    struct SinkReset {
        ~SinkReset() { setLogSink({}); }
    } reset;
    auto refusedOne = addClient();
    auto refusedLease = lease(refusedOne, {{"platform", JSONValue("android")}});
    ASSERT_EQ(presented.size(), 1u);
    answerLast(ControlGrants::Answer::deny);
    std::string refusal = outcome(refusedLease);
    EXPECT_TRUE(refusal.starts_with("notGranted: ")) << refusal;
    EXPECT_TRUE(queueEmpty());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.starts_with("Obrisk device pool: request=") &&
                                       line.find(" failed: ") != std::string::npos;
                            }),
              1);
}

// An agent's open or boot of a stopped device takes the slot before the person is asked and keeps
// it across the answer: a second boot meanwhile is refused at once, not asked about too, and the
// boot is checked once the person has answered. An open checks first as well, so the person is never
// asked about a boot the pool refuses.
TEST_F(ControlCorePoolFlowTest, AnOpenOrBootOfAStoppedDeviceIsAdmittedBeforeThePersonIsAsked) {
    installPresenter();
    auto me = addClient(), other = addClient();
    host->inventory = {device("sim-off", ControlDeviceKind::simulator, ControlDeviceState::stopped),
                       device("sim-off2", ControlDeviceKind::simulator, ControlDeviceState::stopped)};
    host->memory.availableBytes = reserve;
    EXPECT_TRUE(
        failure(me, "device_open", on("sim-off")).starts_with("unavailable: Booting Name of sim-off needs "));
    EXPECT_TRUE(presented.empty());

    // Each on a device of its own: the person's answer is remembered.
    host->inventory.push_back(device("sim-off3", ControlDeviceKind::simulator, ControlDeviceState::stopped));
    for (auto [method, target] :
         {std::pair{"device_open", "sim-off"}, std::pair{"device_boot", "sim-off3"}}) {
        SCOPED_TRACE(method);
        host->memory.availableBytes = 100'000'000'000;
        presented.clear();
        auto asking = startCall(me, method, on(target));
        settle();
        ASSERT_EQ(presented.size(), 1u);
        EXPECT_EQ(failure(other, "device_open", on("sim-off2")),
                  "busy: The device pool is admitting another boot.");
        EXPECT_EQ(failure(other, "device_boot", on("sim-off2")),
                  "busy: The device pool is admitting another boot.");
        EXPECT_EQ(presented.size(), 1u);
        // Memory ran short while the person read the prompt.
        host->memory.availableBytes = reserve;
        answerLast(ControlGrants::Answer::allow);
        std::string ended = "no failure";
        try {
            finish(asking);
        } catch (...) {
            ended = errorText(std::current_exception());
        }
        EXPECT_TRUE(ended.starts_with("unavailable: Booting Name of " + std::string(target) + " needs "))
            << ended;
        EXPECT_EQ(holder(target), std::nullopt);
        EXPECT_EQ(host->logs[target].opens + count("boot " + std::string(target)), 0);
        EXPECT_EQ(tick(), shutDown({})) << "the slot was given back";
    }
}

TEST_F(ControlCorePoolFlowTest, ACreatedDeviceThatFailsToBootIsKept) {
    allowAll();
    auto me = addClient();
    host->inventory.clear();
    host->poolBootFailure = "The runtime did not start.";
    auto failing = lease(me, iOS());
    EXPECT_EQ(outcome(failing), "failed: The runtime did not start.");
    EXPECT_EQ(host->hostCalls, (std::vector<std::string>{"create iOS simulator", "poolBoot pool-1"}));
    ASSERT_EQ(host->inventory.size(), 1u);
    EXPECT_EQ(host->inventory[0].id, "pool-1");
    EXPECT_EQ(holder("pool-1"), std::nullopt);

    // Nothing was left holding the slot or the queue, and the next lease boots what was made.
    host->poolBootFailure.reset();
    auto next = lease(me, iOS());
    EXPECT_EQ(outcome(next), "pool-1");
    EXPECT_EQ(count("create iOS simulator"), 1);
}

// The boot check of an open of a stopped device, against fixed estimates.
TEST_F(ControlCorePoolFlowTest, TheBootCheckExplainsEachRefusal) {
    allowAll();
    auto me = addClient();
    struct Case {
        const char* what;
        std::vector<ControlDevice> others;
        std::string profile = "standard";
        bool shown = false;
        std::string expected;
        bool critical = false;
    };
    ControlDevice simB =
        named("sim-b", ControlDeviceKind::simulator, ControlDeviceState::ready, "Simulator B");
    ControlDevice stoppedSim =
        named("sim-c", ControlDeviceKind::simulator, ControlDeviceState::stopped, "Simulator C");
    ControlDevice phone = named("phone", ControlDeviceKind::androidPhone, ControlDeviceState::ready, "Phone");
    std::vector<Case> cases{
        {"a running simulator to stop",
         {stoppedSim, phone, simB},
         "standard",
         false,
         "unavailable: Booting Emulator A needs 5.5 GB available including reserve; 4.2 GB is available. "
         "Stop "
         "Simulator B or close applications, then retry."},
        {"no other running virtual device",
         {stoppedSim, phone},
         "standard",
         false,
         "unavailable: Booting Emulator A needs 5.5 GB available including reserve; 4.2 GB is available. "
         "Close "
         "applications, then retry."},
        {"no estimate: the reserve alone",
         {},
         "odd",
         false,
         "unavailable: Booting Emulator A needs 2.5 GB available including reserve; 4.2 GB is available. "
         "Close "
         "applications, then retry."},
        {"shown in a window",
         {},
         "standard",
         true,
         "unavailable: The matching device is leased or on screen. Release it or close its device window, "
         "then "
         "retry."},
        // Not a sum that looks as if it fits: the pressure is the reason.
        {"the computer under memory pressure",
         {simB},
         "standard",
         false,
         "unavailable: This computer is under memory pressure, so Emulator A can't boot now. Close "
         "applications, then retry.",
         true},
    };
    for (const Case& c : cases) {
        host->inventory = c.others;
        host->inventory.insert(host->inventory.begin(), named("emu-off", ControlDeviceKind::emulator,
                                                              ControlDeviceState::stopped, "Emulator A"));
        host->profiles["emu-off"] = c.profile;
        host->shown = c.shown ? std::set<std::string>{"emu-off"} : std::set<std::string>{};
        host->memory.availableBytes = c.critical ? 24'400'000'000 : 4'200'000'000;
        host->memory.critical = c.critical;
        EXPECT_EQ(failure(me, "device_open", on("emu-off")), c.expected) << c.what;
        EXPECT_EQ(holder("emu-off"), std::nullopt);
    }
    // With room, the same open boots the emulator; a start of its Lean copy is checked as that copy
    // (not refused as no device of that profile).
    host->shown.clear();
    host->memory.critical = false;
    host->memory.availableBytes = 6'000'000'000;
    EXPECT_EQ(
        failure(me, "device_boot",
                JSONValue(JSONObject{{"deviceId", JSONValue("emu-off")}, {"profile", JSONValue("lean")}})),
        "no failure");
    EXPECT_EQ(member(open(me, "emu-off"), "open"), JSONValue(true));
}

TEST_F(ControlCorePoolFlowTest, TicksAskedDuringAnAdmissionRunOnceAfterIt) {
    allowAll();
    auto me = addClient();
    host->appBooted.insert("sim-a");
    inventory(); // sim-a is idle from now
    clock.advance(601s);
    host->poolBootGate = OneShot<>();
    auto booting = lease(me, {{"platform", JSONValue("iOS")}, {"name", JSONValue("Name of sim-off")}});
    JSONValue queued(JSONObject{{"shutdown", JSONValue(JSONArray{})}, {"queued", JSONValue(true)}});
    EXPECT_EQ(tick(), queued);
    EXPECT_EQ(tick(), queued);
    EXPECT_EQ(count("shutdown sim-a"), 0);
    host->poolBootGate->settle();
    EXPECT_EQ(outcome(booting), "sim-off");
    settle();
    EXPECT_EQ(count("shutdown sim-a"), 1) << "one follow-up pass, for both ticks asked";
}

TEST_F(ControlCorePoolFlowTest, IdlePoolDevicesGoAfterTheIdleTimeAndStateReportsThePool) {
    std::vector<std::pair<LogLevel, std::string>> lines;
    setLogSink([&](LogLevel level, std::string_view, std::string_view message) {
        if (message.find("cleanup critical=") != std::string_view::npos) {
            lines.emplace_back(level, message);
        }
    });
    const LogLevel threshold = logThreshold();
    setLogThreshold(LogLevel::debug);
    struct LogReset {
        LogLevel threshold;
        ~LogReset() {
            setLogSink({});
            setLogThreshold(threshold);
        }
    } reset{threshold};
    host->appBooted.insert("sim-a");
    EXPECT_EQ(tick(), shutDown({}));
    EXPECT_TRUE(await(core->hasPoolCleanupWork()));
    clock.advance(599s);
    EXPECT_EQ(tick(), shutDown({}));
    JSONValue state = await(core->poolState());
    EXPECT_EQ(member(state, "idleSeconds"), JSONValue(600.0));
    EXPECT_EQ(member(state, "reserveBytes"), JSONValue(2.5e9));
    EXPECT_EQ(member(state, "devices").asArray()->at(0),
              JSONValue(JSONObject{{"deviceId", JSONValue("sim-a")},
                                   {"name", JSONValue("Name of sim-a")},
                                   {"profile", JSONValue("simulator")},
                                   {"running", JSONValue(true)},
                                   {"shown", JSONValue(false)},
                                   {"appBooted", JSONValue(true)},
                                   {"leased", JSONValue(false)}}));
    clock.advance(1s);
    EXPECT_EQ(tick(), shutDown({"sim-a"}));
    EXPECT_FALSE(await(core->hasPoolCleanupWork()));
    // The ticks that find nothing to do stay out of the terminal; the one that shuts a device down shows.
    using Line = std::pair<LogLevel, std::string>;
    EXPECT_EQ(lines,
              (std::vector<Line>{
                  {LogLevel::debug, "Obrisk device pool: cleanup critical=false candidates=0 devices=3"},
                  {LogLevel::debug, "Obrisk device pool: cleanup critical=false candidates=0 devices=3"},
                  {LogLevel::info, "Obrisk device pool: cleanup critical=false candidates=1 devices=3"}}));

    // Without an idle time nothing is ever shut down, not even under critical pressure.
    await(core->configurePool(reserve, std::nullopt));
    host->setState("sim-a", ControlDeviceState::ready);
    host->appBooted.insert("sim-a");
    host->memory.critical = true;
    EXPECT_EQ(tick(), shutDown({}));
    EXPECT_FALSE(await(core->hasPoolCleanupWork()));
    EXPECT_EQ(member(await(core->poolState()), "idleSeconds"), JSONValue());
}

TEST_F(ControlCorePoolFlowTest, CriticalPressureShutsDownEveryFreePoolDeviceAndOnlyThose) {
    auto me = addClient();
    allowAll();
    host->inventory = {device("sim-a"), device("sim-b"), device("sim-c"),
                       device("emu-a", ControlDeviceKind::emulator), device("sim-d")};
    host->appBooted = {"sim-a", "sim-b", "sim-c", "sim-d"};
    host->shown = {"sim-b"};
    open(me, "sim-c");
    host->memory.critical = true;
    EXPECT_EQ(tick(), shutDown({"sim-a", "sim-d"})) << "not shown, not held, not the person's";
}

TEST_F(ControlCorePoolFlowTest, EachShutdownIsCheckedAgainAndRefusalsAreReported) {
    allowAll();
    auto me = addClient();
    host->inventory = {device("sim-a"), device("sim-b")};
    host->appBooted = {"sim-a", "sim-b"};
    host->memory.critical = true;
    host->shutdownGate = OneShot<>();
    auto pass = start(core->poolMaintenance());
    settle();
    EXPECT_EQ(holder("sim-a"), ControlCore::HolderCase::closing);
    EXPECT_EQ(failure(me, "device_open", on("sim-a")), "busy: Another agent holds sim-a.");
    open(me, "sim-b"); // leased after the pass listed it
    host->shutdownGate->settle();
    EXPECT_EQ(finish(pass), shutDown({"sim-a"}));
    EXPECT_EQ(holder("sim-a"), std::nullopt);

    call(me, "device_release", on("sim-b"));
    host->shutdownGate.reset();
    host->shutdownRefused = {"sim-b"};
    JSONValue refused = tick();
    EXPECT_EQ(member(refused, "shutdown"), JSONValue(JSONArray{}));
    ASSERT_EQ(member(refused, "errors").asArray()->size(), 1u);
    JSONValue entry = member(refused, "errors").asArray()->at(0);
    EXPECT_EQ(member(entry, "deviceId"), JSONValue("sim-b"));
    EXPECT_EQ(member(entry, "error"),
              controlErrorJSON(ControlError::failed("The simulator refused to shut down.")));
    EXPECT_TRUE(ControlCoreTestAccess::pool(*core).wasBooted("sim-b")) << "it stays warm and is tried again";
}

TEST_F(ControlCorePoolFlowTest, TheInventoryCountsHoldsAsLeasesAndKeepsIdleTimes) {
    allowAll();
    auto me = addClient();
    host->inventory = {device("sim-a"), device("sim-b"), device("sim-c"), device("sim-d"), device("sim-e")};
    open(me, "sim-a");
    open(me, "sim-d", "agent-x");
    call(me, "device_close", JSONObject{{"deviceId", JSONValue("sim-d")}, {"linger", JSONValue(true)}});
    ControlCoreTestAccess::setHolder(*core, "sim-e", ControlCore::Retained{"kept"});
    host->appBooted = {"sim-b"};
    host->shown = {"sim-c"};
    ControlPoolSnapshot first = inventory();
    EXPECT_EQ(ownerOf(first, "sim-a"), std::to_string(me));
    EXPECT_EQ(seen(first, "sim-a").idleSince, std::nullopt);
    EXPECT_EQ(ownerOf(first, "sim-d"), "agent-x");
    EXPECT_EQ(ownerOf(first, "sim-e"), "retained");
    EXPECT_EQ(seen(first, "sim-c").idleSince, std::nullopt);
    auto startedAt = clock.now().time_since_epoch();
    EXPECT_EQ(seen(first, "sim-b").idleSince, startedAt);

    // The host forgets it booted sim-b; the pool does not. The window of sim-c closed: its idle time
    // starts at the next reading, not when the window closed.
    host->appBooted.clear();
    host->shown.clear();
    clock.advance(30s);
    ControlPoolSnapshot second = inventory();
    EXPECT_TRUE(seen(second, "sim-b").appBooted);
    EXPECT_EQ(seen(second, "sim-b").idleSince, startedAt);
    EXPECT_EQ(seen(second, "sim-c").idleSince, startedAt + 30s);

    host->setState("sim-b", ControlDeviceState::stopped);
    inventory();
    host->setState("sim-b", ControlDeviceState::ready);
    ControlPoolSnapshot third = inventory();
    EXPECT_FALSE(seen(third, "sim-b").appBooted) << "seen stopped once, it is no pool device any more";
    EXPECT_EQ(seen(third, "sim-b").idleSince, clock.now().time_since_epoch());
}

} // namespace
} // namespace obrisk::testing
