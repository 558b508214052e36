// The simulator services over the testbed's simctl and this build's perfprobe, with the override store
// and the journals in a private folder.

#include "App/Control/FakeAgentModel.h"
#include "App/Control/MainLoop.h"
#include "App/Control/SvcgateServices.h"
#include "DeviceManagement/ProcessRunner.h"
#include "Platform/PropertyList.h"
#include "Runtime/Paths.h"
#include "TestbedBoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

// POSIX leaves it to the program to declare this null-terminated array of "NAME=value" entries,
// which TestbedToolModel copies.
extern char** environ;

namespace obrisk::testing {
namespace {

// The runtime of the fixture's own simulator, whose services may be changed while it is shut down.
// Tests that need a simulator which may not be changed create a second one on iOS 18.2.
constexpr const char* latestRuntime = "com.apple.CoreSimulator.SimRuntime.iOS-27-2";

// The fake model, except that every tool really runs, pointed at the harness's device set.
class TestbedToolModel : public FakeAgentModel {
public:
    // Copies this process's environment once, here, and lays the given variables over it. A
    // variable set in the process later does not reach the tools.
    TestbedToolModel(Executor main, Clock& clock, std::map<std::string, std::string> variables)
        : FakeAgentModel(std::move(main), clock) {
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            // Only the first "=" splits, so "A=b=c" gives A the value "b=c". An entry without one
            // becomes a name with an empty value, since substr(0, npos) is the whole text.
            auto equals = text.find('=');
            environment[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
        }
        // These go in last, so that the harness's value wins over an inherited one of the same
        // name.
        for (auto& [name, value] : variables) {
            environment[name] = value;
        }
    }

    std::map<std::string, std::string> environment;
    std::vector<std::string> tools; // the first two words of each run

    // The strings come by value because a coroutine keeps its own copies across a suspension,
    // while a reference could dangle. Only the tool's standard output goes back to the caller.
    boost::asio::awaitable<std::string> runTool(std::string executable, std::vector<std::string> arguments,
                                                std::chrono::seconds timeout, std::stop_token stop) override {
        // Arguments simctl, --set and a folder for /usr/bin/xcrun are recorded as "xcrun simctl
        // --set": the file name and at most two arguments.
        std::string run = std::filesystem::path(executable).filename().string();
        for (std::size_t i = 0; i < std::min<std::size_t>(arguments.size(), 2); ++i) {
            run += " " + arguments[i];
        }
        // Recorded before the run, so that a tool which fails is listed as well.
        tools.push_back(run);
        SystemProcessRunner runner;
        // The arguments are moved away here, so the loop above has to read them first.
        ProcessRequest request(executable, std::move(arguments), double(timeout.count()), 8 << 20);
        request.environment = environment;
        ProcessOutput output = co_await runner.run(std::move(request), {}, stop);
        co_return output.standardOutput;
    }
    // at() throws when neither the harness nor the process sets the variable.
    std::string xcrunPath() const override { return environment.at("OBRISK_XCRUN"); }
};

// Reads the bytes unchanged, so stores and journals can be compared exactly. A file that cannot be
// opened gives "" and no error.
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
    // Removes the variable altogether; a value it had before the fixture is not put back.
    ~StoreRootVariable() { ::unsetenv("OBRISK_SIMULATOR_STORE_ROOT"); }
};

// The members are built in the order they are declared, and that order matters: the store root
// must be in the environment before the model copies it, the model needs the loop and the harness,
// and the services need the model.
class SvcgateServicesTest : public ::testing::Test {
protected:
    // Runs once the members exist, so store() can already ask the services and the device. The
    // store file itself is not made, which is the state a journal later notes as
    // originalStoreAbsent.
    SvcgateServicesTest() {
        // What a first boot of the simulator leaves behind: the folder of its launchd override store.
        std::filesystem::create_directories(store().parent_path());
    }

    // Drives the loop until the work is done and returns its result. What the work throws comes
    // out here, and refusal() relies on that.
    template <class T>
    T run(boost::asio::awaitable<T> work) {
        return loop.await(std::move(work));
    }

    // The refusal's text, or "" when the work succeeds.
    template <class T>
    std::string refusal(boost::asio::awaitable<T> work) {
        // A successful result is dropped. Comparing with a message also catches work that wrongly
        // succeeds, as "" does not match it.
        try {
            run(std::move(work));
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return "";
    }

    // Asked of the services rather than spelled out, so the tests follow whatever layout they use.
    std::filesystem::path store() const { return services.storePath(device.udid); }
    std::filesystem::path journal() const { return services.journalPath(device.udid); }

    // Plans from a status read just before: its observed overrides, receipt and deferred absences.
    // The plan holds only while the simulator stays in that state.
    ServicePreview preview(const ServiceSelection& selection, bool reconcile = false) {
        ServiceStatus status = run(services.status(device.udid, std::nullopt));
        return run(services.offlinePreview(selection, status.observed, status.receipt,
                                           status.deferredAbsences, {}, reconcile, std::nullopt));
    }

    PrivateFolder folder{"svcgate-test"};
    StoreRootVariable storeRoot{folder.path() / "tmp"};
    MainLoop loop;
    testbed::TestbedHarness harness;
    TestbedToolModel model{loop.main.executor(), loop.clock, harness.environment()};
    // The first folder is the one storeRoot names, so the services and the testbed's simulators
    // use the same stores. The last list names other device-set folders to search; it is empty
    // here and filled in the named-set test.
    SvcgateServices services{
        model, {(folder.path() / "tmp").string(), (folder.path() / "journals").string(), OBRISK_BIN_DIR, {}}};
    TestbedDevice device = harness.create("Lab Phone", latestRuntime);
};

TEST_F(SvcgateServicesTest, StatusNamesOnlyChangeableSimulators) {
    ServiceStatus fresh = run(services.status(device.udid, std::nullopt));
    EXPECT_TRUE(fresh.canChange);
    // Shut down, the simulator takes offline changes only; the test that boots it sees the two
    // flags swapped.
    EXPECT_FALSE(fresh.canChangeLive);
    EXPECT_FALSE(fresh.hasPendingWrite);
    EXPECT_FALSE(fresh.receipt);
    EXPECT_TRUE(fresh.observed.empty());

    // A UDID is matched without regard to case, so the lower-case form must find the same
    // simulator.
    std::string lower = device.udid;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_TRUE(run(services.status(lower, std::nullopt)).canChange);

    // An unsuitable runtime is an ordinary answer with canChange false, not a refusal.
    TestbedDevice older = harness.create("Old Phone", "com.apple.CoreSimulator.SimRuntime.iOS-18-2");
    EXPECT_FALSE(run(services.status(older.udid, std::nullopt)).canChange);

    // "phone" does not have the form of a UDID, while the second id is well formed but names no
    // simulator; each has its own message.
    EXPECT_EQ(refusal(services.status("phone", std::nullopt)), "This target is not an iOS simulator.");
    EXPECT_EQ(refusal(services.status("00000000-0000-0000-0000-000000000001", std::nullopt)),
              "The selected iOS simulator is unavailable.");
}

TEST_F(SvcgateServicesTest, LeanProfileIsAppliedVerifiedAndRestoredThroughTheJournal) {
    ServiceSelection lean = run(services.leanSelection({}));
    // Without these assertions an empty profile or plan would let the loop over the changes below
    // pass without checking anything.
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
    // The settled journal keeps the plan's receipt, remembers that there was no store to begin
    // with, and holds no pending step because the write finished.
    EXPECT_EQ(settled.receipt, change.plan.receipt);
    EXPECT_TRUE(settled.originalStoreAbsent);
    EXPECT_FALSE(settled.pending);

    ServiceStatus after = run(services.status(device.udid, std::nullopt));
    EXPECT_EQ(after.receipt, change.plan.receipt);
    EXPECT_EQ(after.observed, written.overrides);

    // Verified against what was applied and against Lean by name: one snapshot, one digest.
    ServiceVerification applied = run(services.verify(device.udid, std::nullopt, {}, std::nullopt));
    EXPECT_EQ(JSONValue::parse(applied.report)["matches"]->asBool(), true) << applied.report;
    // A simulator that is shut down has no boot to name.
    EXPECT_FALSE(applied.bootPID);
    // An empty selection means Stock. The Lean overrides are still in place, so the report must
    // say they do not match.
    ServiceVerification stock = run(services.verify(device.udid, ServiceSelection{}, {}, std::nullopt));
    EXPECT_EQ(JSONValue::parse(stock.report)["matches"]->asBool(), false) << stock.report;
    // The digest does not vary with the selection compared. It is SHA-256 in hex: 256 bits at 4
    // bits a digit make 64 characters.
    EXPECT_EQ(stock.policySHA256, applied.policySHA256);
    EXPECT_EQ(applied.policySHA256.size(), 64u);

    // Stock gives every label back; the store did not exist before, so it goes, and so does the journal.
    ServicePreview restore = preview(ServiceSelection{});
    ASSERT_FALSE(restore.plan.receipt);
    run(services.apply(device.udid, ServiceSelection{}, restore.plan, {}, false, std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(store()));
    EXPECT_FALSE(std::filesystem::exists(journal()));
    // With the journal gone there is no receipt to compare with, so a selection must be named.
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
    // The plan was made while no override was observed. This store holds one, so the state the
    // plan started from is gone.
    std::string other = svcgateWriteStore({{label, ServiceOverride::disabled}}, SvcgateStoreFormat::binary);
    writeFileAtomically(store(), other, 0644);

    EXPECT_EQ(refusal(services.apply(device.udid, lean, change.plan, {}, false, std::nullopt)),
              "The service plan changed. Review the new changes before applying them.");
    // The other tool's bytes are intact, and the missing journal shows that the refusal came
    // before the first step of a write.
    EXPECT_EQ(fileText(store()), other);
    EXPECT_FALSE(std::filesystem::exists(journal()));

    // A fresh plan applies and keeps the store's binary form.
    ServicePreview fresh = preview(lean);
    run(services.apply(device.udid, lean, fresh.plan, {}, false, std::nullopt));
    EXPECT_EQ(svcgateReadStore(fileText(store())).format, SvcgateStoreFormat::binary);
    // A store existed before this apply, unlike in the test above, so the journal must not claim
    // otherwise.
    EXPECT_FALSE(SvcgateJournal::decode(fileText(journal())).originalStoreAbsent);

    // Reconciling a simulator that holds its receipt: an empty plan, and nothing is written at all.
    auto written = std::filesystem::last_write_time(journal());
    // Lean is already applied and its receipt is held, so reconciling finds nothing to change.
    ServicePreview none = preview(lean, true);
    ASSERT_TRUE(none.plan.changes.empty());
    run(services.apply(device.udid, lean, none.plan, {}, true, std::nullopt));
    // An unchanged time shows that the journal was not even rewritten with the same bytes.
    EXPECT_EQ(std::filesystem::last_write_time(journal()), written);
}

TEST_F(SvcgateServicesTest, AnUnfinishedWriteOrAForeignJournalStopsTheWork) {
    // A journal as an interrupted write leaves it: one step from absent to disabled is pending.
    // There is no store, so the label is still at the step's starting value.
    SvcgateJournal pending;
    pending.receipt =
        ServiceReceipt{{"background"}, {{"com.apple.a", ServiceOverride::absent}}, std::nullopt};
    pending.pending = ServiceChanges{{"com.apple.a", {ServiceOverride::absent, ServiceOverride::disabled}}};
    pending.originalStoreAbsent = true;
    // The fixture makes only the store's folder; the journal's has to exist before the file is
    // written.
    std::filesystem::create_directories(journal().parent_path());
    writeFileAtomically(journal(), pending.encoded());

    ServiceStatus status = run(services.status(device.udid, std::nullopt));
    EXPECT_TRUE(status.hasPendingWrite);
    EXPECT_FALSE(status.receipt); // nothing of it took effect
    // The pending write stops verification even though a selection is named and no receipt is
    // needed.
    EXPECT_EQ(refusal(services.verify(device.udid, ServiceSelection{}, {}, std::nullopt)),
              "A simulator profile write is unfinished. Resolve it before verification.");
    EXPECT_EQ(refusal(services.apply(device.udid, ServiceSelection{}, ServicePlan{}, {}, true, std::nullopt)),
              "A simulator profile write is unfinished. Resolve it before reconciliation.");

    // Takes the place of the pending journal at the same path. Its set is not the harness's, so
    // even reading the status is refused.
    SvcgateJournal foreign;
    foreign.simulatorSet = ControlSimulatorSet{"/elsewhere", "1:2"};
    writeFileAtomically(journal(), foreign.encoded());
    EXPECT_EQ(refusal(services.status(device.udid, std::nullopt)),
              "The simulator service receipt belongs to another device set.");
}

TEST_F(SvcgateServicesTest, StorageAndMembersOfANamedDeviceSet) {
    auto refuse = [](std::string text) { return std::make_exception_ptr(std::runtime_error(text)); };
    SimulatorDeviceSet set = SimulatorDeviceSet::check(harness.set().folder().string(), std::nullopt, refuse);
    // Gives the set a second simulator, so that the single member expected below proves the
    // filter.
    TestbedDevice older = harness.create("Old Phone", "com.apple.CoreSimulator.SimRuntime.iOS-18-2");

    std::vector<ControlDevice> members = run(services.members(set));
    ASSERT_EQ(members.size(), 1u); // only the simulators that can take service profiles
    EXPECT_EQ(members[0].id, "sim:" + device.udid);
    EXPECT_EQ(members[0].name, "Lab Phone");
    EXPECT_EQ(members[0].state, ControlDeviceState::stopped);
    EXPECT_EQ(members[0].formFactor, ControlDeviceFormFactor::phone);

    std::string report = run(services.storage(device.udid, set));
    EXPECT_EQ(*JSONValue::parse(report)["udid"]->asString(), device.udid) << report;
    // Shows that simctl was pointed at the named set instead of the default one.
    EXPECT_TRUE(std::find(model.tools.begin(), model.tools.end(), "xcrun simctl --set") != model.tools.end());

    // The same simulator in another set is refused as ambiguous.
    PrivateFolder elsewhere("svcgate-other-set");
    // An empty folder named after the UDID is enough to count as the same simulator.
    std::filesystem::create_directories(elsewhere.path() / device.udid);
    SvcgateServices strict(model, {(folder.path() / "tmp").string(),
                                   (folder.path() / "journals").string(),
                                   OBRISK_BIN_DIR,
                                   {elsewhere.path().string()}});
    EXPECT_EQ(refusal(strict.storage(device.udid, set)),
              "This simulator UUID also exists in another CoreSimulator set.");
}

TEST_F(SvcgateServicesTest, ABootedSimulatorIsReadLiveAndChangedOnlyOnceShutDown) {
    ServiceSelection lean = run(services.leanSelection({}));
    ServicePreview change = preview(lean);
    run(services.apply(device.udid, lean, change.plan, {}, false, std::nullopt));
    // Kept to show at the end that none of the refused calls touched the journal.
    const std::string journalText = fileText(journal());
    SvcgateStore saved = svcgateReadStore(fileText(store()));
    int daemon = testbed::TestbedBoot::boot(harness.set(), device);
    ASSERT_GT(daemon, 0);

    ServiceStatus status = run(services.status(device.udid, std::nullopt));
    EXPECT_FALSE(status.canChange);
    EXPECT_TRUE(status.canChangeLive);
    EXPECT_EQ(status.observed, saved.overrides); // as launchd prints them
    EXPECT_EQ(status.receipt, change.plan.receipt);

    // The live preview carries the boot's process id and the exact journal bytes, which tie it to
    // the state it was made from.
    ServicePreview live = run(services.previewLive(device.udid, ServiceSelection{}, {}, false, std::nullopt));
    EXPECT_EQ(live.bootPID, daemon);
    EXPECT_EQ(live.journalBytes, journalText);
    ASSERT_TRUE(live.launchdChanges);
    EXPECT_FALSE(live.launchdChanges->empty()); // stock gives the services back

    ServiceVerification verified = run(services.verify(device.udid, std::nullopt, {}, std::nullopt));
    EXPECT_EQ(verified.bootPID, daemon);
    EXPECT_EQ(JSONValue::parse(verified.report)["matches"]->asBool(), true) << verified.report;

    // This plan has been applied already and is out of date too, but the running simulator is what
    // gets reported.
    EXPECT_EQ(refusal(services.apply(device.udid, lean, change.plan, {}, false, std::nullopt)),
              "Service changes require a shut-down iOS 27.2 simulator.");
    EXPECT_EQ(refusal(services.applyConfirmedLive(device.udid, live, {}, std::nullopt)),
              "Live service changes are not available in this build. Shut the simulator down and apply the "
              "profile.");
    EXPECT_EQ(refusal(services.storage(device.udid, std::nullopt)),
              "Shut down the simulator before scanning storage.");
    EXPECT_EQ(fileText(journal()), journalText);
}

} // namespace
} // namespace obrisk::testing
