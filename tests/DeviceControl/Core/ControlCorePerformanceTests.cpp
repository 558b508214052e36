// The performance tools of the control core: argument checks in their order, device rules, the
// enrolled device set, the reservation of changing actions, clone repair and the fleet reading.

#include "ControlCoreFixture.h"

#include <gtest/gtest.h>

namespace obrisk::testing {
namespace {

using HolderCase = ControlCore::HolderCase;

const std::string goodToken = "sha256:" + std::string(64, 'a');

class FakePerformanceHost : public FakeHost, public ControlPerformanceHost {
public:
    // Every call as "<requirement> <device> <action> ..." in arrival order.
    std::vector<std::string> performed;
    ControlPerformanceHost::SetListing listing{{"/sets/resolved", "64769:12"}, {}};
    std::optional<OneShot<>> gate;
    std::optional<ControlError> failure;
    std::optional<ControlSimulatorSet> lastScope;
    CallContext lastContext; // of the last performance, set listing or clone call

    boost::asio::awaitable<JSONValue> performance(ControlDevice device, ControlPerformanceAction action,
                                                  std::optional<ControlPerformanceProfile> profile,
                                                  std::optional<std::string> expect,
                                                  std::vector<std::string> required, bool reconcile,
                                                  std::optional<ControlSimulatorSet> simulatorSet,
                                                  CallContext context) override {
        lastContext = context;
        std::string line = "performance " + device.id + " " + std::string(rawValue(action));
        if (profile) {
            line += " " + std::string(rawValue(*profile));
        }
        if (expect) {
            line += " expect";
        }
        if (!required.empty()) {
            line += " required=" + std::to_string(required.size());
        }
        if (reconcile) {
            line += " reconcile";
        }
        performed.push_back(line);
        lastScope = simulatorSet;
        JSONValue reply = JSONValue::object({{"action", std::string(rawValue(action))}});
        co_return co_await answer(std::move(reply));
    }
    boost::asio::awaitable<JSONValue> performanceFleet(CallContext) override {
        performed.push_back("fleet");
        co_return JSONValue::object({{"fleet", true}});
    }
    boost::asio::awaitable<SetListing> performanceDevices(std::string path, CallContext context) override {
        lastContext = context;
        performed.push_back("list " + path);
        co_return listing;
    }
    boost::asio::awaitable<JSONValue> cloneRepair(ControlDevice source, ControlDevice clone,
                                                  ControlPerformanceAction action, std::optional<std::string>,
                                                  std::optional<ControlSimulatorSet> simulatorSet,
                                                  CallContext context) override {
        lastContext = context;
        performed.push_back("clone " + source.id + " " + clone.id + " " + std::string(rawValue(action)));
        lastScope = simulatorSet;
        JSONValue reply = JSONValue::object({{"clone", clone.id}});
        co_return co_await answer(std::move(reply));
    }

private:
    boost::asio::awaitable<JSONValue> answer(JSONValue reply) {
        if (gate) {
            co_await gate->value();
        }
        if (failure) {
            throw *failure;
        }
        co_return reply;
    }
};

class ControlCorePerformanceTest : public CoreFixture<FakePerformanceHost> {
protected:
    void SetUp() override {
        allowAll();
        // sim-a shut down, sim-b booted, emu-a running, emu-b stopped.
        host->inventory[0].state = ControlDeviceState::stopped;
        host->inventory.push_back(device("emu-b", ControlDeviceKind::emulator, ControlDeviceState::stopped));
        client = addClient();
    }

    static JSONValue params(std::initializer_list<std::pair<const std::string, JSONValue>> members) {
        JSONObject object;
        for (const auto& [key, value] : members) {
            object[key] = value;
        }
        return JSONValue(std::move(object));
    }

    std::string perf(JSONValue arguments) { return failure(client, "perfprobe", std::move(arguments)); }

    ControlClientID client = 0;
};

struct Refusal {
    const char* name;
    JSONValue params;
    std::string expected;
};

TEST_F(ControlCorePerformanceTest, ArgumentsAreRefusedInTheirOrderBeforeAnyDeviceWork) {
    const JSONValue ids33 = [] {
        JSONArray ids;
        for (int i = 0; i < 33; ++i) {
            ids.push_back(JSONValue("id" + std::to_string(i)));
        }
        return JSONValue(std::move(ids));
    }();
    const std::string pathRefusal = "invalid: Pass the absolute path of an existing simulator device set.";
    const std::string setRefusal =
        "invalid: Pass setPath and setIdentity from set-list for an iOS simulator action.";
    const std::string capabilities = "invalid: Pass one to 32 capability IDs in required.";
    const std::string tokenRefusal = "invalid: Apply requires the expect token returned by preview.";
    const std::vector<Refusal> table = {
        {"no action", params({{"deviceId", "sim-a"}}), "invalid: action must be a non-empty string."},
        {"underscore", params({{"deviceId", "sim-a"}, {"action", "guest_cpu"}}),
         "invalid: guest_cpu is not a valid action."},
        {"case name", params({{"deviceId", "sim-a"}, {"action", "guestCPU"}}),
         "invalid: guestCPU is not a valid action."},
        {"set path type", params({{"deviceId", "sim-a"}, {"action", "status"}, {"setPath", 3}}),
         "invalid: setPath must be a string."},
        {"relative set", params({{"action", "set-list"}, {"setPath", "sets"}}), pathRefusal},
        {"empty set", params({{"action", "set-list"}, {"setPath", ""}}), pathRefusal},
        {"long set", params({{"action", "set-list"}, {"setPath", "/" + std::string(1024, 'x')}}),
         pathRefusal},
        {"nul in set", params({{"action", "set-list"}, {"setPath", std::string("/a\0b", 4)}}), pathRefusal},
        {"set list with identity",
         params({{"action", "set-list"}, {"setPath", "/s"}, {"setIdentity", "1:2"}}),
         "invalid: Set list takes only setPath."},
        {"set list with null device",
         params({{"action", "set-list"}, {"setPath", "/s"}, {"deviceId", nullptr}}),
         "invalid: Set list takes only setPath."},
        {"set list without path", params({{"action", "set-list"}}), "invalid: Set list takes only setPath."},
        {"path alone", params({{"deviceId", "sim-a"}, {"action", "status"}, {"setPath", "/s"}}), setRefusal},
        {"identity alone", params({{"deviceId", "sim-a"}, {"action", "status"}, {"setIdentity", ""}}),
         setRefusal},
        {"storage in a set",
         params({{"deviceId", "sim-a"}, {"action", "storage"}, {"setPath", "/s"}, {"setIdentity", "1:2"}}),
         setRefusal},
        {"profile word", params({{"deviceId", "sim-a"}, {"action", "verify"}, {"profile", "Lean"}}),
         "invalid: Lean is not a valid profile."},
        {"reconcile type", params({{"deviceId", "sim-a"}, {"action", "status"}, {"reconcile", "yes"}}),
         "invalid: reconcile must be true or false."},
        {"stock reconcile",
         params({{"deviceId", "sim-a"}, {"action", "preview"}, {"profile", "stock"}, {"reconcile", true}}),
         "invalid: Reconcile is available for Lean preview and apply."},
        {"preflight without ids", params({{"deviceId", "sim-a"}, {"action", "preflight"}}), capabilities},
        {"33 ids", params({{"deviceId", "sim-a"}, {"action", "preflight"}, {"required", ids33}}),
         capabilities},
        {"long id",
         params(
             {{"deviceId", "sim-a"}, {"action", "preflight"}, {"required", JSONArray{std::string(65, 'x')}}}),
         capabilities},
        {"empty id", params({{"deviceId", "sim-a"}, {"action", "preflight"}, {"required", JSONArray{""}}}),
         capabilities},
        {"ids with stock",
         params({{"deviceId", "sim-a"},
                 {"action", "preview"},
                 {"profile", "stock"},
                 {"required", JSONArray{"push"}}}),
         "invalid: Pass required for preflight, verify, or Lean preview and apply."},
        {"empty ids with lean",
         params(
             {{"deviceId", "sim-a"}, {"action", "preview"}, {"profile", "lean"}, {"required", JSONArray{}}}),
         capabilities},
        {"verify without profile", params({{"deviceId", "sim-a"}, {"action", "verify"}}),
         "invalid: Pass profile only for preview, apply, or verify."},
        {"status with profile", params({{"deviceId", "sim-a"}, {"action", "status"}, {"profile", "lean"}}),
         "invalid: Pass profile only for preview, apply, or verify."},
        {"applied preview", params({{"deviceId", "sim-a"}, {"action", "preview"}, {"profile", "applied"}}),
         "invalid: The applied profile is only available for verification."},
        {"apply without token", params({{"deviceId", "sim-a"}, {"action", "apply"}, {"profile", "lean"}}),
         tokenRefusal},
        {"upper-case token",
         params({{"deviceId", "sim-a"},
                 {"action", "apply"},
                 {"profile", "lean"},
                 {"expect", "sha256:" + std::string(64, 'A')}}),
         tokenRefusal},
        {"short token",
         params({{"deviceId", "sim-a"},
                 {"action", "apply"},
                 {"profile", "lean"},
                 {"expect", "sha256:" + std::string(63, 'a')}}),
         tokenRefusal},
        {"restore with token", params({{"deviceId", "emu-a"}, {"action", "guest-restore"}, {"expect", ""}}),
         "invalid: Pass expect only for profile apply, guest reconcile, clone repair, or clone "
         "finalization."},
        {"clone without source", params({{"deviceId", "sim-a"}, {"action", "clone-preview"}}),
         "invalid: Pass sourceDeviceId only for clone repair actions."},
        {"source on status",
         params({{"deviceId", "sim-a"}, {"action", "status"}, {"sourceDeviceId", "sim-b"}}),
         "invalid: Pass sourceDeviceId only for clone repair actions."},
    };
    for (const Refusal& row : table) {
        EXPECT_EQ(perf(row.params), row.expected) << row.name;
    }
    EXPECT_TRUE(host->performed.empty());
}

TEST_F(ControlCorePerformanceTest, BoundaryArgumentsPass) {
    // A 1024-byte path passes its check and the listing is asked.
    EXPECT_EQ(perf(params({{"deviceId", "sim-a"},
                           {"action", "status"},
                           {"setPath", "/" + std::string(1023, 'x')},
                           {"setIdentity", "64769:12"}})),
              "notFound: The simulator is unavailable in the enrolled device set.");
    // Null counts as absent for the readers; reconcile false goes with any profile; a 64-byte id passes.
    call(client, "perfprobe",
         params({{"deviceId", "sim-a"},
                 {"action", "preview"},
                 {"profile", "stock"},
                 {"required", nullptr},
                 {"reconcile", false}}));
    call(
        client, "perfprobe",
        params(
            {{"deviceId", "sim-a"}, {"action", "preflight"}, {"required", JSONArray{std::string(64, 'x')}}}));
    EXPECT_EQ(host->performed,
              (std::vector<std::string>{"list /" + std::string(1023, 'x'), "performance sim-a preview stock",
                                        "performance sim-a preflight required=1"}));
}

TEST_F(ControlCorePerformanceTest, DeviceRulesByAction) {
    host->inventory.push_back(device("emu-c", ControlDeviceKind::emulator, ControlDeviceState::blocked));
    host->inventory.push_back(device("sim-odd"));
    host->inventory.back().unsupportedReason = "Obrisk has no Apple TV screen and input adapter.";
    struct Rule {
        std::string device, action, expected;
        JSONObject extra{};
    };
    const std::vector<Rule> table = {
        {"nope", "status", "notFound: No device nope. device_list shows what's here."},
        {"sim-odd", "status", "unsupported: Obrisk has no Apple TV screen and input adapter."},
        {"sim-odd",
         "apply",
         "unsupported: Obrisk has no Apple TV screen and input adapter.",
         {{"profile", JSONValue("stock")}, {"expect", JSONValue(goodToken)}}},
        {"phone-a", "measure", "unsupported: Performance requires a virtual device."},
        {"emu-a",
         "preflight",
         "unsupported: Capability preflight requires an iOS simulator.",
         {{"required", JSONArray{"push"}}}},
        {"emu-a",
         "verify",
         "unsupported: Profile verification requires an iOS simulator.",
         {{"profile", JSONValue("lean")}}},
        {"sim-a", "guest-memory", "unsupported: Guest memory requires an Android emulator."},
        {"emu-b", "guest-cpu", "unavailable: Boot the Android emulator before reading guest CPU."},
        {"emu-b", "guest-health", "unavailable: Boot the Android emulator before checking guest health."},
        {"emu-c", "guest-health", "ok"},
        {"emu-a", "storage", "unsupported: Storage inventory requires an iOS simulator."},
        {"sim-b", "storage", "unavailable: Shut down the simulator before scanning storage."},
        {"sim-a", "guest-watch", "unsupported: Guest settings require an Android emulator."},
        {"emu-b", "guest-restore", "unavailable: Boot the Android emulator before checking guest settings."},
        {"emu-a",
         "preview",
         "unsupported: Use device_boot to select an Android emulator profile.",
         {{"profile", JSONValue("lean")}}},
        {"sim-b",
         "apply",
         "unavailable: Shut down the simulator before changing its profile.",
         {{"profile", JSONValue("lean")}, {"expect", JSONValue(goodToken)}}},
        {"sim-a",
         "preview-live",
         "unavailable: Boot the simulator before previewing live changes.",
         {{"profile", JSONValue("stock")}}},
        {"emu-b", "status", "ok"},
        {"sim-b", "measure-processes", "ok"},
    };
    for (const Rule& row : table) {
        JSONObject arguments = row.extra;
        arguments["deviceId"] = JSONValue(row.device);
        arguments["action"] = JSONValue(row.action);
        std::string got = perf(JSONValue(arguments));
        EXPECT_EQ(got == "no failure" ? "ok" : got, row.expected) << row.device << " " << row.action;
    }
    EXPECT_EQ(host->performed,
              (std::vector<std::string>{"performance emu-c guest-health", "performance emu-b status",
                                        "performance sim-b measure-processes"}));
}

TEST_F(ControlCorePerformanceTest, SetListAndEnrolledDevices) {
    EXPECT_EQ(call(client, "perfprobe", params({{"action", "set-list"}, {"setPath", "/sets/given"}})),
              params({{"setPath", "/sets/resolved"}, {"setIdentity", "64769:12"}, {"devices", JSONArray{}}}));

    host->listing.devices = {device("sim:X", ControlDeviceKind::simulator, ControlDeviceState::stopped),
                             device("emu-x", ControlDeviceKind::emulator)};
    EXPECT_EQ(
        call(client, "perfprobe", params({{"action", "set-list"}, {"setPath", "/sets/given"}})),
        params(
            {{"setPath", "/sets/resolved"},
             {"setIdentity", "64769:12"},
             {"devices",
              JSONArray{params({{"deviceId", "sim:X"}, {"name", "Name of sim:X"}, {"state", "stopped"}}),
                        params({{"deviceId", "emu-x"}, {"name", "Name of emu-x"}, {"state", "ready"}})}}}));

    auto inSet = [&](std::string id, std::string identity) {
        return params({{"deviceId", id},
                       {"action", "preview"},
                       {"profile", "lean"},
                       {"setPath", "/sets/given"},
                       {"setIdentity", identity}});
    };
    EXPECT_EQ(perf(inSet("sim:X", "64769:13")),
              "unavailable: The simulator device set changed. List it again.");
    EXPECT_EQ(perf(inSet("emu-x", "64769:12")),
              "notFound: The simulator is unavailable in the enrolled device set.");
    EXPECT_EQ(perf(inSet("sim-a", "64769:12")),
              "notFound: The simulator is unavailable in the enrolled device set.")
        << "the app's own inventory is not consulted for a set";
    call(client, "perfprobe", inSet("sim:X", "64769:12"));
    EXPECT_EQ(host->performed.back(), "performance sim:X preview lean");
    EXPECT_EQ(host->lastScope, (ControlSimulatorSet{"/sets/resolved", "64769:12"}));
}

TEST_F(ControlCorePerformanceTest, ChangingActionsHoldTheDeviceForTheWholeHostCall) {
    host->gate.emplace();
    auto first = startCall(
        client, "perfprobe",
        params({{"deviceId", "sim-a"}, {"action", "apply"}, {"profile", "stock"}, {"expect", goodToken}}));
    settle();
    EXPECT_EQ(holder("sim-a"), HolderCase::opening);
    auto other = addClient();
    EXPECT_EQ(
        failure(
            other, "perfprobe",
            params(
                {{"deviceId", "sim-a"}, {"action", "apply"}, {"profile", "stock"}, {"expect", goodToken}})),
        "busy: Name of sim-a is open. Close it first.");
    EXPECT_EQ(failure(other, "device_open", on("sim-a")), "busy: Another agent holds sim-a.")
        << "no lease while the change runs";
    host->failure = ControlError::failed("The helper stopped.");
    host->gate->settle();
    try {
        finish(first);
        ADD_FAILURE() << "the host's failure should pass on";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.reason(), "The helper stopped.");
    }
    EXPECT_EQ(holder("sim-a"), std::nullopt) << "the reservation goes with a failed host call";

    // Reading actions take no reservation.
    host->failure.reset();
    host->gate.emplace();
    auto reading = startCall(client, "perfprobe", params({{"deviceId", "sim-a"}, {"action", "status"}}));
    settle();
    EXPECT_EQ(holder("sim-a"), std::nullopt);
    host->gate->settle();
    finish(reading);
}

TEST_F(ControlCorePerformanceTest, CancellingTheCallReachesTheHostsWork) {
    // The host's helpers stop with the agent's call: each routed action carries that call's context.
    struct Case {
        const char* name;
        JSONValue arguments;
    };
    host->inventory.push_back(device("sim-c", ControlDeviceKind::simulator, ControlDeviceState::stopped));
    const std::vector<Case> cases{
        {"reading", params({{"deviceId", "sim-a"}, {"action", "storage"}})},
        {"set list", params({{"action", "set-list"}, {"setPath", "/s"}})},
        {"change",
         params({{"deviceId", "sim-a"}, {"action", "apply"}, {"profile", "stock"}, {"expect", goodToken}})},
        {"clone", params({{"deviceId", "sim-c"},
                          {"sourceDeviceId", "sim-a"},
                          {"action", "clone-repair"},
                          {"expect", goodToken}})},
    };
    for (const Case& row : cases) {
        host->gate.emplace();
        host->lastContext = CallContext{};
        auto pending = startCall(client, "perfprobe", row.arguments);
        settle();
        ASSERT_FALSE(host->lastContext.isCancelled()) << row.name;
        stops.back().request_stop();
        EXPECT_TRUE(host->lastContext.isCancelled()) << row.name;
        host->gate->settle();
        finish(pending);
    }
}

TEST_F(ControlCorePerformanceTest, ARefusedGrantLeavesNoReservation) {
    await(grants->setAllowAllVirtual(false));
    installPresenter();
    auto pending =
        startCall(client, "perfprobe", params({{"deviceId", "emu-a"}, {"action", "guest-restore"}}));
    settle();
    EXPECT_EQ(holder("emu-a"), HolderCase::opening);
    answerLast(ControlGrants::Answer::deny);
    EXPECT_THROW(finish(pending), ControlError);
    EXPECT_EQ(holder("emu-a"), std::nullopt);
    EXPECT_TRUE(host->performed.empty());
}

TEST_F(ControlCorePerformanceTest, ALingeringLeaseEndsOnlyForAPlainChange) {
    auto keep = [&](const std::string& id) {
        open(client, id, "agent");
        call(client, "device_close", params({{"deviceId", id}, {"linger", true}}));
        EXPECT_EQ(holder(id), HolderCase::lingering);
    };
    keep("sim-b");
    EXPECT_EQ(perf(params({{"deviceId", "sim-b"},
                           {"action", "apply-live"},
                           {"profile", "lean"},
                           {"reconcile", true},
                           {"expect", goodToken}})),
              "busy: Name of sim-b is open. Close it first.");
    call(client, "perfprobe",
         params(
             {{"deviceId", "sim-b"}, {"action", "apply-live"}, {"profile", "lean"}, {"expect", goodToken}}));
    EXPECT_EQ(holder("sim-b"), std::nullopt);
    EXPECT_EQ(host->logs["sim-b"].releases, 1) << "the linger was ended before the change";

    keep("emu-a");
    EXPECT_EQ(perf(params({{"deviceId", "emu-a"}, {"action", "guest-reconcile"}, {"expect", goodToken}})),
              "busy: Name of emu-a is open. Close it first.");
    EXPECT_EQ(host->performed, std::vector<std::string>{"performance sim-b apply-live lean expect"});
}

TEST_F(ControlCorePerformanceTest, CloneRepairChecksBothDevicesAndHoldsThem) {
    auto clone = [&](std::string source, std::string target, std::string action, bool token = false) {
        JSONObject arguments{{"deviceId", JSONValue(target)},
                             {"sourceDeviceId", JSONValue(source)},
                             {"action", JSONValue(action)}};
        if (token) {
            arguments["expect"] = JSONValue(goodToken);
        }
        return JSONValue(arguments);
    };
    host->inventory.push_back(device("sim-c", ControlDeviceKind::simulator, ControlDeviceState::stopped));
    EXPECT_EQ(perf(clone("emu-a", "emu-a", "clone-preview")),
              "unsupported: Clone repair requires two iOS simulators.")
        << "the kind comes before the sameness";
    EXPECT_EQ(perf(clone("sim-a", "sim-a", "clone-preview")), "invalid: Choose two different simulators.");
    EXPECT_EQ(perf(clone("sim-b", "sim-a", "clone-preview")),
              "unavailable: Shut down both simulators before clone repair.");
    EXPECT_EQ(perf(clone("nope", "sim-a", "clone-preview")),
              "notFound: No device nope. device_list shows what's here.");

    host->gate.emplace();
    auto pending = startCall(client, "perfprobe", clone("sim-a", "sim-c", "clone-repair", true));
    settle();
    EXPECT_EQ(holder("sim-a"), HolderCase::opening);
    EXPECT_EQ(holder("sim-c"), HolderCase::opening);
    auto other = addClient();
    EXPECT_EQ(failure(other, "perfprobe", clone("sim-a", "sim-c", "clone-preview")),
              "busy: Name of sim-a is open. Close it first.")
        << "the source is examined first";
    host->gate->settle();
    EXPECT_EQ(member(finish(pending).json, "clone"), JSONValue("sim-c"));
    EXPECT_EQ(holder("sim-a"), std::nullopt);
    EXPECT_EQ(holder("sim-c"), std::nullopt);
    EXPECT_EQ(host->performed, std::vector<std::string>{"clone sim-a sim-c clone-repair"});
}

TEST_F(ControlCorePerformanceTest, CloneApplyAsksThePersonForTheSourceThenTheClone) {
    host->inventory.push_back(device("sim-c", ControlDeviceKind::simulator, ControlDeviceState::stopped));
    await(grants->setAllowAllVirtual(false));
    installPresenter();
    host->inventory.push_back(device("sim-d", ControlDeviceKind::simulator, ControlDeviceState::stopped));
    auto restore = [&](const char* clone) {
        return startCall(
            client, "perfprobe",
            params({{"deviceId", clone}, {"sourceDeviceId", "sim-a"}, {"action", "clone-restore"}}));
    };
    auto pending = restore("sim-c");
    settle();
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented.back().device.id, "sim-a");
    answerLast(ControlGrants::Answer::allow);
    ASSERT_EQ(presented.size(), 2u);
    EXPECT_EQ(presented.back().device.id, "sim-c");
    answerLast(ControlGrants::Answer::allow);
    finish(pending);
    EXPECT_EQ(host->performed, std::vector<std::string>{"clone sim-a sim-c clone-restore"});

    // Disconnect All while the person is asked about a clone not yet allowed: nothing runs and both
    // reservations go.
    auto refused = restore("sim-d");
    settle();
    ASSERT_EQ(presented.size(), 3u);
    EXPECT_EQ(presented.back().device.id, "sim-d");
    EXPECT_EQ(holder("sim-d"), HolderCase::opening);
    EXPECT_EQ(await(core->beginDisconnectAll()), std::vector<std::string>{});
    EXPECT_THROW(finish(refused), ControlError);
    EXPECT_EQ(holder("sim-a"), std::nullopt);
    EXPECT_EQ(holder("sim-d"), std::nullopt);
    EXPECT_EQ(host->performed.size(), 1u);
}

TEST_F(ControlCorePerformanceTest, FleetTakesNoArguments) {
    EXPECT_EQ(call(client, "perfprobe_fleet"), params({{"fleet", true}}));
    EXPECT_EQ(failure(client, "perfprobe_fleet", params({{"deviceId", nullptr}})),
              "invalid: Fleet performance takes no arguments.");
}

class ControlCoreWithoutPerformanceTest : public CoreFixture<> { };

TEST_F(ControlCoreWithoutPerformanceTest, AHostWithoutPerformanceRefusesAfterTheAction) {
    auto client = addClient();
    EXPECT_EQ(failure(client, "perfprobe", JSONObject{{"deviceId", JSONValue("sim-a")}}),
              "invalid: action must be a non-empty string.");
    EXPECT_EQ(failure(client, "perfprobe",
                      JSONObject{{"deviceId", JSONValue("sim-a")}, {"action", JSONValue("status")}}),
              "unsupported: This Obrisk host doesn't provide perfprobe controls.");
    EXPECT_EQ(failure(client, "perfprobe_fleet", JSONObject{{"x", JSONValue()}}),
              "invalid: Fleet performance takes no arguments.");
    EXPECT_EQ(failure(client, "perfprobe_fleet"),
              "unsupported: This Obrisk host doesn't provide perfprobe controls.");
}

TEST(ControlPerformanceVocabulary, WireNamesAndClasses) {
    EXPECT_EQ(choiceFromRaw<ControlPerformanceAction>("guest-cpu"), ControlPerformanceAction::guestCPU);
    EXPECT_EQ(choiceFromRaw<ControlPerformanceAction>("Guest-cpu"), std::nullopt);
    EXPECT_EQ(choiceFromRaw<ControlPerformanceAction>(""), std::nullopt);
    EXPECT_EQ(choiceFromRaw<ControlPerformanceProfile>("Lean"), std::nullopt);
    int live = 0, apply = 0, guest = 0, clone = 0, set = 0, profile = 0;
    for (ControlPerformanceAction action : allCases<ControlPerformanceAction>()) {
        live += isLive(action);
        apply += isApply(action);
        guest += isGuestSettings(action);
        clone += isCloneRepair(action);
        set += acceptsSimulatorSet(action);
        profile += takesProfile(action);
    }
    EXPECT_EQ(std::vector<int>({live, apply, guest, clone, set, profile}),
              std::vector<int>({2, 7, 3, 4, 11, 5}));
    EXPECT_FALSE(isGuestSettings(ControlPerformanceAction::guestHealth));
    EXPECT_TRUE(isApply(ControlPerformanceAction::cloneRestore));
    EXPECT_FALSE(isApply(ControlPerformanceAction::guestWatch));
    EXPECT_FALSE(acceptsSimulatorSet(ControlPerformanceAction::storage));

    EXPECT_EQ(ControlSimulatorSet::fromJSON(JSONValue::object({{"path", "/x"}, {"identity", "abc"}})),
              (ControlSimulatorSet{"/x", "abc"}));
    EXPECT_THROW(ControlSimulatorSet::fromJSON(JSONValue::object({{"path", "/x"}})), JSONDecodeError);

    EXPECT_EQ(canonicalUUID("0b8f5c2e-aaaa-4000-8000-00000000000f"), "0B8F5C2E-AAAA-4000-8000-00000000000F");
    for (std::string_view bad :
         {"0b8f5c2e-aaaa-4000-8000-00000000000", "0b8f5c2eaaaa-4000-8000-00000000000ff",
          "0b8f5c2g-aaaa-4000-8000-00000000000f", "{0b8f5c2e-aaaa-4000-8000-00000000000f}"}) {
        EXPECT_EQ(canonicalUUID(bad), std::nullopt) << bad;
    }
}

} // namespace
} // namespace obrisk::testing
