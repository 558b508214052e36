// The simulator services over the testbed's simctl and this build's perfprobe, with the override store
// and the journals in a private folder.

#include "App/Control/MainLoop.h"
#include "App/Services/SvcgateServices.h"
#include "App/Services/TestbedToolModel.h"
#include "Platform/PropertyList.h"
#include "Runtime/Paths.h"
#include "TestbedBoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace obrisk::testing {
namespace {

constexpr const char* latestRuntime = "com.apple.CoreSimulator.SimRuntime.iOS-27-2";

std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Names the launchd store root for this process and the testbed devices it boots.
struct StoreRootVariable {
    explicit StoreRootVariable(const std::filesystem::path& root) {
        ::setenv("OBRISK_SIMULATOR_STORE_ROOT", root.c_str(), 1);
    }
    ~StoreRootVariable() { ::unsetenv("OBRISK_SIMULATOR_STORE_ROOT"); }
};

// perfprobe standing in for itself: it says when it runs, then waits to be told to terminate, or (for a
// change it must not be stopped in) to be let go, when it answers. A terminate request is noted.
struct WaitingHelper {
    enum class Until { terminated, letGo };

    explicit WaitingHelper(Until until = Until::terminated) {
        EXPECT_EQ(::mkfifo(started.c_str(), 0600), 0);
        EXPECT_EQ(::mkfifo(go.c_str(), 0600), 0);
        std::ofstream script(folder.path() / "perfprobe");
        if (until == Until::terminated) {
            script << "#!/bin/sh\n"
                   << "trap 'echo terminated > " << ended.string() << "; kill $waiting; exit 143' TERM\n"
                   << "sleep 600 </dev/null >/dev/null 2>&1 &\n"
                   << "waiting=$!\n"
                   << "echo running > " << started.string() << "\n"
                   << "wait $waiting\n";
        } else {
            script << "#!/bin/sh\n"
                   << "trap 'echo terminated > " << ended.string() << "; exit 143' TERM\n"
                   << "exec 3<>" << go.string() << "\n"
                   << "echo running > " << started.string() << "\n"
                   << "read line <&3\n"
                   << "printf '{\"repaired\":true}'\n";
        }
        script.close();
        std::filesystem::permissions(folder.path() / "perfprobe", std::filesystem::perms::owner_all);
    }

    // What the helper says once it runs; waits until it does.
    std::string said() const {
        std::string text;
        std::ifstream(started) >> text;
        return text;
    }
    // Never waits: the helper holds the pipe open from before it says it runs.
    void letGo() const {
        int pipe = ::open(go.c_str(), O_RDWR);
        ASSERT_GE(pipe, 0);
        EXPECT_EQ(::write(pipe, "go\n", 3), 3);
        ::close(pipe);
    }

    PrivateFolder folder{"svcgate-helper"};
    std::filesystem::path started = folder.path() / "started";
    std::filesystem::path go = folder.path() / "go";
    std::filesystem::path ended = folder.path() / "ended";
};

class SvcgateServicesTest : public ::testing::Test {
protected:
    SvcgateServicesTest() {
        // What a first boot of the simulator leaves behind: the folder of its launchd override store.
        std::filesystem::create_directories(store().parent_path());
    }

    template <class T>
    T run(boost::asio::awaitable<T> work) {
        return loop.await(std::move(work));
    }

    // The refusal's text, or "" when the work succeeds.
    template <class T>
    std::string refusal(boost::asio::awaitable<T> work) {
        try {
            run(std::move(work));
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return "";
    }

    // This fixture's store and journals, with perfprobe from `helpers`.
    SvcgateServices::Locations locationsWith(const std::filesystem::path& helpers) const {
        return {
            (folder.path() / "tmp").string(), (folder.path() / "journals").string(), helpers.string(), {}};
    }
    std::filesystem::path store() const { return services.storePath(device.udid); }
    std::filesystem::path journal() const { return services.journalPath(device.udid); }

    ServicePreview preview(const ServiceSelection& selection, bool reconcile = false) {
        ServiceStatus status = run(services.status(device.udid, std::nullopt));
        return run(services.offlinePreview(selection, status.observed, status.receipt,
                                           status.deferredAbsences, {}, reconcile, std::nullopt));
    }

    PrivateFolder folder{"svcgate-test"};
    StoreRootVariable storeRoot{folder.path() / "tmp"};
    MainLoop loop;
    testbed::TestbedHarness harness;
    TestbedToolModel model{loop.main.executor(), harness.environment()};
    SvcgateServices services{
        model, {(folder.path() / "tmp").string(), (folder.path() / "journals").string(), OBRISK_BIN_DIR, {}}};
    TestbedDevice device = harness.create("Lab Phone", latestRuntime);
};

TEST_F(SvcgateServicesTest, StatusNamesOnlyChangeableSimulators) {
    ServiceStatus fresh = run(services.status(device.udid, std::nullopt));
    EXPECT_TRUE(fresh.canChange);
    EXPECT_FALSE(fresh.canChangeLive);
    EXPECT_FALSE(fresh.hasPendingWrite);
    EXPECT_FALSE(fresh.receipt);
    EXPECT_TRUE(fresh.observed.empty());

    std::string lower = device.udid;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_TRUE(run(services.status(lower, std::nullopt)).canChange);

    TestbedDevice older = harness.create("Old Phone", "com.apple.CoreSimulator.SimRuntime.iOS-18-2");
    EXPECT_FALSE(run(services.status(older.udid, std::nullopt)).canChange);

    EXPECT_EQ(refusal(services.status("phone", std::nullopt)), "This target is not an iOS simulator.");
    EXPECT_EQ(refusal(services.status("00000000-0000-0000-0000-000000000001", std::nullopt)),
              "The selected iOS simulator is unavailable.");
}

TEST_F(SvcgateServicesTest, LeanProfileIsAppliedVerifiedAndRestoredThroughTheJournal) {
    ServiceSelection lean = run(services.leanSelection({}));
    ASSERT_FALSE(lean.categories.empty());
    ServicePreview change = preview(lean);
    ASSERT_FALSE(change.plan.changes.empty());
    ASSERT_TRUE(change.plan.receipt);
    EXPECT_FALSE(change.affectedFeatures.empty());

    run(services.apply(device.udid, lean, change.plan, {}, false, std::nullopt));
    SvcgateStore written = svcgateReadStore(fileText(store()));
    for (const auto& [label, step] : change.plan.changes) {
        EXPECT_EQ(written.overrides[label], step.after) << label;
    }
    SvcgateJournal settled = SvcgateJournal::decode(fileText(journal()));
    EXPECT_EQ(settled.receipt, change.plan.receipt);
    EXPECT_TRUE(settled.originalStoreAbsent);
    EXPECT_FALSE(settled.pending);

    ServiceStatus after = run(services.status(device.udid, std::nullopt));
    EXPECT_EQ(after.receipt, change.plan.receipt);
    EXPECT_EQ(after.observed, written.overrides);

    // Verified against what was applied and against Lean by name: one snapshot, one digest.
    ServiceVerification applied = run(services.verify(device.udid, std::nullopt, {}, std::nullopt));
    EXPECT_EQ(JSONValue::parse(applied.report)["matches"]->asBool(), true) << applied.report;
    EXPECT_FALSE(applied.bootPID);
    ServiceVerification stock = run(services.verify(device.udid, ServiceSelection{}, {}, std::nullopt));
    EXPECT_EQ(JSONValue::parse(stock.report)["matches"]->asBool(), false) << stock.report;
    EXPECT_EQ(stock.policySHA256, applied.policySHA256);
    EXPECT_EQ(applied.policySHA256.size(), 64u);

    // Stock gives every label back; the store did not exist before, so it goes, and so does the journal.
    ServicePreview restore = preview(ServiceSelection{});
    ASSERT_FALSE(restore.plan.receipt);
    run(services.apply(device.udid, ServiceSelection{}, restore.plan, {}, false, std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(store()));
    EXPECT_FALSE(std::filesystem::exists(journal()));
    EXPECT_EQ(refusal(services.verify(device.udid, std::nullopt, {}, std::nullopt)),
              "The simulator has no applied Obrisk profile. Choose Lean or Stock to verify the observed "
              "overrides.");
}

TEST_F(SvcgateServicesTest, ApplyRefusesAPlanTheSimulatorNoLongerMatchesAndWritesNothing) {
    ServiceSelection lean = run(services.leanSelection({}));
    ServicePreview change = preview(lean);
    ASSERT_FALSE(change.plan.changes.empty());
    // Another tool disables one of the labels in the binary form between the preview and the apply.
    const std::string label = change.plan.changes.begin()->first;
    std::string other = svcgateWriteStore({{label, ServiceOverride::disabled}}, SvcgateStoreFormat::binary);
    writeFileAtomically(store(), other, 0644);

    EXPECT_EQ(refusal(services.apply(device.udid, lean, change.plan, {}, false, std::nullopt)),
              "The service plan changed. Review the new changes before applying them.");
    EXPECT_EQ(fileText(store()), other);
    EXPECT_FALSE(std::filesystem::exists(journal()));

    // A fresh plan applies and keeps the store's binary form.
    ServicePreview fresh = preview(lean);
    run(services.apply(device.udid, lean, fresh.plan, {}, false, std::nullopt));
    EXPECT_EQ(svcgateReadStore(fileText(store())).format, SvcgateStoreFormat::binary);
    EXPECT_FALSE(SvcgateJournal::decode(fileText(journal())).originalStoreAbsent);

    // Reconciling a simulator that holds its receipt: an empty plan, and nothing is written at all.
    auto written = std::filesystem::last_write_time(journal());
    ServicePreview none = preview(lean, true);
    ASSERT_TRUE(none.plan.changes.empty());
    run(services.apply(device.udid, lean, none.plan, {}, true, std::nullopt));
    EXPECT_EQ(std::filesystem::last_write_time(journal()), written);
}

TEST_F(SvcgateServicesTest, AnUnfinishedWriteOrAForeignJournalStopsTheWork) {
    SvcgateJournal pending;
    pending.receipt =
        ServiceReceipt{{"background"}, {{"com.apple.a", ServiceOverride::absent}}, std::nullopt};
    pending.pending = ServiceChanges{{"com.apple.a", {ServiceOverride::absent, ServiceOverride::disabled}}};
    pending.originalStoreAbsent = true;
    std::filesystem::create_directories(journal().parent_path());
    writeFileAtomically(journal(), pending.encoded());

    ServiceStatus status = run(services.status(device.udid, std::nullopt));
    EXPECT_TRUE(status.hasPendingWrite);
    EXPECT_FALSE(status.receipt); // nothing of it took effect
    EXPECT_EQ(refusal(services.verify(device.udid, ServiceSelection{}, {}, std::nullopt)),
              "A simulator profile write is unfinished. Resolve it before verification.");
    EXPECT_EQ(refusal(services.apply(device.udid, ServiceSelection{}, ServicePlan{}, {}, true, std::nullopt)),
              "A simulator profile write is unfinished. Resolve it before reconciliation.");

    SvcgateJournal foreign;
    foreign.simulatorSet = ControlSimulatorSet{"/elsewhere", "1:2"};
    writeFileAtomically(journal(), foreign.encoded());
    EXPECT_EQ(refusal(services.status(device.udid, std::nullopt)),
              "The simulator service receipt belongs to another device set.");
}

TEST_F(SvcgateServicesTest, StorageAndMembersOfANamedDeviceSet) {
    auto refuse = [](std::string text) { return std::make_exception_ptr(std::runtime_error(text)); };
    SimulatorDeviceSet set = SimulatorDeviceSet::check(harness.set().folder().string(), std::nullopt, refuse);
    TestbedDevice older = harness.create("Old Phone", "com.apple.CoreSimulator.SimRuntime.iOS-18-2");

    std::vector<ControlDevice> members = run(services.members(set));
    ASSERT_EQ(members.size(), 1u); // only the simulators that can take service profiles
    EXPECT_EQ(members[0].id, "sim:" + device.udid);
    EXPECT_EQ(members[0].name, "Lab Phone");
    EXPECT_EQ(members[0].state, ControlDeviceState::stopped);
    EXPECT_EQ(members[0].formFactor, ControlDeviceFormFactor::phone);

    std::string report = run(services.storage(device.udid, set));
    EXPECT_EQ(*JSONValue::parse(report)["udid"]->asString(), device.udid) << report;
    EXPECT_TRUE(std::find(model.tools.begin(), model.tools.end(), "xcrun simctl --set") != model.tools.end());

    // The same simulator in another set is refused as ambiguous.
    PrivateFolder elsewhere("svcgate-other-set");
    std::filesystem::create_directories(elsewhere.path() / device.udid);
    SvcgateServices strict(model, {(folder.path() / "tmp").string(),
                                   (folder.path() / "journals").string(),
                                   OBRISK_BIN_DIR,
                                   {elsewhere.path().string()}});
    EXPECT_EQ(refusal(strict.storage(device.udid, set)),
              "This simulator UUID also exists in another CoreSimulator set.");

    // The app's own locations look in the default set and in the test runner's set of the home folder.
    for (const char* root : {"Library/Developer/CoreSimulator/Devices", "Library/Developer/XCTestDevices"}) {
        SCOPED_TRACE(root);
        PrivateFolder home("svcgate-home");
        Paths paths([&](std::string_view name) -> std::optional<std::string> {
            if (name == "HOME") {
                return home.path().string();
            }
            if (name == "OBRISK_SIMULATOR_STORE_ROOT") {
                return (folder.path() / "tmp").string();
            }
            return std::nullopt;
        });
        SvcgateServices::Locations where = SvcgateServices::Locations::standard(paths);
        where.helperFolder = OBRISK_BIN_DIR;
        SvcgateServices standard(model, where);
        EXPECT_EQ(refusal(standard.storage(device.udid, set)), "");
        std::filesystem::create_directories(home.path() / root / device.udid);
        EXPECT_EQ(refusal(standard.storage(device.udid, set)),
                  "This simulator UUID also exists in another CoreSimulator set.");
    }
}

// A copy of the simulator whose link still points into the original: the helper previews it with a
// token, refuses the change without one, and points the link at the copy's own file.
TEST_F(SvcgateServicesTest, AClonesLinkIntoItsSourceIsPreviewedThenRepairedWithTheToken) {
    TestbedDevice clone = harness.create("Lab Phone Copy", latestRuntime);
    for (const TestbedDevice* phone : {&device, &clone}) {
        std::filesystem::create_directories(phone->data() / "Library");
        std::filesystem::create_directories(phone->data() / "Documents");
        std::ofstream(phone->data() / "Library/notes.txt") << phone->udid << "\n";
    }
    const std::filesystem::path link = clone.data() / "Documents/notes";
    std::filesystem::create_symlink(device.data() / "Library/notes.txt", link);

    const std::string preview = run(services.cloneRepair(
        device.udid, clone.udid, ControlPerformanceAction::clonePreview, "ignored", std::nullopt));
    const JSONValue previewed = JSONValue::parse(preview);
    ASSERT_TRUE(previewed["expect"] && previewed["expect"]->asString()) << preview;
    const std::string& request = model.lines.back();
    EXPECT_NE(request.find("ios-clone-repair-preview"), std::string::npos) << request;
    EXPECT_EQ(request.find("logs_directory"), std::string::npos) << "no log root here: " << request;

    EXPECT_EQ(refusal(services.cloneRepair(device.udid, clone.udid, ControlPerformanceAction::cloneRepair,
                                           std::nullopt, std::nullopt)),
              "Preview the clone before changing it.");
    EXPECT_EQ(std::filesystem::read_symlink(link), device.data() / "Library/notes.txt");
    run(services.cloneRepair(device.udid, clone.udid, ControlPerformanceAction::cloneRepair,
                             *previewed["expect"]->asString(), std::nullopt));
    std::ifstream read(link);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(read), {}), clone.udid + "\n")
        << "the link leads to the copy's own file";
}

TEST_F(SvcgateServicesTest, CloneRepairTakesTwoShutDownSimulatorsOfTheSupportedRuntime) {
    TestbedDevice older = harness.create("Old Phone", "com.apple.CoreSimulator.SimRuntime.iOS-18-2");
    TestbedDevice booted = harness.bootNew("Booted Phone");
    const std::string wrongKind = "Clone repair requires two shut-down iOS 27.2 simulators.";
    struct Case {
        std::string source, clone;
        ControlPerformanceAction action;
        std::string refusal;
    };
    const std::vector<Case> cases{
        {"not-a-uuid", device.udid, ControlPerformanceAction::status, "This target is not an iOS simulator."},
        {device.udid, older.udid, ControlPerformanceAction::clonePreview, wrongKind},
        {device.udid, booted.udid, ControlPerformanceAction::clonePreview, wrongKind},
        {older.udid, device.udid, ControlPerformanceAction::cloneRestore, wrongKind},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.refusal);
        EXPECT_EQ(
            refusal(services.cloneRepair(row.source, row.clone, row.action, std::nullopt, std::nullopt)),
            row.refusal);
    }
    TestbedDevice other = harness.create("Other Phone", latestRuntime);
    EXPECT_EQ(refusal(services.cloneRepair(device.udid, other.udid, ControlPerformanceAction::status,
                                           std::nullopt, std::nullopt)),
              "Unknown simulator clone action.");
}

// A cancelled caller ends each tool the offline apply runs, and the apply then writes nothing.
TEST_F(SvcgateServicesTest, ACancelledOfflineApplyLeavesTheStoreAndJournalAsTheyWere) {
    ServiceSelection lean = run(services.leanSelection({}));
    ServicePreview change = preview(lean);
    ASSERT_FALSE(change.plan.changes.empty());
    const std::size_t first = model.lines.size();
    run(services.apply(device.udid, lean, change.plan, {}, false, std::nullopt));
    const std::size_t runs = model.lines.size() - first;
    ASSERT_GE(runs, 3u) << "the listing, the catalogue and the fresh plan at least";
    ServicePreview back = preview(ServiceSelection{});
    const std::string storeText = fileText(store());
    const std::string journalText = fileText(journal());

    for (std::size_t during = 0; during < runs; ++during) {
        SCOPED_TRACE("cancelled during run " + std::to_string(during));
        std::stop_source cancel;
        std::size_t seen = 0;
        model.beforeRun = [&](const std::vector<std::string>&) {
            if (seen++ == during) {
                cancel.request_stop();
            }
        };
        EXPECT_NE(refusal(services.apply(device.udid, ServiceSelection{}, back.plan, {}, false, std::nullopt,
                                         cancel.get_token())),
                  "");
        model.beforeRun = nullptr;
        EXPECT_TRUE(cancel.stop_requested());
        EXPECT_EQ(fileText(store()), storeText);
        EXPECT_EQ(fileText(journal()), journalText);
    }
}

TEST_F(SvcgateServicesTest, ACancelledCloneStepNeverStartsItsHelperOrLetsItFinish) {
    TestbedDevice clone = harness.create("Lab Phone Copy", latestRuntime);
    WaitingHelper helper(WaitingHelper::Until::letGo);
    SvcgateServices standIn(model, locationsWith(helper.folder.path()));

    // Cancelled while the simulators are listed: the helper is never started.
    std::stop_source early;
    model.beforeRun = [&](const std::vector<std::string>&) { early.request_stop(); };
    EXPECT_NE(refusal(standIn.cloneRepair(device.udid, clone.udid, ControlPerformanceAction::clonePreview,
                                          std::nullopt, std::nullopt, early.get_token())),
              "");
    EXPECT_EQ(std::count_if(model.lines.begin(), model.lines.end(),
                            [](const std::string& line) { return line.starts_with("perfprobe"); }),
              0);

    // Cancelled while the helper changes the clone: the change runs to its end and is the step's answer.
    bool launched = false;
    model.beforeRun = [&](const std::vector<std::string>& words) {
        launched = launched || words.front() == "ios-clone-repair";
    };
    std::stop_source cancel;
    auto pending =
        loop.start(standIn.cloneRepair(device.udid, clone.udid, ControlPerformanceAction::cloneRepair,
                                       "sha256:token", std::nullopt, cancel.get_token()));
    ASSERT_TRUE(loop.main.runUntil([&] { return launched; }, MainLoop::kGuard));
    EXPECT_EQ(helper.said(), "running");
    cancel.request_stop();
    helper.letGo();
    EXPECT_EQ(loop.finish(pending), R"({"repaired":true})");
    EXPECT_FALSE(std::filesystem::exists(helper.ended));
}

TEST_F(SvcgateServicesTest, ACancelledReadingTerminatesItsHelper) {
    // The runs time out on the loop's virtual clock, which stands still: only the cancellation can end
    // the helper.
    TestbedToolModel timeless{loop.main.executor(), harness.environment(), loop.clock};
    WaitingHelper helper;
    SvcgateServices standIn(timeless, locationsWith(helper.folder.path()));

    bool launched = false;
    timeless.beforeRun = [&](const std::vector<std::string>&) { launched = true; };
    std::stop_source cancel;
    auto pending = loop.start(standIn.leanSelection({}, cancel.get_token()));
    ASSERT_TRUE(loop.main.runUntil([&] { return launched; }, MainLoop::kGuard));
    EXPECT_EQ(helper.said(), "running");
    cancel.request_stop();
    EXPECT_THROW(loop.finish(pending), Tools::Failure);
    EXPECT_EQ(fileText(helper.ended), "terminated\n");
}

TEST_F(SvcgateServicesTest, ABootedSimulatorIsReadLiveAndItsSavedStoreLeftAlone) {
    ServiceSelection lean = run(services.leanSelection({}));
    ServicePreview change = preview(lean);
    run(services.apply(device.udid, lean, change.plan, {}, false, std::nullopt));
    const std::string journalText = fileText(journal());
    SvcgateStore saved = svcgateReadStore(fileText(store()));
    int daemon = testbed::TestbedBoot::boot(harness.set(), device);
    ASSERT_GT(daemon, 0);

    ServiceStatus status = run(services.status(device.udid, std::nullopt));
    EXPECT_FALSE(status.canChange);
    EXPECT_TRUE(status.canChangeLive);
    EXPECT_EQ(status.observed, saved.overrides); // as launchd prints them
    EXPECT_EQ(status.receipt, change.plan.receipt);

    ServicePreview live = run(services.previewLive(device.udid, ServiceSelection{}, {}, false, std::nullopt));
    EXPECT_EQ(live.bootPID, daemon);
    EXPECT_EQ(live.journalBytes, journalText);
    ASSERT_TRUE(live.launchdChanges);
    EXPECT_FALSE(live.launchdChanges->empty()); // stock gives the services back

    ServiceVerification verified = run(services.verify(device.udid, std::nullopt, {}, std::nullopt));
    EXPECT_EQ(verified.bootPID, daemon);
    EXPECT_EQ(JSONValue::parse(verified.report)["matches"]->asBool(), true) << verified.report;

    EXPECT_EQ(refusal(services.apply(device.udid, lean, change.plan, {}, false, std::nullopt)),
              "Service changes require a shut-down iOS 27.2 simulator.");
    EXPECT_EQ(refusal(services.storage(device.udid, std::nullopt)),
              "Shut down the simulator before scanning storage.");
    EXPECT_EQ(fileText(journal()), journalText);
}

// A booted simulator of the testbed, changed live.
class SvcgateLiveTest : public SvcgateServicesTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "svcgate runs the runtime's launchctl only when user 0 owns it";
        }
        daemon = testbed::TestbedBoot::boot(harness.set(), device);
        ASSERT_GT(daemon, 0);
    }

    // What the simulator's launchd lists, in both its domains.
    std::set<std::string> registered() {
        std::set<std::string> labels;
        for (const std::string& domain : {std::string("system"), "user/" + std::to_string(::geteuid())}) {
            std::string text = run(model.runTool(
                model.xcrunPath(), {"simctl", "spawn", device.udid, "launchctl", "print", domain},
                std::chrono::seconds{30}, {}));
            labels.merge(svcgateRegistered(text, domain));
        }
        return labels;
    }

    std::size_t runsOf(const std::string& words) const {
        return std::count_if(model.lines.begin(), model.lines.end(),
                             [&](const std::string& line) { return line.find(words) != std::string::npos; });
    }

    ServicePreview livePreview(const ServiceSelection& selection) {
        return run(services.previewLive(device.udid, selection, {}, false, std::nullopt));
    }

    const ServiceSelection web{{"web"}, std::nullopt};
    int daemon = 0;
};

TEST_F(SvcgateLiveTest, ACategoryIsSwitchedOffLiveAndGivenBack) {
    ServicePreview off = livePreview(web);
    ASSERT_TRUE(off.launchdChanges);
    ASSERT_GE(off.launchdChanges->size(), 9u) << "enough labels for two svcgate runs";
    ASSERT_TRUE(off.plan.receipt);
    ASSERT_TRUE(registered().contains("com.apple.Safari.History"));

    ServiceLiveOutcome outcome = run(services.applyConfirmedLive(device.udid, off, {}, std::nullopt));
    // The runtime keeps its XPC service listed, idle; everything else is gone from launchd.
    EXPECT_EQ(outcome.idleXPCRegistrations, std::vector<std::string>{"com.apple.Safari.History"});
    EXPECT_TRUE(outcome.enabledWithoutRegistration.empty());
    EXPECT_TRUE(outcome.preservedRuntimeEnables.empty());
    SvcgateStore saved = svcgateReadStore(fileText(store()));
    std::set<std::string> listed = registered();
    for (const auto& [label, change] : *off.launchdChanges) {
        EXPECT_EQ(saved.overrides[label], change.after) << label;
        EXPECT_EQ(listed.contains(label), label == "com.apple.Safari.History") << label;
    }
    std::size_t labels = off.launchdChanges->size();
    EXPECT_EQ(runsOf("/svcgate " + device.udid), (labels + 7) / 8); // eight labels a run
    EXPECT_EQ(runsOf("bootout user/"), 1u); // every job file in one command

    SvcgateJournal completed = SvcgateJournal::decode(fileText(journal()));
    EXPECT_EQ(completed.receipt, off.plan.receipt);
    EXPECT_FALSE(completed.pending);
    EXPECT_FALSE(completed.liveBootPID);
    EXPECT_EQ(completed.idleXPCRegistrationsAtLastApply, outcome.idleXPCRegistrations);
    ServiceStatus status = run(services.status(device.udid, std::nullopt));
    EXPECT_TRUE(status.canChangeLive);
    EXPECT_EQ(status.receipt, off.plan.receipt);
    EXPECT_EQ(status.idleXPCRegistrationsAtLastApply, outcome.idleXPCRegistrations);

    // Stock enables them again (svcgate says it can), and the jobs are loaded from their files.
    ServicePreview back = livePreview(ServiceSelection{});
    ASSERT_TRUE(back.launchdChanges);
    ServiceLiveOutcome restored = run(services.applyConfirmedLive(device.udid, back, {}, std::nullopt));
    EXPECT_TRUE(restored.enabledWithoutRegistration.empty());
    EXPECT_TRUE(restored.idleXPCRegistrations.empty());
    EXPECT_EQ(runsOf("--supports-enable"), 1u);
    EXPECT_EQ(runsOf("/svcgate --enable"), (back.launchdChanges->size() + 7) / 8);
    listed = registered();
    for (const auto& [label, change] : *back.launchdChanges) {
        EXPECT_TRUE(listed.contains(label)) << label;
    }
    ServiceStatus after = run(services.status(device.udid, std::nullopt));
    EXPECT_FALSE(after.receipt);
    EXPECT_EQ(after.deferredAbsences, restored.deferredAbsences);
    EXPECT_EQ(std::filesystem::exists(journal()), !restored.deferredAbsences.empty());
}

TEST_F(SvcgateLiveTest, APreviewThatNoLongerHoldsIsRefusedBeforeAnythingIsWritten) {
    ServicePreview offline = preview(web);
    EXPECT_EQ(refusal(services.applyConfirmedLive(device.udid, offline, {}, std::nullopt)),
              "The simulator boot is unavailable. Preview again.");

    ServicePreview first = livePreview(web);
    ServicePreview stale = first;
    run(services.applyConfirmedLive(device.udid, first, {}, std::nullopt));
    const std::string journalText = fileText(journal());
    const std::string storeText = fileText(store());
    // Made before that apply: the journal has changed since.
    EXPECT_EQ(refusal(services.applyConfirmedLive(device.udid, stale, {}, std::nullopt)),
              "The simulator or saved overrides changed. Preview again.");
    EXPECT_EQ(fileText(journal()), journalText);
    EXPECT_EQ(fileText(store()), storeText);

    // Nothing left to change and the receipt in force: nothing is touched.
    ServicePreview same = livePreview(web);
    ASSERT_TRUE(same.launchdChanges);
    ASSERT_TRUE(same.launchdChanges->empty());
    auto written = std::filesystem::last_write_time(journal());
    std::size_t runs = model.lines.size();
    ServiceLiveOutcome none = run(services.applyConfirmedLive(device.udid, same, {}, std::nullopt));
    EXPECT_EQ(none.idleXPCRegistrations, std::vector<std::string>{"com.apple.Safari.History"});
    EXPECT_EQ(std::filesystem::last_write_time(journal()), written);
    EXPECT_EQ(model.lines.size(), runs);
}

// The fleet's apply of a reviewed live preview previews afresh and goes on only while that is the
// same preview: another boot, plan or set of live changes since the review is refused untouched.
TEST_F(SvcgateLiveTest, AReviewedLivePreviewIsAppliedOnlyWhileItStillHolds) {
    const ServicePreview reviewed = livePreview(web);
    ASSERT_TRUE(reviewed.launchdChanges && !reviewed.launchdChanges->empty());
    ServicePreview otherBoot = reviewed;
    *otherBoot.bootPID += 1;
    ServicePreview otherChanges = reviewed;
    otherChanges.launchdChanges->erase(otherChanges.launchdChanges->begin());
    ServicePreview otherJournal = reviewed;
    otherJournal.journalBytes = "{}";
    ServicePreview otherPlan = livePreview(ServiceSelection{{"siri"}, std::nullopt});
    for (const ServicePreview* stale : {&otherBoot, &otherChanges, &otherJournal, &otherPlan}) {
        EXPECT_EQ(refusal(services.applyLive(device.udid, web, *stale, {}, false, std::nullopt)),
                  "The simulator boot or service plan changed. Preview again.");
    }
    EXPECT_FALSE(std::filesystem::exists(journal()));
    EXPECT_EQ(runsOf("/svcgate "), 0u);

    ServiceLiveOutcome outcome = run(services.applyLive(device.udid, web, reviewed, {}, false, std::nullopt));
    EXPECT_EQ(outcome.idleXPCRegistrations, std::vector<std::string>{"com.apple.Safari.History"});
    EXPECT_EQ(SvcgateJournal::decode(fileText(journal())).receipt, reviewed.plan.receipt);
}

TEST_F(SvcgateLiveTest, AChangeStoppedPartWayKeepsItsJournalAndSaysSo) {
    ServicePreview off = livePreview(web);
    model.beforeRun = [](const std::vector<std::string>& words) {
        if (std::find(words.begin(), words.end(), "bootout") != words.end()) {
            throw Tools::Failure("launchctl", 137, "killed", true); // killed: it may still be at work
        }
    };
    try {
        run(services.applyConfirmedLive(device.udid, off, {}, std::nullopt));
        FAIL() << "the apply went through";
    } catch (const TestBackendFailure& failure) {
        EXPECT_EQ(failure.kind, AgentModel::FailureKind::cleanupUnconfirmed);
        EXPECT_EQ(failure.message,
                  "Live service changes stopped. The receipt was kept. Shut down the simulator "
                  "before restoring. launchctl exited 137: killed");
    }
    model.beforeRun = nullptr;
    SvcgateJournal left = SvcgateJournal::decode(fileText(journal()));
    EXPECT_EQ(left.pending, off.launchdChanges);
    EXPECT_EQ(left.liveBootPID, daemon);
    ServiceStatus status = run(services.status(device.udid, std::nullopt));
    EXPECT_TRUE(status.hasPendingWrite);
    EXPECT_FALSE(status.canChangeLive);
    EXPECT_EQ(status.receipt, off.plan.receipt); // every override was written before the bootout
    EXPECT_EQ(refusal(services.previewLive(device.udid, ServiceSelection{}, {}, false, std::nullopt)),
              "Live changes need a booted iOS 27.2 simulator with no unfinished service changes.");
}

// Cancelling the caller: before the journal nothing is written; once it is written the apply stops at
// its next launchd change, keeps the journal, and cannot say what launchd did (cleanup unconfirmed).
TEST_F(SvcgateLiveTest, ACancelledApplyStopsAtItsNextStepAndKeepsWhatItWrote) {
    const std::string stopped = "Live service changes stopped. The receipt was kept. Shut down the "
                                "simulator before restoring. ";
    struct Case {
        const char* name;
        bool restoring; // the plan enables: the jobs are loaded again
        std::string words; // the run during which the caller cancels
        std::optional<int> status; // the run's own failure, when it ends before the cancellation reaches it
        bool journaled; // the apply journal is on disk afterwards
        std::string counted; // runs of these words: only the one cancelled during
    };
    const std::vector<Case> cases{
        {"the checks before the journal", false, "list devices", std::nullopt, false, "/svcgate "},
        {"a write the cancellation ends", false, "/svcgate ", std::nullopt, true, "/svcgate "},
        {"a write that fails as the call is cancelled", false, "/svcgate ", 1, true, "/svcgate "},
        {"the bootouts", false, "bootout", 1, true, "bootout"},
        {"the job reloads", true, "bootstrap", 1, true, "bootstrap"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.restoring) {
            run(services.applyConfirmedLive(device.udid, livePreview(web), {}, std::nullopt));
        }
        ServicePreview change = livePreview(row.restoring ? ServiceSelection{} : web);
        ASSERT_TRUE(change.launchdChanges && !change.launchdChanges->empty());
        const std::optional<std::string> journalBefore =
            std::filesystem::exists(journal()) ? std::optional(fileText(journal())) : std::nullopt;
        const std::optional<std::string> storeBefore =
            std::filesystem::exists(store()) ? std::optional(fileText(store())) : std::nullopt;
        const std::size_t countedBefore = runsOf(row.counted);

        std::stop_source cancel;
        model.beforeRun = [&](const std::vector<std::string>& words) {
            std::string line;
            for (const std::string& word : words) {
                line += word + " ";
            }
            if (!cancel.stop_requested() && line.find(row.words) != std::string::npos) {
                cancel.request_stop();
                if (row.status) {
                    throw Tools::Failure("xcrun", *row.status, "refused", false);
                }
            }
        };
        try {
            run(services.applyConfirmedLive(device.udid, change, {}, std::nullopt, cancel.get_token()));
            ADD_FAILURE() << "the cancelled apply went through";
        } catch (const TestBackendFailure& failure) {
            ASSERT_TRUE(row.journaled) << failure.message;
            EXPECT_EQ(failure.kind, AgentModel::FailureKind::cleanupUnconfirmed) << failure.message;
            EXPECT_TRUE(failure.message.starts_with(stopped)) << failure.message;
        } catch (const std::exception& failure) {
            EXPECT_FALSE(row.journaled) << failure.what();
        }
        model.beforeRun = nullptr;
        EXPECT_TRUE(cancel.stop_requested());
        EXPECT_EQ(runsOf(row.counted) - countedBefore, row.journaled ? 1u : 0u)
            << "nothing more of that kind ran once the call was cancelled";
        if (row.journaled) {
            EXPECT_EQ(SvcgateJournal::decode(fileText(journal())).pending, change.launchdChanges);
        } else {
            EXPECT_EQ(std::filesystem::exists(journal()) ? std::optional(fileText(journal())) : std::nullopt,
                      journalBefore);
            EXPECT_EQ(std::filesystem::exists(store()) ? std::optional(fileText(store())) : std::nullopt,
                      storeBefore);
        }
        // The next case starts from a fresh boot with no override and no journal.
        ASSERT_TRUE(testbed::TestbedBoot::shutdown(device));
        std::filesystem::remove(journal());
        std::filesystem::remove(store());
        daemon = testbed::TestbedBoot::boot(harness.set(), device);
        ASSERT_GT(daemon, 0);
    }
}

// The final readback waits for the saved store to show the change; a cancelled caller stops that wait
// at once, and the apply ends as a stopped change.
TEST_F(SvcgateLiveTest, ACancelledReadbackStopsWaitingForTheSavedStore) {
    SvcgateServices paced(
        model, {(folder.path() / "tmp").string(), (folder.path() / "journals").string(), OBRISK_BIN_DIR, {}},
        loop.clock);
    ServicePreview off = livePreview(web);
    // Once the journal is written, the store loses the change again, as if another writer undid it.
    bool undone = false;
    model.beforeRun = [&](const std::vector<std::string>& words) {
        const bool listing = std::find(words.begin(), words.end(), "devices") != words.end();
        if (!undone && listing && std::filesystem::exists(journal())) {
            undone = true;
            writeFileAtomically(store(), svcgateWriteStore({}, SvcgateStoreFormat::xml), 0644);
        }
    };
    std::stop_source cancel;
    auto pending =
        loop.start(paced.applyConfirmedLive(device.udid, off, {}, std::nullopt, cancel.get_token()));
    ASSERT_TRUE(loop.main.runUntil([&] { return loop.clock.sleeperCount() > 0; }, MainLoop::kGuard));
    EXPECT_TRUE(undone) << "the wait is the final readback's";
    const std::size_t runs = model.lines.size();
    cancel.request_stop();
    loop.advance(std::chrono::seconds(4)); // past the readback's window
    try {
        loop.finish(pending);
        ADD_FAILURE() << "the cancelled apply went through";
    } catch (const TestBackendFailure& failure) {
        EXPECT_EQ(failure.kind, AgentModel::FailureKind::cleanupUnconfirmed);
        EXPECT_EQ(failure.message,
                  "Live service changes stopped. The receipt was kept. Shut down the simulator "
                  "before restoring. The call was cancelled.");
    }
    model.beforeRun = nullptr;
    EXPECT_EQ(model.lines.size(), runs) << "launchd is not asked once the call is cancelled";
    EXPECT_EQ(SvcgateJournal::decode(fileText(journal())).pending, off.launchdChanges);
}

TEST(SvcgateJobPaths, OnlyPlainJobFilesDeclaringOneLabelEach) {
    PrivateFolder folder("svcgate-runtime");
    const std::filesystem::path root = std::filesystem::canonical(folder.path()) / "RuntimeRoot";
    // A job file of the given size (0: as small as it comes), padded with blanks.
    auto job = [&](const std::string& where, const std::string& label, std::size_t size = 0) {
        std::filesystem::path path = root / "System" / "Library" / where;
        std::filesystem::create_directories(path.parent_path());
        std::string text =
            writeXMLPropertyList(PropertyList::dictionary({{"Label", PropertyList::string(label)}}));
        text.resize(std::max(size, text.size()), ' ');
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    };
    std::string plain = job("LaunchDaemons/a.plist", "com.a");
    job("LaunchDaemons/twice.plist", "com.twice");
    job("LaunchAgents/twice.plist", "com.twice");
    job("LaunchAgents/thrice.plist", "com.twice");
    std::string agent = job("LaunchAgents/b.plist", "com.b");
    job("LaunchDaemons/.hidden.plist", "com.hidden");
    job("LaunchDaemons/c.txt", "com.c");
    std::string big = job("LaunchDaemons/big.plist", "com.big", 1 << 20);
    job("LaunchDaemons/bigger.plist", "com.bigger", (1 << 20) + 1);
    std::ofstream(root / "System/Library/LaunchDaemons/empty.plist");
    std::filesystem::create_symlink(plain, root / "System/Library/LaunchDaemons/link.plist");
    job("Other/link-target.plist", "com.linked");
    std::filesystem::create_symlink(root / "System/Library/Other/link-target.plist",
                                    root / "System/Library/LaunchAgents/linked.plist");

    std::set<std::string> asked{"com.a",   "com.b",      "com.twice",  "com.hidden", "com.c",
                                "com.big", "com.bigger", "com.linked", "com.unasked"};
    EXPECT_EQ(svcgateJobPaths(root, asked),
              (std::map<std::string, std::string>{{"com.a", plain}, {"com.b", agent}, {"com.big", big}}));
    EXPECT_EQ(svcgateJobPaths(root, {"com.a"}), (std::map<std::string, std::string>{{"com.a", plain}}));

    // Only a runtime's root is searched.
    EXPECT_TRUE(svcgateJobPaths(root / "System", asked).empty());
    std::filesystem::create_directory_symlink(root, folder.path() / "Linked");
    EXPECT_EQ(svcgateJobPaths(folder.path() / "Linked", {"com.b"}).size(), 1u);
}

} // namespace
} // namespace obrisk::testing
