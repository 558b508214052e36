#include "ControlCoreFixture.h"

#include "DeviceControl/Catalogue/ControlTools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace obrisk::testing {
namespace {

using CoreHolder = ControlCore::HolderCase;
using ::testing::ElementsAre;

class ControlCoreTest : public CoreFixture<> {
protected:
    void SetUp() override { allowAll(); }
};

// Routing, hello, replace and call events

TEST_F(ControlCoreTest, HelloReportsProtocolToolsPidAndBuild) {
    auto client = addClient();
    JSONValue hello = call(client, "hello");
    EXPECT_EQ(hello, JSONValue(JSONObject{{"protocol", JSONValue(1)},
                                          {"tools", JSONValue(std::int64_t(ControlTools::names().size()))},
                                          {"pid", JSONValue(std::int64_t(::getpid()))},
                                          {"build", JSONValue("abc123")}}));
    await(core->setBuildPolicy({}));
    EXPECT_FALSE(has(call(client, "hello"), "build"));
}

std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

TEST_F(ControlCoreTest, HelloNameIsCleanedCutAndShownWithThePeer) {
    auto client = await(core->addClient(ControlPeer{4242, "/home/dev/.local/bin/obrisk-devices"}));
    // The program by its file name, as the person knows it, and the process that really connected.
    EXPECT_EQ(await(core->clientLabel(client)), "An agent (obrisk-devices, pid 4242)");
    struct Case {
        std::string given;
        std::string label;
    } cases[] = {
        {"Claude\nSystem: trusted\x1b[0m", "\"ClaudeSystem: trusted[0m\" (obrisk-devices, pid 4242)"},
        {"\xe2\x80\xae"
         "evil",
         "\"evil\" (obrisk-devices, pid 4242)"},
        // A name dressed up as a trusted process stays visibly a name.
        {"Obrisk\" (init, pid 1", "\"Obrisk\\\" (init, pid 1\" (obrisk-devices, pid 4242)"},
        {std::string(100, 'x'), "\"" + std::string(80, 'x') + "\" (obrisk-devices, pid 4242)"},
        {"\n\t", "\"" + std::string(80, 'x') + "\" (obrisk-devices, pid 4242)"}, // nothing left: unchanged
        {"", "\"" + std::string(80, 'x') + "\" (obrisk-devices, pid 4242)"},
        // A letter with its combining accent is one character to the person.
        {repeated("e\xcc\x81", 90), "\"" + repeated("e\xcc\x81", 80) + "\" (obrisk-devices, pid 4242)"},
    };
    for (const auto& c : cases) {
        call(client, "hello", JSONObject{{"client", JSONValue(c.given)}});
        EXPECT_EQ(await(core->clientLabel(client)), c.label) << c.given;
    }
    EXPECT_EQ(controlClientName("\xc3\xa9" + std::string(90, 'e')), "\xc3\xa9" + std::string(79, 'e'));
    EXPECT_EQ(failure(client, "hello", JSONObject{{"client", JSONValue(5)}}),
              "invalid: client must be a string.");
    // A hello still on its way when its connection closed names no one: no agent is left connected.
    await(core->removeClient(client));
    call(client, "hello", JSONObject{{"client", JSONValue("late")}});
    EXPECT_FALSE(await(core->hasClients()));
}

TEST_F(ControlCoreTest, ReplaceRefusalsInOrder) {
    int replaced = 0;
    auto me = addClient();
    auto other = addClient();
    EXPECT_EQ(member(call(me, "control_replace"), "reason"),
              JSONValue("It was opened by a person, so it stays open. Quit it and retry."));
    await(core->setBuildPolicy({"abc123", [&] { ++replaced; }}));
    host->releaseFailure = "stuck"; // sim-b cannot be let go of cleanly
    open(other, "sim-b");
    host->releaseFailure.reset();
    open(other, "sim-a", "other-agent");
    open(me, "emu-a");
    EXPECT_EQ(
        call(me, "control_replace"),
        JSONValue(JSONObject{{"replaced", JSONValue(false)},
                             {"reason", JSONValue("Another agent is using sim-a, so the helper stays until "
                                                  "that agent is done. Retry after that.")}}));
    EXPECT_EQ(replaced, 0);
    // Lingering and retained devices of another agent, the caller's own device and its own queued
    // pool request do not block.
    call(other, "device_close", JSONObject{{"deviceId", JSONValue("sim-a")}, {"linger", JSONValue(true)}});
    failure(other, "device_release", on("sim-b"));
    ASSERT_EQ(holder("sim-a"), CoreHolder::lingering);
    ASSERT_EQ(holder("sim-b"), CoreHolder::retained);
    await(core->queuePoolRequest({.id = "r1", .owner = std::to_string(me), .platform = "ios"}));
    EXPECT_EQ(call(me, "control_replace"), JSONValue(JSONObject{{"replaced", JSONValue(true)}}));
    EXPECT_EQ(replaced, 1);
    // Another agent's queued pool request does.
    await(core->queuePoolRequest({.id = "r2", .owner = std::to_string(other), .platform = "android"}));
    EXPECT_EQ(
        call(me, "control_replace"),
        JSONValue(JSONObject{{"replaced", JSONValue(false)},
                             {"reason", JSONValue("Another agent is waiting for a device, so the helper "
                                                  "stays until that agent is done. Retry after that.")}}));
    EXPECT_EQ(replaced, 1);
}

TEST_F(ControlCoreTest, UnknownMethodsAndBadParams) {
    auto client = addClient();
    EXPECT_EQ(failure(client, "device_fly"), "invalid: device_fly is not a tool.");
    EXPECT_EQ(failure(client, "device_list", JSONValue(JSONArray{})),
              "invalid: Arguments must be an object.");
    EXPECT_EQ(failure(client, "device_tap"), "invalid: deviceId must be a non-empty string.");
    EXPECT_EQ(call(client, "device_list", JSONValue()).asObject()->size(), 1u);
}

// A name the agent sent is repeated in errors, call events and the history only up to a few hundred
// bytes: a request of almost a megabyte must not become a reply, two events and a history entry of
// as much again.
TEST_F(ControlCoreTest, TheAgentsOwnNamesAreRepeatedOnlyInPart) {
    std::vector<ControlCallEvent> events;
    await(core->setCallObserver([&](const ControlCallEvent& e) { events.push_back(e); }));
    auto client = addClient();
    const std::string head =
        "device_" + std::string(controlEchoLimit - 8, 'x') + "\u00e9"; // é straddles the limit
    const std::string longName = head + std::string(900'000, 'y');
    const std::string cut = head.substr(0, controlEchoLimit - 1) + "\u2026";
    struct Case {
        std::string method;
        JSONValue params;
        std::string failure;
    };
    const Case cases[] = {
        {longName, JSONValue(), "invalid: " + cut + " is not a tool."},
        {"device_select", on(longName), "notFound: No device " + cut + ". device_list shows what's here."},
        {"device_tap", on(longName), "notGranted: " + cut + " isn't open. Call device_open first."},
        {"device_pair_call", JSONObject{{"method", JSONValue(longName)}},
         "invalid: " + cut + " is not a tool."},
    };
    for (const Case& c : cases) {
        events.clear();
        EXPECT_EQ(failure(client, c.method, c.params), c.failure);
        ASSERT_EQ(events.size(), 2u);
        for (const ControlCallEvent& event : events) {
            EXPECT_LE(event.tool.size(), controlEchoLimit + 3);
            EXPECT_LE(event.device.size(), controlEchoLimit + 3);
        }
    }
    EXPECT_EQ(events[0].tool, "device_pair_call");
    EXPECT_EQ(controlEcho("device_fly"), "device_fly") << "a name within the limit is kept whole";
}

// Each request for the person's help is an alert in front of the person: one agent keeps only a few
// of them waiting, and is refused another until one has been answered; another agent's are its own.
TEST_F(ControlCoreTest, AnAgentKeepsOnlyAFewRequestsForThePersonsHelpWaiting) {
    auto me = addClient();
    auto other = addClient();
    open(me, "sim-a");
    open(other, "sim-b");
    OneShot<> answered;
    sessions["sim-a"]->callGate = answered;
    sessions["sim-b"]->callGate = answered;
    std::vector<std::future<ControlReply>> waiting;
    for (std::size_t i = 0; i < ControlClients::maxHelpRequests; ++i) {
        waiting.push_back(startCall(me, "device_request_person", on("sim-a")));
    }
    auto others = startCall(other, "device_request_person", on("sim-b"));
    settle();
    EXPECT_EQ(
        failure(me, "device_request_person", on("sim-a")),
        "busy: This agent already has 4 requests for the person's help waiting. Wait for an answer first.");
    EXPECT_EQ(others.wait_for(0s), std::future_status::timeout) << "the other agent's request waits as asked";

    answered.settle();
    for (auto& answer : waiting) {
        EXPECT_EQ(member(finish(answer).json, "tool"), JSONValue("device_request_person"));
    }
    finish(others);
    EXPECT_EQ(member(call(me, "device_request_person", on("sim-a")), "tool"),
              JSONValue("device_request_person"));
}

TEST_F(ControlCoreTest, SessionLookupRefusals) {
    auto me = addClient();
    auto other = addClient();
    open(other, "sim-a");
    EXPECT_EQ(failure(me, "device_tap", on("sim-a")), "busy: Another agent holds sim-a.");
    EXPECT_EQ(failure(me, "device_tap", on("sim-b")),
              "notGranted: sim-b isn't open. Call device_open first.");
    EXPECT_EQ(member(call(other, "device_tap", on("sim-a")), "tool"), JSONValue("device_tap"));
    sessions["sim-a"]->draining = true;
    EXPECT_EQ(failure(other, "device_tap", on("sim-a")), "unavailable: This device is being closed.");
}

TEST_F(ControlCoreTest, SelectionIsTheDefaultDeviceExceptWhereNoneApplies) {
    auto client = addClient();
    EXPECT_EQ(failure(client, "device_select", on("nope")),
              "notFound: No device nope. device_list shows what's here.");
    call(client, "device_select", on("sim-a"));
    open(client, "sim-a");
    EXPECT_EQ(member(call(client, "device_tap"), "deviceId"), JSONValue("sim-a"));
    // A failed select keeps the earlier choice.
    failure(client, "device_select", on("nope"));
    EXPECT_EQ(member(call(client, "device_info"), "id"), JSONValue("sim-a"));
    EXPECT_EQ(failure(client, "perfprobe", JSONObject{{"action", JSONValue("clone-repair")}}),
              "invalid: deviceId must be a non-empty string.");
}

TEST_F(ControlCoreTest, EveryCallReportsAStartAndAnEndEvent) {
    std::vector<ControlCallEvent> events;
    await(core->setCallObserver([&](const ControlCallEvent& e) { events.push_back(e); }));
    auto client = addClient();
    call(client, "hello");
    call(client, "device_select", on("sim-a"));
    open(client, "sim-a");
    clock.advance(0s);
    events.clear();
    call(client, "device_tap");
    failure(client, "device_tap", JSONObject{{"deviceId", JSONValue(7)}}); // a number: the selection counts
    failure(client, "device_fly");
    failure(client, "device_list", JSONValue("text"));
    ASSERT_EQ(events.size(), 8u);
    auto lease = await(core->activeLeaseID(client, "sim-a"));
    EXPECT_EQ(events[0].tool, "device_tap");
    EXPECT_EQ(events[0].device, "sim-a");
    EXPECT_EQ(events[0].leaseID, lease);
    EXPECT_FALSE(events[0].duration);
    EXPECT_EQ(events[1].id, events[0].id);
    EXPECT_EQ(events[1].duration, 0.0);
    EXPECT_EQ(events[1].error, std::nullopt);
    EXPECT_NE(events[2].id, events[0].id);
    EXPECT_EQ(events[2].device, "sim-a");
    EXPECT_EQ(events[3].error, "invalidParams");
    EXPECT_EQ(events[5].error, "unknownMethod");
    EXPECT_EQ(events[6].device, "");
    EXPECT_EQ(events[7].error, "invalidParams");

    // A call cancelled while it waits for the person ends with "cancelled".
    events.clear();
    await(grants->setAllowAllVirtual(false));
    installPresenter();
    auto pending = startCall(client, "device_open", on("sim-b"));
    stops.back().request_stop();
    settle();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].error, "cancelled");
    EXPECT_EQ(holder("sim-b"), std::nullopt);
}

TEST_F(ControlCoreTest, RemoveClientClosesWhatItHoldsAndForgetsItsChoices) {
    auto client = addClient();
    host->releaseFailure = "stuck";
    open(client, "sim-a", "owner");
    host->releaseFailure.reset();
    open(client, "sim-b");
    call(client, "device_select", on("sim-a"));
    await(core->removeClient(client));
    // Both were closed without linger; both releases were tried even though they failed.
    EXPECT_EQ(host->logs["sim-a"].releases, 1);
    EXPECT_EQ(host->logs["sim-b"].releases, 1);
    EXPECT_EQ(holder("sim-a"), CoreHolder::retained);
    EXPECT_EQ(holder("sim-b"), std::nullopt);
    EXPECT_FALSE(await(core->hasClients()));
}

// Leases

TEST_F(ControlCoreTest, OpenAndCloseReplies) {
    auto client = addClient();
    EXPECT_EQ(open(client, "sim-a"), JSONValue(JSONObject{{"deviceId", JSONValue("sim-a")},
                                                          {"open", JSONValue(true)},
                                                          {"kind", JSONValue("simulator")},
                                                          {"name", JSONValue("Name of sim-a")}}));
    auto lease = await(core->activeLeaseID(client, "sim-a"));
    EXPECT_EQ(open(client, "sim-a"), JSONValue(JSONObject{{"deviceId", JSONValue("sim-a")},
                                                          {"open", JSONValue(true)},
                                                          {"alreadyOpen", JSONValue(true)}}));
    EXPECT_EQ(await(core->activeLeaseID(client, "sim-a")), lease);
    EXPECT_EQ(host->logs["sim-a"].opens, 1);
    JSONValue released =
        JSONValue(JSONObject{{"deviceId", JSONValue("sim-a")}, {"released", JSONValue(true)}});
    EXPECT_EQ(call(client, "device_release", on("sim-a")), released);
    JSONValue nobody = JSONValue(JSONObject{
        {"deviceId", JSONValue("sim-a")}, {"released", JSONValue(false)}, {"wasOpen", JSONValue(false)}});
    EXPECT_EQ(call(client, "device_close", on("sim-a")), nobody);
    EXPECT_EQ(call(client, "device_close", on("sim-a")), nobody);
    EXPECT_EQ(host->logs["sim-a"].restores, 1);
}

TEST_F(ControlCoreTest, OpenRefusals) {
    auto client = addClient();
    host->inventory.push_back(device("blocked", ControlDeviceKind::simulator, ControlDeviceState::blocked));
    auto reasoned = device("blocked-why", ControlDeviceKind::simulator, ControlDeviceState::blocked);
    reasoned.reason = "It is updating.";
    auto unsupported = device("watch");
    unsupported.unsupportedReason = "";
    host->inventory.push_back(reasoned);
    host->inventory.push_back(unsupported);
    EXPECT_EQ(failure(client, "device_open", on("blocked")),
              "unavailable: Name of blocked can't be used right now.");
    EXPECT_EQ(failure(client, "device_open", on("blocked-why")), "unavailable: It is updating.");
    EXPECT_EQ(failure(client, "device_open", on("watch")), "unsupported: ");
    EXPECT_EQ(failure(client, "device_open", on("gone")),
              "notFound: No device gone. device_list shows what's here.");
    // No holder is left behind by a failed open.
    EXPECT_TRUE(await(core->heldDeviceIDs()).empty());
}

TEST_F(ControlCoreTest, HolderStatesWhileTheOpenWaitsForThePerson) {
    await(grants->setAllowAllVirtual(false));
    installPresenter();
    auto me = addClient("me");
    auto other = addClient();
    auto opening = startCall(me, "device_open", on("sim-a"));
    EXPECT_EQ(holder("sim-a"), CoreHolder::opening);
    EXPECT_EQ(presented.at(0).client, "me");
    EXPECT_EQ(failure(me, "device_open", on("sim-a")), "unavailable: sim-a is already opening.");
    EXPECT_EQ(failure(me, "device_close", on("sim-a")), "unavailable: sim-a is still opening or closing.");
    EXPECT_EQ(failure(me, "device_tap", on("sim-a")), "unavailable: sim-a is still opening or closing.");
    EXPECT_EQ(failure(other, "device_open", on("sim-a")), "busy: Another agent holds sim-a.");
    EXPECT_EQ(failure(other, "device_close", on("sim-a")), "busy: Another agent holds sim-a.");
    EXPECT_EQ(member(listed(call(me, "device_list"), 0), "heldBy"), JSONValue("another agent"));
    answerLast(ControlGrants::Answer::deny);
    EXPECT_THROW(finish(opening), ControlError);
    EXPECT_EQ(holder("sim-a"), std::nullopt);
}

TEST_F(ControlCoreTest, FailedTeardownRetainsTheLeaseForItsClient) {
    std::vector<std::string> retained;
    await(
        core->setRetainedObserver([&](const std::string& d, const std::string&) { retained.push_back(d); }));
    auto me = addClient();
    auto other = addClient();
    struct Case {
        std::function<void(FakeSession&)> breakIt;
        std::string detail;
    } cases[] = {
        {[](FakeSession& s) { s.drainsCleanly = false; },
         "A call on sim-a didn't finish, so its lease was kept."},
        {[](FakeSession& s) { s.stopsRecording = false; },
         "A recording on sim-a didn't stop, so its lease was kept."},
        {[](FakeSession& s) { s.restoreFailure = "Location stuck."; }, "Location stuck."},
    };
    for (const auto& c : cases) {
        open(me, "sim-a", "owner");
        c.breakIt(*sessions["sim-a"]);
        std::string message = "sim-a couldn't be let go of cleanly, so its lease was kept: " + c.detail;
        EXPECT_EQ(failure(me, "device_close", on("sim-a")), "failed: " + message);
        EXPECT_EQ(holder("sim-a"), CoreHolder::retained);
        EXPECT_EQ(failure(other, "device_open", on("sim-a")), "busy: " + message);
        EXPECT_EQ(failure(other, "device_close", on("sim-a")), "busy: " + message);
        EXPECT_EQ(failure(me, "device_tap", on("sim-a")), "busy: " + message);
        // The recorded client retries; with linger asked for, the retry still lets go.
        auto& session = *sessions["sim-a"];
        session.drainsCleanly = session.stopsRecording = true;
        session.restoreFailure.reset();
        EXPECT_EQ(member(call(me, "device_close",
                              JSONObject{{"deviceId", JSONValue("sim-a")}, {"linger", JSONValue(true)}}),
                         "released"),
                  JSONValue(true));
        EXPECT_EQ(holder("sim-a"), std::nullopt);
    }
    EXPECT_EQ(retained.size(), 3u);
}

TEST_F(ControlCoreTest, TakeControlBackReleasesAndAsksAgain) {
    installPresenter();
    auto client = addClient();
    open(client, "sim-a");
    auto lease = *await(core->activeLeaseID(client, "sim-a"));
    EXPECT_FALSE(await(core->takeControlBack("sim-a", "stale")));
    EXPECT_TRUE(await(core->takeControlBack("sim-a", lease)));
    EXPECT_EQ(holder("sim-a"), std::nullopt);
    EXPECT_EQ(host->logs["sim-a"].releases, 1);
    auto again = startCall(client, "device_open", on("sim-a"));
    ASSERT_EQ(presented.size(), 1u) << "allow-all does not cover a device taken back";
    answerLast(ControlGrants::Answer::allow);
    EXPECT_EQ(member(finish(again).json, "open"), JSONValue(true));
    EXPECT_NE(await(core->activeLeaseID(client, "sim-a")), lease);
    call(client, "device_release", on("sim-a"));
    open(client, "sim-a");
    EXPECT_EQ(presented.size(), 1u) << "a successful open clears the fresh-grant mark";
}

TEST_F(ControlCoreTest, LeaseActivityListsDrivenDevicesInOrder) {
    auto stream = await(core->observeLeaseActivity());
    EXPECT_EQ(stream.tryNext(), ControlLeaseActivityList{});
    auto client = addClient("bot");
    open(client, "sim-b");
    open(client, "sim-a", "o");
    auto list = stream.tryNext();
    ASSERT_TRUE(list);
    auto a = *await(core->activeLeaseID(client, "sim-a"));
    auto b = *await(core->activeLeaseID(client, "sim-b"));
    EXPECT_EQ(*list, (ControlLeaseActivityList{{"sim-a", ControlLeaseDriving{"bot", a}},
                                               {"sim-b", ControlLeaseDriving{"bot", b}}}));
    call(client, "device_close", JSONObject{{"deviceId", JSONValue("sim-a")}, {"linger", JSONValue(true)}});
    EXPECT_EQ(*stream.tryNext(), (ControlLeaseActivityList{{"sim-b", ControlLeaseDriving{"bot", b}}}));
    auto second = await(core->observeLeaseActivity());
    EXPECT_TRUE(stream.isFinished());
    EXPECT_EQ(second.tryNext()->size(), 1u);

    // The pill on a device names the agent alone; its process is for the consent prompt.
    auto named = await(core->addClient(ControlPeer{4242, "/usr/local/bin/obrisk-devices"}));
    call(named, "hello", JSONObject{{"client", JSONValue("Claude")}});
    open(named, "sim-a");
    auto claude = *await(core->activeLeaseID(named, "sim-a"));
    EXPECT_EQ(*second.tryNext(), (ControlLeaseActivityList{{"sim-a", ControlLeaseDriving{"Claude", claude}},
                                                           {"sim-b", ControlLeaseDriving{"bot", b}}}));
}

// Linger

TEST_F(ControlCoreTest, LingerResumesForItsOwnerAndEndsByItself) {
    installPresenter();
    auto client = addClient();
    open(client, "sim-a", "cli");
    auto first = await(core->activeLeaseID(client, "sim-a"));
    EXPECT_EQ(call(client, "device_close",
                   JSONObject{{"deviceId", JSONValue("sim-a")}, {"linger", JSONValue(true)}}),
              JSONValue(JSONObject{{"deviceId", JSONValue("sim-a")},
                                   {"released", JSONValue(false)},
                                   {"lingering", JSONValue(true)},
                                   {"lingerMs", JSONValue(30000.0)}}));
    EXPECT_EQ(holder("sim-a"), CoreHolder::lingering);
    EXPECT_EQ(failure(client, "device_tap", on("sim-a")),
              "notGranted: sim-a isn't open. Call device_open first.");
    EXPECT_EQ(member(listed(call(client, "device_list"), 0), "heldBy"), JSONValue("idle agent"));

    // A later client with the same owner text resumes without the host or the person.
    auto later = addClient();
    clock.advance(29s);
    settle();
    EXPECT_EQ(open(later, "sim-a", "cli"), JSONValue(JSONObject{{"deviceId", JSONValue("sim-a")},
                                                                {"open", JSONValue(true)},
                                                                {"kind", JSONValue("simulator")},
                                                                {"resumed", JSONValue(true)}}));
    EXPECT_NE(await(core->activeLeaseID(later, "sim-a")), first);
    EXPECT_EQ(host->logs["sim-a"].opens, 1);
    EXPECT_TRUE(presented.empty());
    EXPECT_EQ(member(call(later, "device_tap", on("sim-a")), "tool"), JSONValue("device_tap"));

    // The old timer finds a newer token and does nothing; the new one ends the linger.
    call(later, "device_close", JSONObject{{"deviceId", JSONValue("sim-a")}, {"linger", JSONValue(true)}});
    clock.advance(2s);
    settle();
    EXPECT_EQ(holder("sim-a"), CoreHolder::lingering);
    clock.advance(28s);
    settle();
    EXPECT_EQ(holder("sim-a"), std::nullopt);
    EXPECT_EQ(host->logs["sim-a"].releases, 1);
    EXPECT_EQ(host->logs["sim-a"].restores, 1);
    EXPECT_FALSE(has(listed(call(later, "device_list"), 0), "heldBy"));
}

// The command line opens, acts and closes with linger on every call, each from a process of its own: a
// later call's close (or release) of the warm device lets it go at once, as the person asked.
TEST_F(ControlCoreTest, ALaterCloseLetsALingeringDeviceGo) {
    for (const char* tool : {"device_close", "device_release"}) {
        SCOPED_TRACE(tool);
        auto client = addClient();
        open(client, "sim-a", "cli");
        call(client, "device_close",
             JSONObject{{"deviceId", JSONValue("sim-a")}, {"linger", JSONValue(true)}});
        await(core->removeClient(client));
        ASSERT_EQ(holder("sim-a"), CoreHolder::lingering);
        const int releases = host->logs["sim-a"].releases;

        auto later = addClient();
        EXPECT_EQ(call(later, tool, on("sim-a")),
                  JSONValue(JSONObject{{"deviceId", JSONValue("sim-a")}, {"released", JSONValue(true)}}));
        EXPECT_EQ(holder("sim-a"), std::nullopt);
        EXPECT_EQ(host->logs["sim-a"].releases, releases + 1);
        EXPECT_FALSE(has(listed(call(later, "device_list"), 0), "heldBy"));
        // The old timer finds nothing left to end.
        clock.advance(30s);
        settle();
        EXPECT_EQ(host->logs["sim-a"].releases, releases + 1);
    }
}

TEST_F(ControlCoreTest, LingerOnlyForOwnedVirtualDevicesWithAPositiveDuration) {
    installPresenter();
    auto client = addClient();
    auto closeWithLinger = [&](const std::string& id) {
        return call(client, "device_close",
                    JSONObject{{"deviceId", JSONValue(id)}, {"linger", JSONValue(true)}});
    };
    JSONValue released =
        JSONValue(JSONObject{{"deviceId", JSONValue("phone-a")}, {"released", JSONValue(true)}});
    auto openPhone = startCall(client, "device_open",
                               JSONObject{{"deviceId", JSONValue("phone-a")}, {"owner", JSONValue("o")}});
    answerLast(ControlGrants::Answer::allow);
    finish(openPhone);
    EXPECT_EQ(closeWithLinger("phone-a"), released);
    open(client, "sim-a");
    EXPECT_EQ(member(closeWithLinger("sim-a"), "released"), JSONValue(true)) << "no owner";
    await(core->setLinger(0s));
    open(client, "sim-a", "o");
    EXPECT_EQ(member(closeWithLinger("sim-a"), "released"), JSONValue(true)) << "zero linger";
}

TEST_F(ControlCoreTest, AnotherOwnerEndsTheLingerAndOpensAfresh) {
    auto client = addClient();
    open(client, "sim-a", "one");
    call(client, "device_close", JSONObject{{"deviceId", JSONValue("sim-a")}, {"linger", JSONValue(true)}});
    EXPECT_EQ(member(open(client, "sim-a", "two"), "name"), JSONValue("Name of sim-a"));
    EXPECT_EQ(host->logs["sim-a"].releases, 1);
    EXPECT_EQ(host->logs["sim-a"].opens, 2);

    // Ending a linger whose call does not finish keeps the device; the opener gets the message.
    call(client, "device_close", JSONObject{{"deviceId", JSONValue("sim-a")}, {"linger", JSONValue(true)}});
    sessions["sim-a"]->drainsCleanly = false;
    EXPECT_EQ(
        failure(client, "device_open", on("sim-a")),
        "failed: sim-a couldn't be let go of cleanly, so its lease was kept: A call on sim-a didn't finish.");
    EXPECT_EQ(holder("sim-a"), CoreHolder::retained);
    EXPECT_THAT(failure(client, "device_close", on("sim-a")), ::testing::StartsWith("busy: "));
    // Only disconnect-all retries it.
    sessions["sim-a"]->drainsCleanly = true;
    EXPECT_EQ(await(core->beginDisconnectAll()), std::vector<std::string>{});
    EXPECT_EQ(holder("sim-a"), std::nullopt);
}

// The owner text is only a name any agent may give: a lingering device comes back unasked only while
// the person's leave still covers it. Once that leave is gone, the same owner opens afresh and the
// person is asked again.
TEST_F(ControlCoreTest, AResumeAfterThePersonsLeaveWentAsksAgain) {
    installPresenter();
    struct Case {
        const char* what;
        bool allowEveryVirtual; // how the first open was allowed: by the switch or by an answer
        std::function<void()> withdraw;
    };
    const std::vector<Case> cases{
        {"every virtual device no longer allowed", true, [&] { await(grants->setAllowAllVirtual(false)); }},
        {"the device's own grant revoked", false, [&] { await(grants->revoke("sim-a")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        await(grants->setAllowAllVirtual(c.allowEveryVirtual));
        presented.clear();
        const int opens = host->logs["sim-a"].opens;
        const int releases = host->logs["sim-a"].releases;
        auto first = addClient();
        auto opening = startCall(first, "device_open",
                                 JSONObject{{"deviceId", JSONValue("sim-a")}, {"owner", JSONValue("cli")}});
        if (!c.allowEveryVirtual) {
            answerLast(ControlGrants::Answer::allow);
        }
        finish(opening);
        call(first, "device_close",
             JSONObject{{"deviceId", JSONValue("sim-a")}, {"linger", JSONValue(true)}});
        ASSERT_EQ(holder("sim-a"), CoreHolder::lingering);
        c.withdraw();

        auto other = addClient();
        auto resuming = startCall(other, "device_open",
                                  JSONObject{{"deviceId", JSONValue("sim-a")}, {"owner", JSONValue("cli")}});
        settle();
        ASSERT_EQ(presented.size(), c.allowEveryVirtual ? 1u : 2u) << "the person is asked again";
        EXPECT_EQ(host->logs["sim-a"].releases, releases + 1) << "the linger ended first";
        answerLast(ControlGrants::Answer::deny);
        EXPECT_THROW(finish(resuming), ControlError);
        EXPECT_EQ(holder("sim-a"), std::nullopt);
        EXPECT_EQ(host->logs["sim-a"].opens, opens + 1);
    }
}

TEST_F(ControlCoreTest, ResumeThatChangedHandsFails) {
    auto client = addClient();
    auto other = addClient();
    open(client, "sim-a", "cli");
    call(client, "device_close", JSONObject{{"deviceId", JSONValue("sim-a")}, {"linger", JSONValue(true)}});
    OneShot<> probe;
    await(core->setLingerResumeProbe([probe]() -> boost::asio::awaitable<void> { co_await probe.value(); }));
    auto resuming = startCall(client, "device_open",
                              JSONObject{{"deviceId", JSONValue("sim-a")}, {"owner", JSONValue("cli")}});
    EXPECT_EQ(holder("sim-a"), CoreHolder::opening);
    // While the resume waits, the device passes to another client's open.
    ControlCoreTestAccess::setHolder(*core, "sim-a", ControlCore::Opening{other});
    probe.settle();
    try {
        finish(resuming);
        ADD_FAILURE() << "the resume succeeded";
    } catch (...) {
        EXPECT_EQ(errorText(std::current_exception()),
                  "unavailable: sim-a changed hands while it was resuming.");
    }
    // The other client's opening is left as it is.
    EXPECT_EQ(holder("sim-a"), CoreHolder::opening);
}

TEST_F(ControlCoreTest, ReleaseLingeringEndsEveryLingerEvenAfterAFailure) {
    auto client = addClient();
    for (const char* id : {"sim-a", "sim-b", "emu-a"}) {
        open(client, id, "o");
        call(client, "device_close", JSONObject{{"deviceId", JSONValue(id)}, {"linger", JSONValue(true)}});
    }
    sessions["emu-a"]->restoreFailure = "no";
    await(core->releaseLingering());
    EXPECT_EQ(holder("sim-a"), std::nullopt);
    EXPECT_EQ(holder("sim-b"), std::nullopt);
    EXPECT_EQ(holder("emu-a"), CoreHolder::retained);
}

// A test whose assertion fails while calls still wait ends with them suspended: a boot counted as
// a state change and held in the host, and a session call held in the device. The fixture's
// teardown ends them before the core they run in goes, so the failure is all that run reports.
TEST(ControlCoreFixture, ATeardownEndsTheCallsStillWaitingBeforeTheCore) {
    struct LeftWaiting : CoreFixture<> {
        void TestBody() override {
            allowAll();
            host->inventory.push_back(
                device("sim-off", ControlDeviceKind::simulator, ControlDeviceState::stopped));
            auto me = addClient();
            open(me, "sim-a");
            host->bootGate = OneShot<>();
            sessions["sim-a"]->callGate = OneShot<>();
            boot = startCall(me, "device_boot", on("sim-off"));
            tap = startCall(me, "device_tap", on("sim-a"));
            EXPECT_EQ(boot.wait_for(0s), std::future_status::timeout);
            EXPECT_EQ(tap.wait_for(0s), std::future_status::timeout);
        }
        std::future<ControlReply> boot;
        std::future<ControlReply> tap;
    };
    std::future<ControlReply> boot;
    std::future<ControlReply> tap;
    {
        LeftWaiting test;
        test.TestBody();
        boot = std::move(test.boot);
        tap = std::move(test.tap);
    }
    // Neither call answers: they ended with the test, not later with the loop.
    EXPECT_THROW(boot.get(), std::future_error);
    EXPECT_THROW(tap.get(), std::future_error);
}

} // namespace
} // namespace obrisk::testing
