// The performance host: routing with its refusals and busy checks, the device set of one call,
// expect tokens, the replies of the simulator service actions (checked against perfprobe's own
// reports), the emulator actions, the readings, device set listings and clone repair.

#include "App/Control/AppControlHost.h"
#include "App/Control/AppPerformanceServices.h"
#include "App/Control/PerformanceFixture.h"
#include "App/Services/PerformanceToken.h"
#include "DeviceControl/Core/ControlCore.h"
#include "DeviceControl/Core/ControlGrants.h"
#include "DeviceControl/Protocol/ControlMeter.h"
#include "DeviceManagement/AVDProfileStore.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace obrisk::testing {
namespace {

namespace fs = std::filesystem;
using Action = ControlPerformanceAction;
using Profile = ControlPerformanceProfile;

const std::string simA = std::string("sim:") + udidA;
const std::string simB = std::string("sim:") + udidB;

JSONValue member(const JSONValue& value, std::string_view key) {
    const JSONValue* found = value[key];
    return found ? *found : JSONValue();
}

// A device set folder holding one member folder per UDID.
struct SetFolder {
    explicit SetFolder(std::vector<std::string> members = {udidA}) {
        for (const std::string& udid : members) {
            fs::create_directories(folder.path() / "set" / udid);
        }
    }
    std::string path() const { return folder.path() / "set"; }
    ControlSimulatorSet scope() const {
        return SimulatorDeviceSet::check(
                   path(), std::nullopt,
                   [](std::string text) { return std::make_exception_ptr(std::runtime_error(text)); })
            .scope;
    }
    PrivateFolder folder{"sets"};
};

ControlDevice setMember(std::string id, ControlDeviceKind kind = ControlDeviceKind::simulator) {
    ControlDevice device;
    device.id = std::move(id);
    device.kind = kind;
    device.name = "Member " + device.id;
    device.state = ControlDeviceState::stopped;
    return device;
}

using PerformanceHostTest = PerformanceFixture;

TEST_F(PerformanceHostTest, RoutingRefusesBeforeAnyWork) {
    model.rows.push_back(FakeAgentModel::row("emu:5556", ControlDeviceKind::emulator,
                                             ControlDeviceState::ready, "emulator-5556"));
    SetFolder set;
    struct Row {
        Request request;
        std::string expected;
    };
    const std::vector<Row> table{
        {{"avd:Pixel_8", Action::storage}, "unsupported: Storage inventory requires an iOS simulator."},
        {{simA, Action::verify}, "invalid: Choose a profile to verify."},
        {{"avd:Pixel_8", Action::preview, Profile::lean}, "unsupported: A simulator profile is required."},
        {{simA, Action::preview}, "unsupported: A simulator profile is required."},
        {{simA, Action::applyLive}, "unsupported: A simulator profile is required."},
        {{simA, Action::guestWatch},
         "unsupported: Guest settings require a Obrisk-managed Android emulator."},
        {{"emu:5556", Action::guestRestore},
         "unsupported: Guest settings require a Obrisk-managed Android emulator."},
        {{simA, Action::cloneRepair}, "invalid: This action requires its dedicated performance handler."},
        {{"sim:gone", Action::setList}, "invalid: This action requires its dedicated performance handler."},
        {{"sim:gone", Action::status}, "notFound: Gone sim:gone is no longer here."},
        {{.device = "", .action = Action::status, .set = set.scope(), .record = setMember("sim:not-a-uuid")},
         "invalid: An exact simulator ID is required in the enrolled set."},
        {{.device = "",
          .action = Action::status,
          .set = set.scope(),
          .record = setMember(simA, ControlDeviceKind::emulator)},
         "invalid: An exact simulator ID is required in the enrolled set."},
    };
    for (const Row& row : table) {
        EXPECT_EQ(outcome(row.request), row.expected) << row.expected;
    }
    EXPECT_TRUE(simulators->calls.empty());
    EXPECT_TRUE(emulators->calls.empty());
    // The panels read again after every changing action, refused ones too (apply-live, guest-restore
    // and clone-repair above).
    EXPECT_EQ(fleet->revisions, 3);
}

TEST_F(PerformanceHostTest, FleetWorkBlocksEverythingButConnectingBlocksOnlyChanges) {
    simulators->currentStatus.canChange = true;
    fleet->connecting.insert(simA);
    EXPECT_EQ(outcome({simA, Action::storage}), "ok");
    EXPECT_EQ(outcome({simA, Action::apply, Profile::stock, "sha256:x"}),
              "busy: Name of " + simA + " is busy.");
    EXPECT_EQ(fleet->revisions, 1) << "a refused change still tells the panels to look again";

    fleet->connecting.clear();
    fleet->busy[simA] = "Booting";
    EXPECT_EQ(outcome({simA, Action::storage}), "busy: Name of " + simA + " is busy.");
    EXPECT_EQ(outcome({simA, Action::preview, Profile::stock}), "ok") << "previews are never busy";
    EXPECT_EQ(fleet->revisions, 1);
    EXPECT_EQ(simulators->calls,
              (std::vector<std::string>{"storage " + std::string(simA).substr(4),
                                        "status " + std::string(simA).substr(4), "offlinePreview stock"}));
}

TEST_F(PerformanceHostTest, EachCallWorksInItsOwnDeviceSet) {
    SetFolder first, second;
    simulators->statusGates = {OneShot<>(), OneShot<>()};
    auto gates = simulators->statusGates;
    std::string lower = "sim:0b8f5c2e-aaaa-4000-8000-00000000000a";
    auto one =
        start({.device = "", .action = Action::status, .set = first.scope(), .record = setMember(lower)});
    auto two =
        start({.device = "", .action = Action::status, .set = second.scope(), .record = setMember(simA)});
    EXPECT_TRUE(loop.main.runUntil([&] { return simulators->statusSets.size() == 2; }));
    gates[1].settle();
    gates[0].settle();
    EXPECT_EQ(member(loop.finish(one), "deviceId"), JSONValue(lower))
        << "the device's id as the agent sent it";
    loop.finish(two);
    EXPECT_EQ(simulators->calls, (std::vector<std::string>{
                                     "status " + std::string(simA).substr(4) + " " + first.scope().path,
                                     "status " + std::string(simA).substr(4) + " " + second.scope().path}));

    // A set whose folder was swapped since it was listed is refused before any work.
    ControlSimulatorSet stale = first.scope();
    fs::rename(first.path(), first.folder.path() / "old");
    fs::create_directories(fs::path(first.path()) / simA.substr(4));
    EXPECT_EQ(outcome({.device = "", .action = Action::status, .set = stale, .record = setMember(simA)}),
              "unavailable: The simulator device set or its member changed. List the set again.");
    EXPECT_EQ(simulators->calls.size(), 2u);
}

TEST_F(PerformanceHostTest, TokensDependOnWhatWasAskedNotHowItWasWritten) {
    simulators->currentStatus.canChange = true;
    simulators->nextPreview.plan.changes = {
        {"com.apple.a", {ServiceOverride::absent, ServiceOverride::disabled}}};
    auto token = [&](Request request) { return member(call(request), "expect"); };
    SetFolder set;
    const JSONValue base = token({simA, Action::preview, Profile::lean, {}, {"b", "a"}});
    EXPECT_EQ(base.asString()->size(), 71u);
    EXPECT_EQ(token({simA, Action::preview, Profile::lean, {}, {"a", "b", "a"}}), base);
    EXPECT_EQ(member(call({simA, Action::preview, Profile::lean, {}, {"b", "a"}}), "required"),
              JSONValue(JSONArray{"a", "b"}));
    std::vector<JSONValue> others{
        token({simA, Action::preview, Profile::lean, {}, {"b", "a"}, true}),
        token({simA, Action::preview, Profile::lean, {}, {"a"}}),
        token({simB, Action::preview, Profile::lean, {}, {"b", "a"}}),
        token({.device = "",
               .action = Action::preview,
               .profile = Profile::lean,
               .required = {"b", "a"},
               .set = set.scope(),
               .record = setMember(simA)}),
    };
    for (const JSONValue& other : others) {
        EXPECT_NE(other, base);
    }
    EXPECT_NE(token({simA, Action::preview, Profile::stock}), token({simA, Action::preview, Profile::lean}));
    EXPECT_EQ(fleet->revisions, 0) << "previews change nothing";
}

TEST_F(PerformanceHostTest, ApplyRefusesATokenOnceTheSimulatorChanged) {
    simulators->currentStatus.canChange = true;
    simulators->nextPreview.plan.changes = {
        {"com.apple.a", {ServiceOverride::absent, ServiceOverride::disabled}}};
    JSONValue preview = call({simA, Action::preview, Profile::lean});
    const std::string token = *member(preview, "expect").asString();
    EXPECT_EQ(member(preview, "changes"),
              JSONValue::parse(R"({"com.apple.a":{"before":"absent","after":"disabled"}})"));

    // Another writer changed the saved store since the preview.
    simulators->nextPreview.plan.receipt =
        ServiceReceipt{{"background"}, {{"com.apple.a", ServiceOverride::enabled}}, {}};
    EXPECT_EQ(outcome({simA, Action::apply, Profile::lean, token}),
              "invalid: This preview no longer matches. Run performance preview again.");
    EXPECT_EQ(std::count(simulators->calls.begin(), simulators->calls.end(), "apply " + simA.substr(4)), 0);
    EXPECT_EQ(fleet->revisions, 1);

    const std::string fresh = *member(call({simA, Action::preview, Profile::lean}), "expect").asString();
    std::vector<std::string> heldWhileWriting;
    simulators->duringApply = [&](const std::string&) { heldWhileWriting = model.rowsHeld(); };
    EXPECT_EQ(call({simA, Action::apply, Profile::lean, fresh}),
              JSONValue::object({{"deviceId", simA}, {"profile", "lean"}, {"applied", true}}));
    EXPECT_EQ(heldWhileWriting, std::vector<std::string>{simA + ": Obrisk Devices (agent)"});
    EXPECT_TRUE(model.rowsHeld().empty());
    EXPECT_EQ(fleet->revisions, 2);
}

TEST_F(PerformanceHostTest, LiveApplyReportsWhatLaunchdKept) {
    simulators->nextPreview.launchdChanges =
        ServiceChanges{{"com.apple.x", {ServiceOverride::enabled, ServiceOverride::disabled}}};
    simulators->nextPreview.deferredAbsences = std::set<std::string>{"z", "y"};
    simulators->nextPreview.bootPID = 41;
    JSONValue preview = call({simB, Action::previewLive, Profile::lean});
    EXPECT_EQ(member(preview, "deferredAbsences"), JSONValue(JSONArray{"y", "z"}));
    EXPECT_TRUE(preview["launchdChanges"]);
    simulators->liveOutcome = {{"com.apple.idle"}, {"com.apple.kept"}, {}, {"d"}};
    JSONValue applied = call({simB, Action::applyLive, Profile::lean, *member(preview, "expect").asString()});
    EXPECT_EQ(applied, JSONValue::parse(R"({"deviceId":")" + simB + R"(","profile":"lean","applied":false,
        "overridesSaved":true,"idleXPCRegistrations":["com.apple.idle"],"preservedRuntimeEnables":["com.apple.kept"],
        "enabledWithoutRegistration":[],"deferredAbsences":["d"]})"));

    // A new boot of the simulator since the preview makes the token stale.
    std::string token = *member(call({simB, Action::previewLive, Profile::lean}), "expect").asString();
    simulators->nextPreview.bootPID = 42;
    EXPECT_EQ(outcome({simB, Action::applyLive, Profile::lean, token}),
              "invalid: This preview no longer matches. Run performance preview again.");
}

TEST_F(PerformanceHostTest, ChangesStopWithTheAgentsCall) {
    // The services' helpers end when the agent's call is cancelled: each change carries its stop.
    simulators->currentStatus.canChange = true;
    simulators->nextPreview.launchdChanges = ServiceChanges{};
    simulators->nextPreview.deferredAbsences = std::set<std::string>{};
    simulators->nextPreview.bootPID = 41;
    for (Action action : {Action::apply, Action::applyLive}) {
        const Action previewing = action == Action::apply ? Action::preview : Action::previewLive;
        const std::string device = action == Action::apply ? simA : simB;
        const std::string token = *member(call({device, previewing, Profile::lean}), "expect").asString();
        std::stop_source stop;
        Request request{device, action, Profile::lean, token};
        request.context = CallContext(stop.get_token());
        call(request);
        ASSERT_FALSE(simulators->lastStop.stop_requested()) << rawValue(action);
        stop.request_stop();
        EXPECT_TRUE(simulators->lastStop.stop_requested()) << rawValue(action);
    }

    std::stop_source stop;
    auto pending = loop.start(host.cloneRepair(device(simA), device(simB), Action::cloneRepair, "sha256:e",
                                               std::nullopt, CallContext(stop.get_token())));
    loop.finish(pending);
    stop.request_stop();
    EXPECT_TRUE(fleet->cloneStop.stop_requested());
}

TEST_F(PerformanceHostTest, ReadingsStopWithTheAgentsCall) {
    // A reading's helpers end with the agent's call too: every service reading it makes carries the stop.
    simulators->currentStatus.canChange = true;
    simulators->currentStatus.canChangeLive = true;
    struct Case {
        Request request;
        std::vector<std::string> readings;
    };
    const std::vector<Case> cases{
        {{simA, Action::status}, {"status"}},
        {{simB, Action::preflight, {}, {}, {"push"}}, {"status"}},
        {{simA, Action::verify, Profile::lean}, {"lean", "verify"}},
        {{simA, Action::preview, Profile::lean}, {"lean", "status", "offlinePreview"}},
        {{simB, Action::previewLive, Profile::stock}, {"previewLive"}},
        {{simA, Action::storage}, {"storage"}},
    };
    for (Case row : cases) {
        simulators->readingStops.clear();
        std::stop_source stop;
        row.request.context = CallContext(stop.get_token());
        call(row.request);
        stop.request_stop();
        for (const std::string& reading : row.readings) {
            EXPECT_TRUE(simulators->readingStops[reading].stop_requested())
                << rawValue(row.request.action) << " " << reading;
        }
    }

    SetFolder set;
    std::stop_source listing;
    loop.await(host.performanceDevices(set.path(), CallContext(listing.get_token())));
    listing.request_stop();
    EXPECT_TRUE(simulators->readingStops["members"].stop_requested());

    // The capability check perfprobe runs for the host itself ends with the call as well as with the app.
    std::stop_source cancelled;
    cancelled.request_stop();
    Request preflight{simB, Action::preflight, {}, {}, {"push"}};
    preflight.context = CallContext(cancelled.get_token());
    EXPECT_NE(outcome(preflight), "ok");
    ASSERT_EQ(model.helperRuns.back(), buildBinaries() + "/perfprobe doctor-report");
    EXPECT_TRUE(model.helperStop.stop_requested());
}

TEST_F(PerformanceHostTest, OfflineChangesNeedAShutDownSimulatorWithoutAnUnfinishedWrite) {
    EXPECT_EQ(outcome({simA, Action::preview, Profile::stock}),
              "unavailable: Service changes require a shut-down iOS 27.2 simulator.");
    simulators->currentStatus.canChange = true;
    simulators->currentStatus.hasPendingWrite = true;
    EXPECT_EQ(outcome({simA, Action::preview, Profile::lean, {}, {}, true}),
              "unavailable: A simulator profile write is unfinished. Resolve it before reconciliation.");
    EXPECT_EQ(outcome({simA, Action::preview, Profile::lean}), "ok");
}

TEST_F(PerformanceHostTest, StatusOfASimulator) {
    simulators->currentStatus.canChange = true;
    simulators->currentStatus.observed = {{"com.apple.b", ServiceOverride::disabled}};
    EXPECT_EQ(call({simA, Action::status}),
              JSONValue::parse(R"({"deviceId":")" + simA + R"(","canChange":true,"canChangeLive":false,
                  "canRestore":false,"categories":[],"idleXPCRegistrationsAtLastApply":[],"deferredAbsences":[],
                  "overrides":{"com.apple.b":"disabled"}})"));
    simulators->currentStatus.deferredAbsences = {"q", "p"};
    EXPECT_EQ(member(call({simA, Action::status}), "canRestore"), JSONValue(true));
    simulators->currentStatus.canChange = false;
    simulators->currentStatus.receipt = ServiceReceipt{{"sync", "background"}, {}, {}};
    JSONValue reply = call({simA, Action::status});
    EXPECT_EQ(member(reply, "canRestore"), JSONValue(true));
    EXPECT_EQ(member(reply, "categories"), JSONValue(JSONArray{"background", "sync"}));
    EXPECT_EQ(member(reply, "deferredAbsences"), JSONValue(JSONArray{"p", "q"}));
}

TEST_F(PerformanceHostTest, PreflightAnswersPerfprobesOwnReport) {
    simulators->currentStatus.canChangeLive = true;
    simulators->currentStatus.observed = {{"com.apple.assistantd", ServiceOverride::disabled}};
    const std::vector<std::string> required{"push", "files-recents"};
    JSONValue reply = call({simB, Action::preflight, {}, {}, required});
    EXPECT_EQ(model.helperRuns, std::vector<std::string>{buildBinaries() + "/perfprobe doctor-report"});

    const std::string request =
        JSONValue::object({{"required", JSONArray{"push", "files-recents"}},
                           {"observed", JSONValue::object({{"com.apple.assistantd", "disabled"}})}})
            .encoded();
    JSONValue own = JSONValue::parse(runPerfprobe({"doctor-report", request}));
    (*own.asObject())["deviceId"] = JSONValue(simB);
    (*own.asObject())["source"] = JSONValue("launchd");
    EXPECT_EQ(reply, own);

    simulators->currentStatus.canChangeLive = false;
    EXPECT_EQ(
        outcome({simB, Action::preflight, {}, {}, required}),
        "unavailable: Capability preflight requires a shut-down or ready iOS 27.2 simulator with no pending "
        "live changes.");
}

TEST_F(PerformanceHostTest, AHelperMissingBesideTheAppIsNeverLookedForElsewhere) {
    PrivateFolder empty{"nohelper"};
    AppPerformanceHost bare{model, loop.main.executor(), loop.clock, sessions,
                            AppPerformanceHost::Services{simulators, emulators, memory, fleet, empty.path()}};
    simulators->currentStatus.canChange = true;
    auto pending = loop.start(bare.performance(device(simA), Action::preflight, std::nullopt, std::nullopt,
                                               {"push"}, false, std::nullopt));
    EXPECT_EQ(outcomeOf(pending, loop), "unavailable: The perfprobe helper is missing.");
    EXPECT_TRUE(model.helperRuns.empty());
}

TEST_F(PerformanceHostTest, VerifyAddsItsMembersToPerfprobesReport) {
    const std::string report =
        runPerfprobe({"verify-report",
                      R"({"selection":{"categories":[]},"saved":{"com.apple.a":"disabled"},"live":null})"});
    simulators->verification = ServiceVerification{report, 41, "abc"};
    JSONValue reply = call({simA, Action::verify, Profile::applied, {}, {"b", "a"}});
    JSONValue expected = JSONValue::parse(report);
    (*expected.asObject())["deviceId"] = JSONValue(simA);
    (*expected.asObject())["profile"] = JSONValue("applied");
    (*expected.asObject())["policySHA256"] = JSONValue("abc");
    (*expected.asObject())["bootPID"] = JSONValue(41);
    (*expected.asObject())["required"] = JSONValue(JSONArray{"a", "b"});
    EXPECT_EQ(reply, expected);
    call({simA, Action::verify, Profile::stock});
    EXPECT_EQ(simulators->calls, (std::vector<std::string>{"verify " + simA.substr(4) + " receipt",
                                                           "verify " + simA.substr(4) + " stock"}));

    simulators->verification.report = R"({"matches":"yes"})";
    EXPECT_EQ(outcome({simA, Action::verify, Profile::stock}),
              "failed: The simulator returned an invalid profile verification report.");
}

TEST_F(PerformanceHostTest, StorageAnswersPerfprobesScanAsItIs) {
    PrivateFolder devices{"devices"};
    const fs::path data = devices.path() / simA.substr(4) / "data";
    fs::create_directories(data / "Library" / "Caches");
    std::ofstream(data / "Library" / "Caches" / "blob") << std::string(10000, 'x');
    simulators->storageReport = runPerfprobe(
        {"ios-storage",
         JSONValue::object({{"udid", simA.substr(4)}, {"data_directory", data.string()}}).encoded()});
    JSONValue reply = call({simA, Action::storage});
    EXPECT_EQ(reply, JSONValue::object(
                         {{"deviceId", simA}, {"storage", JSONValue::parse(simulators->storageReport)}}));
    EXPECT_TRUE(member(member(reply, "storage"), "rows").asArray());
}

TEST_F(PerformanceHostTest, EmulatorProfileAndGuestReadings) {
    EXPECT_EQ(call({"avd:Pixel_8", Action::status}),
              JSONValue::object(
                  {{"deviceId", "avd:Pixel_8"}, {"profile", "standard"}, {"profileName", "Standard"}}));
    EXPECT_EQ(call({"avd:Pixel_8", Action::guestMemory}),
              JSONValue::parse(R"({"deviceId":"avd:Pixel_8","bootId":"0b8f5c2e-aaaa-4000-8000-00000000000f",
                  "metric":"proportionalSetSizeBytes","guest":{"total":1}})"));
    emulators->reading.report = "[1,2]";
    EXPECT_EQ(member(call({"avd:Pixel_8", Action::guestCPU}), "guest"), JSONValue(JSONArray{1, 2}))
        << "only the health report's shape is checked";
    EXPECT_EQ(member(call({"avd:Pixel_8", Action::guestCPU}), "metric"), JSONValue("percentOfOneGuestCore"));
    EXPECT_EQ(outcome({"avd:Pixel_8", Action::guestHealth}),
              "failed: The emulator returned an invalid guest health report.");
    emulators->reading.report = R"({"ready":false,"deviceId":"theirs"})";
    EXPECT_EQ(
        call({"avd:Pixel_8", Action::guestHealth}),
        JSONValue::parse(
            R"({"ready":false,"deviceId":"avd:Pixel_8","bootId":"0b8f5c2e-aaaa-4000-8000-00000000000f"})"));
    emulators->reading.report = "not json";
    EXPECT_EQ(outcome({"avd:Pixel_8", Action::guestMemory}).rfind("failed: ", 0), 0u);
    EXPECT_EQ(emulators->calls.front(), "profile Pixel_8");
}

// The profile an agent is told is the one the AVD's ownership receipt records, read afresh for
// every call; a receipt that cannot be read fails the call instead of passing for standard.
TEST_F(PerformanceHostTest, EmulatorProfileIsReadFromTheOwnershipReceipt) {
    PrivateFolder home("avds");
    AppPerformanceHost receipts{
        model, loop.main.executor(), loop.clock, sessions,
        AppPerformanceHost::Services{simulators,
                                     std::make_shared<StandardEmulatorPerformance>(model, home.path()),
                                     memory, fleet, buildBinaries()}};
    auto outcomeNow = [&] {
        auto pending = loop.start(receipts.performance(device("avd:Pixel_8"), Action::status, std::nullopt,
                                                       std::nullopt, {}, false, std::nullopt));
        try {
            return loop.finish(pending).encoded();
        } catch (const ControlError& error) {
            return std::string(error.kindText()) + ": " + error.reason();
        }
    };
    EXPECT_EQ(outcomeNow(), R"({"deviceId":"avd:Pixel_8","profile":"standard","profileName":"Standard"})")
        << "an AVD the app did not make";

    const fs::path folder = home.path() / "Pixel_8.avd";
    fs::create_directory(folder);
    std::ofstream(folder / "config.ini")
        << "image.sysdir.1=system-images/android-36/google_apis/arm64-v8a/\n";
    AVDProfileStore::record(EmulatorProfile::slim, "Pixel_8",
                            "system-images;android-36;google_apis;arm64-v8a", folder, EmulatorHostPlan{},
                            std::nullopt);
    EXPECT_EQ(outcomeNow(), R"({"deviceId":"avd:Pixel_8","profile":"slim","profileName":"Lean"})");

    std::ofstream(folder / AVDProfileStore::fileName, std::ios::trunc)
        << R"({"owner":"Someone","version":1,"name":"Pixel_8","image":"x","profile":"slim"})";
    EXPECT_EQ(outcomeNow(), "failed: The AVD ownership receipt is invalid.");
}

TEST_F(PerformanceHostTest, GuestSettingsWatchReconcileAndRestore) {
    JSONValue watched = call({"avd:Pixel_8", Action::guestWatch});
    EXPECT_EQ(member(watched, "deviceId"), JSONValue("avd:Pixel_8"));
    EXPECT_EQ(watched["expect"], nullptr);
    emulators->watchReport = "[]";
    EXPECT_EQ(outcome({"avd:Pixel_8", Action::guestWatch}),
              "failed: The emulator returned an invalid guest settings report.");

    EXPECT_EQ(outcome({"avd:Pixel_8", Action::guestReconcile}),
              "invalid: Run guest-watch to preview the changes first.");
    EXPECT_EQ(fleet->calls, std::vector<std::string>{"hold avd:Pixel_8"})
        << "refused inside the emulator claim";
    EXPECT_EQ(call({"avd:Pixel_8", Action::guestReconcile, {}, "sha256:w"}),
              JSONValue::object({{"deviceId", "avd:Pixel_8"}, {"applied", true}}));
    EXPECT_EQ(call({"avd:Pixel_8", Action::guestRestore, {}, "sha256:ignored"}),
              JSONValue::object({{"deviceId", "avd:Pixel_8"}, {"restored", true}}));
    EXPECT_EQ(emulators->calls,
              (std::vector<std::string>{"watch Pixel_8 emulator-5554", "watch Pixel_8 emulator-5554",
                                        "reconcile Pixel_8 emulator-5554 sha256:w",
                                        "restore Pixel_8 emulator-5554"}));
    EXPECT_EQ(fleet->revisions, 3);
}

PerformanceMemory::Group groupOf(std::vector<std::optional<std::uint64_t>> bytes) {
    PerformanceMemory::Group group;
    std::int32_t pid = 100;
    for (auto value : bytes) {
        group.processes.push_back(
            {pid, "p" + std::to_string(pid), value, value ? std::optional<double>(1.5) : std::nullopt});
        ++pid;
    }
    return group;
}

TEST_F(PerformanceHostTest, MeasureReportsGroupsAndDetailsOnlyWhenAsked) {
    memory->nextSample = {std::nullopt, groupOf({5, std::nullopt}), groupOf({7})};
    JSONValue plain = call({simB, Action::measure});
    EXPECT_EQ(plain, JSONValue::parse(R"({"deviceId":")" + simB + R"(","metric":"physicalFootprintBytes",
        "appBytes":null,"helpers":{"bytes":5,"processes":2,"unavailableProcesses":1},
        "runtime":{"bytes":7,"processes":1,"unavailableProcesses":0}})"));
    JSONValue detailed = call({simB, Action::measureProcesses});
    EXPECT_EQ(member(member(detailed, "runtime"), "processDetails"),
              JSONValue::parse(R"([{"pid":100,"name":"p100","bytes":7}])"));
    EXPECT_EQ(member(detailed, "helpers")["processDetails"], nullptr);
    memory->nextSample = {1, groupOf({std::nullopt}), std::nullopt};
    EXPECT_EQ(member(call({simA, Action::measure}), "runtime"), JSONValue());
}

TEST_F(PerformanceHostTest, FleetReadsOnlyRunningVirtualDevicesAfterTheFirstInventory) {
    auto rows = model.rows;
    rows.push_back(
        FakeAgentModel::row("avd:Busy", ControlDeviceKind::emulator, ControlDeviceState::blocked, "b"));
    model.rows.clear();
    model.loaded = false;
    memory->nextFleet.app = groupOf({10});
    memory->nextFleet.runtimes[simB] = groupOf({20, std::nullopt});
    auto pending = loop.start(host.performanceFleet());
    for (int i = 0; i < 5; ++i) {
        loop.step(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(memory->fleetRows.empty()) << "nothing is read before the first inventory";
    model.rows = rows;
    loop.step(std::chrono::milliseconds(100));
    JSONValue reply = loop.finish(pending);
    EXPECT_EQ(memory->fleetRows, (std::vector<std::vector<std::string>>{{simB, "avd:Pixel_8"}}));
    EXPECT_EQ(member(reply, "devices"), JSONValue::parse(R"([
        {"deviceId":")" + simB + R"(","name":"Name of )" +
                                                         simB + R"(","runtime":{"bytes":20,"cpuPercent":1.5,
          "unavailableProcesses":1,"unavailableCPUProcesses":1,"processes":[
            {"pid":100,"name":"p100","bytes":20,"cpuPercent":1.5},{"pid":101,"name":"p101","bytes":null,"cpuPercent":null}]}},
        {"deviceId":"avd:Pixel_8","name":"Name of avd:Pixel_8","runtime":null}])"));
    EXPECT_EQ(member(reply, "memoryMetric"), JSONValue("physicalFootprintBytes"));
    EXPECT_EQ(member(reply, "cpuMetric"), JSONValue("percentOfOneHostCore"));
    EXPECT_EQ(member(member(reply, "helpers"), "bytes"), JSONValue());
}

// The fleet's wait for the first inventory is its call's (FirstInventory.h): a call that is gone
// reads nothing.
TEST_F(PerformanceHostTest, TheFleetsWaitForTheFirstInventoryEndsWithItsCall) {
    model.rows.clear();
    model.loaded = false;
    std::stop_source gone;
    gone.request_stop();
    EXPECT_THROW(loop.await(host.performanceFleet(CallContext(gone.get_token()))), Cancelled);
    EXPECT_TRUE(memory->fleetRows.empty());
}

TEST_F(PerformanceHostTest, DeviceSetListingIsRefusedWhenTheFolderChangesMeanwhile) {
    SetFolder set;
    simulators->setMembers = {setMember(simA)};
    auto listing = loop.await(host.performanceDevices(set.path() + "/"));
    EXPECT_EQ(listing.scope, set.scope());
    EXPECT_EQ(listing.devices, simulators->setMembers);

    simulators->duringMembers = [&] {
        fs::rename(set.path(), set.folder.path() / "moved");
        fs::create_directories(set.path());
    };
    auto pending = loop.start(host.performanceDevices(set.path()));
    EXPECT_EQ(outcomeOf(pending, loop),
              "unavailable: The simulator device set or its member changed. List the set again.");
    auto missing = loop.start(host.performanceDevices(set.path() + "/nowhere"));
    EXPECT_EQ(outcomeOf(missing, loop),
              "unavailable: Choose an existing simulator device set owned by this user.");
}

TEST_F(PerformanceHostTest, CloneRepairNeedsTwoExactDifferentSimulators) {
    auto clone = [&](ControlDevice source, ControlDevice target,
                     std::optional<ControlSimulatorSet> set = std::nullopt) {
        auto pending = loop.start(host.cloneRepair(std::move(source), std::move(target), Action::clonePreview,
                                                   std::nullopt, std::move(set)));
        return outcomeOf(pending, loop);
    };
    EXPECT_EQ(clone(device(simA), device("avd:Pixel_8")),
              "invalid: Choose exact simulator IDs for clone repair.");
    EXPECT_EQ(clone(setMember("sim:abc"), device(simA)),
              "invalid: Choose exact simulator IDs for clone repair.");
    ControlDevice lower = setMember("sim:0b8f5c2e-aaaa-4000-8000-00000000000a");
    EXPECT_EQ(clone(lower, device(simA)), "invalid: Choose two different simulators.");
    fleet->busy[simA] = "Erasing";
    EXPECT_EQ(clone(device(simA), setMember("sim:abc")), "busy: Name of " + simA + " is busy.")
        << "the source is examined before the clone";
    fleet->busy.clear();
    fleet->cloneReport = "[]";
    EXPECT_EQ(clone(device(simA), device(simB)),
              "failed: The simulator clone helper returned an invalid report.");

    fleet->cloneReport = R"({"repaired":true,"deviceId":"theirs"})";
    SetFolder set({udidA, udidB});
    auto pending = loop.start(
        host.cloneRepair(device(simA), device(simB), Action::cloneRepair, "sha256:e", set.scope()));
    EXPECT_EQ(loop.finish(pending),
              JSONValue::object({{"repaired", true}, {"deviceId", simB}, {"sourceDeviceId", simA}}));
    EXPECT_EQ(fleet->calls.back(), "clone " + simA.substr(4) + " " + simB.substr(4) + " clone-repair");
    EXPECT_EQ(fleet->cloneSet->scope, set.scope());
    EXPECT_EQ(fleet->revisions, 0) << "clone repair leaves the tune panels alone";
}

TEST_F(PerformanceHostTest, TheControlCoreReachesThePerformanceHostThroughTheAppHost) {
    auto appHost = std::make_shared<AppControlHost>(model, loop.main.executor(), loop.clock, nullptr);
    auto grants =
        std::make_shared<ControlGrants>(loop.main.executor(), true, std::chrono::seconds(120), loop.clock);
    auto core = ControlCore::create(loop.main.executor(), appHost, grants, loop.clock, ControlCoreSettings{});
    auto handle = [&](std::string method, JSONObject params) {
        ControlMeter meter;
        auto client = loop.await(core->addClient());
        auto pending =
            loop.start(core->handle(client, std::move(method), JSONValue(std::move(params)), meter));
        return outcomeOf(pending, loop);
    };
    JSONObject status{{"deviceId", JSONValue("avd:Pixel_8")}, {"action", JSONValue("status")}};
    EXPECT_EQ(handle("perfprobe", status),
              "unsupported: This Obrisk host doesn't provide perfprobe controls.");
    appHost->setPerformance(std::make_shared<AppPerformanceHost>(
        model, loop.main.executor(), loop.clock, appHost->sessions(),
        AppPerformanceHost::Services{simulators, emulators, memory, fleet, buildBinaries()}));
    EXPECT_EQ(handle("perfprobe", status), "ok");
    EXPECT_EQ(emulators->calls, std::vector<std::string>{"profile Pixel_8"});
    EXPECT_EQ(handle("perfprobe_fleet", {}), "ok");
    core.reset();
    grants.reset();
    loop.main.poll();
}

TEST(PerformanceTokenRecord, HoldsEveryPartOfThePreviewThatMayChange) {
    ServicePreview preview;
    preview.plan.changes = {{"l", {ServiceOverride::enabled, ServiceOverride::disabled}}};
    preview.plan.receipt = ServiceReceipt{{}, {{"l", ServiceOverride::enabled}}, {}};
    preview.launchdChanges = ServiceChanges{};
    preview.deferredAbsences = std::set<std::string>{};
    preview.bootPID = 9;
    preview.journalBytes = "journal";
    JSONValue record = performanceTokenRecord("sim:X", Profile::lean, preview, {"b", "a"}, true,
                                              ControlSimulatorSet{"/s", "1:2"});
    // The journal goes in as its SHA-256.
    EXPECT_EQ(record, JSONValue::parse(R"({"target":"sim:X","profile":"lean",
        "changes":{"l":{"before":"enabled","after":"disabled"}},"originals":{"l":"enabled"},"bootPID":9,
        "launchdChanges":{},"deferredAbsences":[],
        "journal":"81dd6b775afcccb6dbb8a25a58ea844271bbefaeea7cb1d91c1687d7450f850c",
        "required":["a","b"],"reconcile":true,"simulatorSet":{"path":"/s","identity":"1:2"}})"));
    EXPECT_EQ(
        performanceToken("sim:X", Profile::lean, preview, {"a", "b"}, true, ControlSimulatorSet{"/s", "1:2"}),
        performanceToken("sim:X", Profile::lean, preview, {"b", "a"}, true,
                         ControlSimulatorSet{"/s", "1:2"}));
    JSONValue bare =
        performanceTokenRecord("sim:X", Profile::stock, ServicePreview{}, {}, false, std::nullopt);
    EXPECT_EQ(bare, JSONValue::parse(R"({"target":"sim:X","profile":"stock","changes":{}})"));
}

} // namespace
} // namespace obrisk::testing
