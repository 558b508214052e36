// Inventory, capabilities, lifecycle, batches, forget and disconnect-all of the control core.

#include "ControlCoreFixture.h"

#include "DeviceControl/Catalogue/ControlTools.h"
#include "DeviceControl/Core/ControlCapabilities.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace obrisk::testing {
namespace {

using OperationsHolder = ControlCore::HolderCase;

class ControlCoreOperationsTest : public CoreFixture<> {
protected:
    void SetUp() override { allowAll(); }

    static JSONValue args(std::initializer_list<std::pair<const std::string, JSONValue>> members) {
        JSONObject object;
        for (const auto& [key, value] : members) {
            object[key] = value;
        }
        return JSONValue(std::move(object));
    }
};

// Inventory and capabilities

TEST_F(ControlCoreOperationsTest, ListShowsRecordsGrantsAndHolders) {
    host->inventory[0].detail = "iPhone 15";
    host->inventory[0].link = "usb";
    host->inventory[0].bitrateMbps = 12.5;
    await(grants->setAllowAllVirtual(false));
    installPresenter();
    auto me = addClient();
    auto other = addClient();
    auto opening = startCall(me, "device_open", on("sim-a"));
    answerLast(ControlGrants::Answer::allow);
    finish(opening);
    auto phone = startCall(other, "device_open", on("iphone-a"));
    answerLast(ControlGrants::Answer::allow);
    finish(phone);

    JSONValue list = call(me, "device_list");
    EXPECT_EQ(listed(list, 0), args({{"id", "sim-a"},
                                     {"kind", "simulator"},
                                     {"platform", "iOS"},
                                     {"name", "Name of sim-a"},
                                     {"state", "ready"},
                                     {"formFactor", "phone"},
                                     {"detail", "iPhone 15"},
                                     {"link", "usb"},
                                     {"bitrateMbps", 12.5},
                                     {"granted", true},
                                     {"heldBy", "you"}}));
    EXPECT_EQ(member(listed(list, 1), "granted"), JSONValue(false));
    EXPECT_EQ(member(listed(list, 2), "platform"), JSONValue("android"));
    // An allowed iPhone is never listed as granted; it is held by another agent.
    EXPECT_EQ(member(listed(list, 4), "granted"), JSONValue(false));
    EXPECT_EQ(member(listed(list, 4), "heldBy"), JSONValue("another agent"));

    host->inventory.clear();
    EXPECT_EQ(call(me, "device_list"), args({{"devices", JSONArray{}}}));
}

TEST_F(ControlCoreOperationsTest, CapabilitiesByKind) {
    auto client = addClient();
    std::string physical = " is a physical phone, which only a person may start, stop or erase.";
    struct Case {
        std::string device;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"sim-a", {}},
        {"emu-a", {{"device_erase", "Erasing an emulator isn't offered yet."}}},
        {"phone-a",
         {{"device_boot", "androidPhone" + physical},
          {"device_shutdown", "androidPhone" + physical},
          {"device_erase", "androidPhone" + physical},
          {"perfprobe", "Performance requires a virtual device."}}},
        {"iphone-a", {{"device_erase", "iPhone" + physical}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        JSONValue answer = call(client, "device_capabilities", on(c.device));
        EXPECT_EQ(member(answer, "source"), JSONValue("kind"));
        const JSONObject unsupported = *member(answer, "unsupported").asObject();
        // This host cannot forget devices.
        EXPECT_EQ(member(member(answer, "unsupported"), "device_forget"),
                  JSONValue("This host can't remove devices from its list."));
        for (const auto& [tool, reason] : c.expected) {
            EXPECT_EQ(member(member(answer, "unsupported"), tool), JSONValue(reason)) << tool;
        }
        EXPECT_EQ(unsupported.size() + member(answer, "supported").asArray()->size(),
                  ControlTools::names().size());
        if (c.device == "sim-a") {
            EXPECT_EQ(unsupported.size(), 1u);
        }
    }
}

TEST_F(ControlCoreOperationsTest, CapabilitiesOfAnUnsupportedDeviceKeepOnlyTheKeepSet) {
    auto answer = ControlCapabilities::answer(ControlDeviceKind::simulator, std::nullopt, {}, {},
                                              "No adapter.", ControlDeviceFormFactor::phone);
    EXPECT_EQ(member(answer, "source"), JSONValue("inventory"));
    std::set<std::string> supported;
    JSONValue names = member(answer, "supported");
    for (const auto& name : *names.asArray()) {
        supported.insert(*name.asString());
    }
    EXPECT_EQ(supported, (std::set<std::string>(ControlCapabilities::keep().begin(),
                                                ControlCapabilities::keep().end())));
    auto watch = ControlCapabilities::answer(ControlDeviceKind::simulator, std::nullopt, {}, {},
                                             "No adapter.", ControlDeviceFormFactor::watch);
    EXPECT_FALSE(has(member(watch, "unsupported"), "device_boot"));
    EXPECT_EQ(member(member(watch, "unsupported"), "device_tap"), JSONValue("No adapter."));
}

TEST_F(ControlCoreOperationsTest, CapabilitiesOfAHeldDeviceUseTheController) {
    auto me = addClient();
    auto other = addClient();
    open(me, "emu-a");
    auto& session = *sessions["emu-a"];
    session.unsupported["device_orientation"] = "Rotation needs the emulator's sensor.";
    session.declared["device_erase"] = "Declared by the controller.";
    session.conditions = false;
    EXPECT_EQ(failure(me, "device_orientation", on("emu-a")),
              "unsupported: Rotation needs the emulator's sensor.");

    JSONValue mine = call(me, "device_capabilities", on("emu-a"));
    EXPECT_EQ(member(mine, "source"), JSONValue("controller"));
    EXPECT_EQ(member(member(mine, "unsupported"), "device_orientation"),
              JSONValue("Rotation needs the emulator's sensor."));
    EXPECT_EQ(member(member(mine, "unsupported"), "device_erase"), JSONValue("Declared by the controller."));
    // The ten tools the session routes to conditions; the audit, listed with them, is no condition.
    const JSONValue& unsupported = member(mine, "unsupported");
    for (const char* condition :
         {"device_environment", "device_network", "device_route", "device_notify", "device_permission_reset",
          "device_status_bar", "device_files", "device_preferences", "device_shortcut", "device_camera"}) {
        EXPECT_EQ(member(unsupported, condition), JSONValue("emulator has no device conditions yet."))
            << condition;
    }
    EXPECT_FALSE(has(unsupported, "device_audit"));

    JSONValue theirs = call(other, "device_capabilities", on("emu-a"));
    EXPECT_EQ(member(theirs, "source"), JSONValue("kind"));
    EXPECT_FALSE(has(member(theirs, "unsupported"), "device_orientation"));
}

// Boot, shutdown and erase

TEST_F(ControlCoreOperationsTest, LifecycleRefusalsInOrder) {
    auto client = addClient();
    auto avd = device("avd:Pixel", ControlDeviceKind::emulator, ControlDeviceState::ready);
    auto flaky = device("iphone-x", ControlDeviceKind::iPhone);
    flaky.unsupportedReason = "No tunnel.";
    host->inventory.push_back(avd);
    host->inventory.push_back(flaky);
    std::string profileText =
        "invalid: profile must be standard, lean or headless and is only accepted by device_boot.";
    struct Case {
        std::string method;
        JSONValue params;
        std::string failure;
    } cases[] = {
        {"device_boot", on("nope"), "notFound: No device nope. device_list shows what's here."},
        {"device_boot", on("iphone-x"), "unsupported: No tunnel."},
        {"device_boot", on("phone-a"),
         "unsupported: androidPhone is a physical phone, which only a person may start, stop or erase."},
        {"device_erase", on("iphone-a"),
         "unsupported: iPhone is a physical phone, which only a person may start, stop or erase."},
        {"device_shutdown", args({{"deviceId", "emu-a"}, {"profile", "standard"}}), profileText},
        {"device_boot", args({{"deviceId", "emu-a"}, {"profile", "Lean"}}), profileText},
        {"device_boot", args({{"deviceId", "sim-a"}, {"profile", "slim"}}),
         "unsupported: Profiles require an Android emulator."},
        {"device_boot", args({{"deviceId", "avd:Pixel"}, {"profile", "slim"}, {"managedOnly", true}}),
         "invalid: managedOnly requires an exact Android AVD for device_boot without a profile argument."},
        {"device_boot", args({{"deviceId", "emu-a"}, {"managedOnly", true}}),
         "invalid: managedOnly requires an exact Android AVD for device_boot without a profile argument."},
        {"device_boot", args({{"deviceId", "avd:Pixel"}, {"managedOnly", true}}),
         "unavailable: Select a stopped Obrisk-managed emulator."},
        {"device_erase", args({{"deviceId", "emu-a"}, {"snapshot", "s"}}),
         "invalid: snapshot is only accepted by device_boot without a profile argument."},
        {"device_boot", args({{"deviceId", "sim-a"}, {"snapshot", "s"}}),
         "unsupported: Snapshots require an Android emulator."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(client, c.method, c.params), c.failure) << c.params.encoded();
    }
    EXPECT_TRUE(host->hostCalls.empty());
    EXPECT_TRUE(await(core->heldDeviceIDs()).empty());
}

TEST_F(ControlCoreOperationsTest, LifecycleRepliesAndSelection) {
    auto client = addClient();
    auto other = addClient();
    auto avd = device("avd:Pixel", ControlDeviceKind::emulator, ControlDeviceState::stopped);
    host->inventory.push_back(avd);
    call(client, "device_select", on("emu-a"));
    call(other, "device_select", on("sim-a"));
    EXPECT_EQ(call(client, "device_boot", args({{"deviceId", "emu-a"}, {"profile", "lean"}})),
              args({{"deviceId", "emu-a"}, {"done", "boot"}, {"profile", "slim"}}));
    EXPECT_EQ(call(client, "device_boot", args({{"deviceId", "emu-a"}, {"profile", "standard"}})),
              args({{"deviceId", "emu-a"}, {"done", "boot"}, {"profile", "standard"}}));
    EXPECT_EQ(call(client, "device_boot",
                   args({{"deviceId", "avd:Pixel"}, {"managedOnly", true}, {"snapshot", "warm"}})),
              args({{"deviceId", "avd:Pixel"},
                    {"done", "boot"},
                    {"profile", "slim"},
                    {"serial", "emulator-5554"},
                    {"bootId", "0b8f5c2e-0000-4000-8000-000000000001"},
                    {"ready", true},
                    {"snapshot", "warm"}}));
    // A boot keeps the selection; a shutdown drops it for every client that chose the device.
    call(client, "device_boot");
    EXPECT_EQ(call(client, "device_shutdown"), args({{"deviceId", "emu-a"}, {"done", "shutdown"}}));
    EXPECT_EQ(failure(client, "device_erase"), "invalid: deviceId must be a non-empty string.");
    installPresenter();
    auto erase = startCall(other, "device_erase");
    answerLast(ControlGrants::Answer::allow);
    EXPECT_EQ(finish(erase).json, args({{"deviceId", "sim-a"}, {"done", "erase"}}));
    EXPECT_THAT(host->hostCalls, ::testing::ElementsAre("profile emu-a slim", "profile emu-a standard",
                                                        "managed avd:Pixel warm", "boot emu-a",
                                                        "shutdown emu-a", "erase sim-a"));

    // A launch of another device fails and leaves no holder.
    host->managedLaunch = ControlManagedEmulatorLaunch{device("avd:Other", ControlDeviceKind::emulator), "s",
                                                       UUID::random(), ControlEmulatorProfile::slim};
    EXPECT_EQ(failure(client, "device_boot", args({{"deviceId", "avd:Pixel"}, {"managedOnly", true}})),
              "failed: The managed emulator launch returned a different or unready target.");
    EXPECT_EQ(holder("avd:Pixel"), std::nullopt);
}

// An agent's build runs the project's own scripts on this computer: only a project in a folder
// the person added goes ahead unasked; any other is asked about every time, even on a device
// agents may use freely, and refused when nobody can be asked.
TEST_F(ControlCoreOperationsTest, AgentsBuildUnaskedOnlyInTheFoldersThePersonAdded) {
    projectFolderAdded = [](const std::string& project) { return project.starts_with("/work/added/"); };
    makeCore(30s);
    auto client = addClient();
    open(client, "sim-a");
    auto build = [](std::optional<std::string> project) {
        JSONObject params{{"deviceId", JSONValue("sim-a")}, {"app", JSONValue("com.example.shop")}};
        if (project) {
            params["project"] = JSONValue(*project);
        }
        return JSONValue(std::move(params));
    };
    call(client, "device_build_run", build(std::nullopt));
    call(client, "device_build_run", build("/work/added/Shop"));
    EXPECT_EQ(failure(client, "device_build_run", build("relative/Agent.xcodeproj")),
              "invalid: project must be an absolute path.")
        << "bad arguments are refused before anyone is asked about the project";
    EXPECT_EQ(
        failure(client, "device_build_run", build("/tmp/Elsewhere")),
        "notGranted: /tmp/Elsewhere isn't in a folder added to the Build panel, and nothing can ask the "
        "person about building it right now.");
    EXPECT_EQ(host->logs["sim-a"].calls.size(), 2u);

    installPresenter();
    auto allowed = startCall(client, "device_build_run", build("/tmp/Elsewhere"));
    settle();
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented[0].project, "/tmp/Elsewhere");
    EXPECT_EQ(presented[0].device.id, "sim-a");
    answerLast(ControlGrants::Answer::allow);
    finish(allowed);
    EXPECT_EQ(host->logs["sim-a"].calls.size(), 3u);

    auto refused = startCall(client, "device_build_run", build("/tmp/Elsewhere"));
    settle();
    ASSERT_EQ(presented.size(), 2u) << "an allowed build is not remembered";
    answerLast(ControlGrants::Answer::deny);
    std::string refusal;
    try {
        finish(refused);
    } catch (...) {
        refusal = errorText(std::current_exception());
    }
    EXPECT_EQ(refusal, "notGranted: The person hasn't allowed building /tmp/Elsewhere on Name of sim-a.");
    EXPECT_EQ(host->logs["sim-a"].calls.size(), 3u);
}

TEST_F(ControlCoreOperationsTest, LifecycleOfHeldLingeringAndErasedDevices) {
    installPresenter();
    auto client = addClient();
    open(client, "sim-a", "o");
    EXPECT_EQ(failure(client, "device_shutdown", on("sim-a")),
              "busy: Name of sim-a is open. Close it first.");
    call(client, "device_close", args({{"deviceId", "sim-a"}, {"linger", true}}));
    // The linger ends first, then the device shuts down.
    EXPECT_EQ(member(call(client, "device_shutdown", on("sim-a")), "done"), JSONValue("shutdown"));
    EXPECT_EQ(host->logs["sim-a"].releases, 1);
    // Erasing asks the person even with every virtual device allowed.
    auto erase = startCall(client, "device_erase", on("sim-a"));
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_TRUE(presented[0].isErase);
    EXPECT_EQ(holder("sim-a"), OperationsHolder::opening);
    EXPECT_EQ(failure(client, "device_boot", on("sim-a")), "busy: Name of sim-a is open. Close it first.");
    answerLast(ControlGrants::Answer::deny);
    EXPECT_THROW(finish(erase), ControlError);
    EXPECT_EQ(holder("sim-a"), std::nullopt);
}

class ControlCorePoolTest : public CoreFixture<FakePoolHost> {
protected:
    void SetUp() override { allowAll(); }
};

TEST_F(ControlCorePoolTest, AnAgentWaitingForAPooledDeviceOpensNoOther) {
    auto me = addClient();
    auto other = addClient();
    await(core->queuePoolRequest(DevicePoolRequest{.id = "r1", .owner = std::to_string(me)}));
    EXPECT_EQ(failure(me, "device_open", on("sim-a")),
              "busy: This agent already has a pool request in progress.");
    EXPECT_EQ(holder("sim-a"), std::nullopt);
    EXPECT_EQ(member(open(other, "sim-a"), "open"), JSONValue(true));
    // Leaving drops the agent's requests.
    await(core->removeClient(me));
    EXPECT_TRUE(ControlCoreTestAccess::pool(*core).requests().empty());
}

TEST_F(ControlCorePoolTest, OnePoolBootIsAdmittedAtATime) {
    host->inventory.push_back(device("sim-off", ControlDeviceKind::simulator, ControlDeviceState::stopped));
    host->inventory.push_back(device("sim-off2", ControlDeviceKind::simulator, ControlDeviceState::stopped));
    auto me = addClient();
    auto other = addClient();
    host->bootGate = OneShot<>();
    auto boot = startCall(me, "device_boot", on("sim-off"));
    EXPECT_EQ(failure(other, "device_boot", on("sim-off2")),
              "busy: The device pool is admitting another boot.");
    EXPECT_EQ(failure(other, "device_open", on("sim-off2")),
              "busy: The device pool is admitting another boot.");
    // A shutdown needs no admission.
    EXPECT_EQ(member(call(other, "device_shutdown", on("sim-b")), "done"), JSONValue("shutdown"));
    host->bootGate->settle();
    finish(boot);
    EXPECT_EQ(member(open(other, "sim-off2"), "open"), JSONValue(true));
}

TEST_F(ControlCorePoolTest, PoolBootedDevicesAreCleanupWorkOnlyWithAnIdleTimeOut) {
    host->inventory.push_back(device("sim-off", ControlDeviceKind::simulator, ControlDeviceState::stopped));
    for (bool idleTimeOut : {false, true}) {
        poolPolicy.idleTimeout.reset();
        if (idleTimeOut) {
            poolPolicy.idleTimeout = 600s;
        }
        makeCore(30s);
        EXPECT_FALSE(await(core->hasPoolCleanupWork()));
        auto me = addClient();
        open(me, "sim-off");
        EXPECT_EQ(await(core->hasPoolCleanupWork()), idleTimeOut);
        EXPECT_EQ(await(core->poolMaintenance()), JSONValue(JSONObject{{"shutdown", JSONValue(JSONArray{})},
                                                                       {"errors", JSONValue(JSONArray{})}}))
            << "a held device is never shut down";
        await(core->removeClient(me));
    }
}

TEST_F(ControlCoreOperationsTest, AStoppedVirtualDeviceOpenedWithoutThePoolCountsAsBootedForAgents) {
    allowAll();
    host->inventory.push_back(device("sim-off", ControlDeviceKind::simulator, ControlDeviceState::stopped));
    auto client = addClient();
    open(client, "sim-off");
    open(client, "sim-a");
    EXPECT_TRUE(ControlCoreTestAccess::pool(*core).wasBooted("sim-off"));
    EXPECT_FALSE(ControlCoreTestAccess::pool(*core).wasBooted("sim-a")) << "it was running already";
}

// Batches

TEST_F(ControlCoreOperationsTest, BatchRunsInOrderAndJoinsBinaryParts) {
    auto client = addClient();
    open(client, "sim-a");
    sessions["sim-a"]->binaryFor = "device_screenshot";
    auto one = [](const char* method) { return JSONValue(JSONObject{{"method", JSONValue(method)}}); };
    meters.emplace_back();
    auto future = start(
        core->handle(client, "device_batch",
                     args({{"deviceId", "sim-a"},
                           {"calls", JSONArray{one("device_screenshot"),
                                               args({{"method", "device_tap"}, {"params", "not an object"}}),
                                               one("device_screenshot")}}}),
                     meters.back()));
    ControlReply reply = finish(future);
    EXPECT_EQ(reply.binary, "BIN-device_screenshotBIN-device_screenshot");
    JSONValue results = member(reply.json, "results");
    ASSERT_EQ(results.asArray()->size(), 3u);
    EXPECT_EQ(member(results.asArray()->at(0), "binary"), args({{"offset", 0}, {"length", 21}}));
    EXPECT_EQ(member(results.asArray()->at(2), "binary"), args({{"offset", 21}, {"length", 21}}));
    EXPECT_EQ(member(member(results.asArray()->at(1), "result"), "deviceId"), JSONValue("sim-a"));
    EXPECT_EQ(member(reply.json, "complete"), JSONValue(3));
    EXPECT_EQ(member(reply.json, "failed"), JSONValue(false));
}

// A batch's pictures wait whole for its client in one reply: they are bounded, and the call whose
// picture would pass the bound ends the batch with an error that names it, the earlier pictures kept.
// Each inner call is noted for the connections, which count the next call like it by what it answered.
TEST_F(ControlCoreOperationsTest, ABatchEndsAtThePictureThatWouldPassItsBoundAndItsCallsAreNoted) {
    auto client = addClient();
    open(client, "sim-a");
    sessions["sim-a"]->binaryFor = "device_screenshot";
    sessions["sim-a"]->binaryBytes = ControlReply::maxJoinedBinaryBytes / 3 + 1;
    const JSONValue shot = args({{"method", "device_screenshot"}});
    const JSONValue alone = args({{"deviceId", "sim-a"}});
    EXPECT_EQ(core->foreseenReplyBytes(client, "device_screenshot", alone), std::size_t(960 * 960 * 4))
        << "unseen: the largest JPEG a call takes";

    meters.emplace_back();
    auto future =
        start(core->handle(client, "device_batch",
                           args({{"deviceId", "sim-a"},
                                 {"calls", JSONArray{shot, shot, shot, args({{"method", "device_tap"}})}}}),
                           meters.back()));
    ControlReply reply = finish(future);
    EXPECT_EQ(reply.binary.size(), 2 * sessions["sim-a"]->binaryBytes);
    JSONValue results = member(reply.json, "results");
    ASSERT_EQ(results.asArray()->size(), 3u);
    EXPECT_EQ(
        member(member(results.asArray()->at(2), "error"), "message"),
        JSONValue("A batch's binary parts may hold 64 MiB at most; call 3 (device_screenshot) would pass "
                  "that. Ask for fewer or smaller pictures in one batch."));
    EXPECT_EQ(member(reply.json, "complete"), JSONValue(2));
    EXPECT_EQ(member(reply.json, "failed"), JSONValue(true));
    EXPECT_EQ(host->logs["sim-a"].calls.size(), 3u) << "the tap after it never ran";

    EXPECT_EQ(core->foreseenReplyBytes(client, "device_screenshot", alone), sessions["sim-a"]->binaryBytes);
    EXPECT_EQ(core->foreseenReplyBytes(client, "device_batch",
                                       args({{"deviceId", "sim-a"}, {"calls", JSONArray{shot, shot}}})),
              2 * sessions["sim-a"]->binaryBytes);
}

TEST_F(ControlCoreOperationsTest, BatchStopsAtTheFirstFailure) {
    auto client = addClient();
    std::vector<ControlCallEvent> events;
    await(core->setCallObserver([&](const ControlCallEvent& e) { events.push_back(e); }));
    auto one = [](const char* method, const char* device) {
        return args({{"method", method}, {"params", args({{"deviceId", device}})}});
    };
    JSONValue reply = call(client, "device_batch",
                           args({{"deviceId", "sim-b"},
                                 {"calls", JSONArray{one("device_open", "sim-a"), one("device_tap", "sim-b"),
                                                     one("device_tap", "sim-a")}}}));
    JSONValue results = member(reply, "results");
    ASSERT_EQ(results.asArray()->size(), 2u);
    EXPECT_EQ(member(member(results.asArray()->at(1), "error"), "message"),
              JSONValue("sim-b isn't open. Call device_open first."));
    EXPECT_EQ(member(reply, "complete"), JSONValue(1));
    EXPECT_EQ(member(reply, "failed"), JSONValue(true));
    // The outer call and two inner calls, each a start and an end.
    EXPECT_EQ(events.size(), 6u);
    EXPECT_TRUE(host->logs["sim-a"].calls.empty());
}

TEST_F(ControlCoreOperationsTest, ABatchCancelledBetweenCallsEndsWithACancellationEntry) {
    auto client = addClient();
    open(client, "sim-a");
    sessions["sim-a"]->callGate = OneShot<>();
    JSONValue tap = args({{"method", "device_tap"}});
    auto batch =
        startCall(client, "device_batch", args({{"deviceId", "sim-a"}, {"calls", JSONArray{tap, tap}}}));
    settle();
    // The first call finishes after the batch was cancelled: the second never starts.
    stops.back().request_stop();
    sessions["sim-a"]->callGate->settle();
    JSONValue reply = finish(batch).json;
    JSONValue results = member(reply, "results");
    ASSERT_EQ(results.asArray()->size(), 2u);
    EXPECT_TRUE(has(results.asArray()->at(0), "result"));
    EXPECT_EQ(member(member(results.asArray()->at(1), "error"), "code"), JSONValue(-32007));
    EXPECT_EQ(member(member(member(results.asArray()->at(1), "error"), "data"), "kind"),
              JSONValue("cancelled"));
    EXPECT_EQ(member(reply, "complete"), JSONValue(1));
    EXPECT_EQ(member(reply, "failed"), JSONValue(true));
    EXPECT_EQ(host->logs["sim-a"].calls.size(), 1u);
}

TEST_F(ControlCoreOperationsTest, MalformedBatchesFailWhole) {
    auto client = addClient();
    open(client, "sim-a");
    JSONValue tap = args({{"method", "device_tap"}, {"params", args({{"deviceId", "sim-a"}})}});
    struct Case {
        JSONValue calls;
        std::string failure;
    } cases[] = {
        {JSONArray{}, "invalid: calls must be a list of 1 to 64 calls."},
        {JSONArray(65, tap), "invalid: calls must be a list of 1 to 64 calls."},
        {"calls", "invalid: calls must be a list of 1 to 64 calls."},
        {JSONArray{tap, JSONValue(3)}, "invalid: Each call needs a method."},
        {JSONArray{tap, tap, args({{"method", "hello"}})}, "invalid: hello can't be inside a batch."},
        {JSONArray{args({{"method", "device_batch"}})}, "invalid: device_batch can't be inside a batch."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(client, "device_batch", args({{"calls", c.calls}})), c.failure);
    }
    // Calls before a malformed element have run.
    EXPECT_EQ(host->logs["sim-a"].calls.size(), 3u);
    EXPECT_EQ(member(call(client, "device_batch", args({{"calls", JSONArray(64, tap)}})), "complete"),
              JSONValue(64));
}

// Forget

class ControlCoreForgetTest : public CoreFixture<FakeForgetHost> {
protected:
    void SetUp() override { allowAll(); }
};

TEST_F(ControlCoreOperationsTest, ForgetNeedsAHostThatCanForget) {
    auto client = addClient();
    EXPECT_EQ(failure(client, "device_forget", on("nope")),
              "unsupported: This host can't remove devices from its list.");
}

TEST_F(ControlCoreForgetTest, ForgetRefusesHeldDevicesAndDropsSelections) {
    auto me = addClient();
    auto other = addClient();
    auto third = addClient();
    call(me, "device_select", on("sim-a"));
    call(other, "device_select", on("sim-a"));
    call(third, "device_select", on("sim-b"));
    open(me, "sim-a", "o");
    EXPECT_EQ(
        failure(me, "device_forget", on("sim-a")),
        "busy: Name of sim-a is open. Close it first, so its lease is released before it leaves the list.");
    call(me, "device_close",
         JSONValue(JSONObject{{"deviceId", JSONValue("sim-a")}, {"linger", JSONValue(true)}}));
    host->forgetFailure = "The person said no.";
    EXPECT_EQ(failure(me, "device_forget", on("sim-a")), "failed: The person said no.");
    EXPECT_EQ(holder("sim-a"), std::nullopt) << "the linger ended before the forget";
    EXPECT_EQ(failure(me, "device_tap"), "notGranted: sim-a isn't open. Call device_open first.")
        << "still selected";

    host->forgetFailure.reset();
    EXPECT_EQ(call(me, "device_forget", on("sim-a")),
              JSONValue(JSONObject{{"deviceId", JSONValue("sim-a")}, {"forgotten", JSONValue(true)}}));
    EXPECT_EQ(failure(me, "device_tap"), "invalid: deviceId must be a non-empty string.");
    EXPECT_EQ(failure(other, "device_tap"), "invalid: deviceId must be a non-empty string.");
    EXPECT_EQ(failure(third, "device_tap"), "notGranted: sim-b isn't open. Call device_open first.");
    EXPECT_EQ(holder("sim-a"), std::nullopt);
}

// Disconnect All

TEST_F(ControlCoreOperationsTest, DisconnectAllRefusesTransitionsUntilFinished) {
    auto client = addClient();
    EXPECT_EQ(await(core->beginDisconnectAll()), std::vector<std::string>{});
    EXPECT_EQ(await(core->beginDisconnectAll()), std::nullopt);
    std::vector<ControlCallEvent> events;
    await(core->setCallObserver([&](const ControlCallEvent& e) { events.push_back(e); }));
    EXPECT_EQ(failure(client, "device_open", on("sim-a")),
              "unavailable: Device connections are being disconnected.");
    EXPECT_EQ(failure(client, "device_boot", on("sim-a")),
              "unavailable: Device connections are being disconnected.");
    EXPECT_EQ(failure(client, "perfprobe", args({{"action", "apply"}})),
              "unavailable: Device connections are being disconnected.");
    EXPECT_TRUE(events.empty());
    // Not state-changing: routed as usual.
    EXPECT_EQ(failure(client, "device_tap", on("sim-a")),
              "notGranted: sim-a isn't open. Call device_open first.");
    EXPECT_EQ(failure(client, "perfprobe", args({{"action", "status"}})),
              "unsupported: This Obrisk host doesn't provide perfprobe controls.");
    await(core->finishDisconnectAll());
    EXPECT_EQ(member(open(client, "sim-a"), "open"), JSONValue(true));
}

TEST_F(ControlCoreOperationsTest, DisconnectAllEndsLeasesAndReportsTheKeptOnes) {
    installPresenter();
    auto me = addClient();
    auto other = addClient();
    open(me, "sim-a");
    open(other, "sim-b", "o");
    call(other, "device_close", args({{"deviceId", "sim-b"}, {"linger", true}}));
    open(other, "emu-a");
    sessions["emu-a"]->drainsCleanly = false;

    // A boot that started before waits to its end; an open waiting for the person is denied.
    host->bootGate = OneShot<>();
    auto boot = startCall(me, "device_boot", on("sim-b"));
    await(grants->setAllowAllVirtual(false));
    auto asking = startCall(other, "device_open", on("iphone-a"));
    ASSERT_EQ(presented.size(), 1u);
    auto disconnect = start(core->beginDisconnectAll());
    EXPECT_THROW(finish(asking), ControlError);
    EXPECT_EQ(disconnect.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(holder("sim-a"), OperationsHolder::held) << "no lease ends before the boot is done";
    host->bootGate->settle();
    finish(boot);
    EXPECT_EQ(finish(disconnect), std::vector<std::string>{"emu-a"});
    EXPECT_EQ(holder("sim-a"), std::nullopt);
    EXPECT_EQ(holder("sim-b"), std::nullopt);
    EXPECT_EQ(holder("emu-a"), OperationsHolder::retained);
    await(core->finishDisconnectAll());

    // Every device that was held needs the person again, allow-all or not.
    allowAll();
    auto reopen = startCall(me, "device_open", on("sim-a"));
    EXPECT_EQ(presented.size(), 2u);
    answerLast(ControlGrants::Answer::allow);
    finish(reopen);

    // The next disconnect-all retries the kept lease and leaves it out when the retry works.
    sessions["emu-a"]->drainsCleanly = true;
    EXPECT_EQ(await(core->beginDisconnectAll()), std::vector<std::string>{});
    EXPECT_EQ(holder("emu-a"), std::nullopt);
}

} // namespace
} // namespace obrisk::testing
