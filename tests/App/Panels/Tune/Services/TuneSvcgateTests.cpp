// The simulator services section's state: over this build's perfprobe and svcgate on the testbed's
// simulators, with the fleet tool applying what was confirmed; and over scripted services for the
// timings and answers the real ones cannot be made to give.

#include "App/Panels/Tune/Services/TuneServiceRows.h"
#include "App/Panels/Tune/Services/TuneSvcgate.h"
#include "DeviceManagement/BackendFailure.h"
#include "Runtime/MainTask.h"
#include "SvcgateSectionRig.h"

#include <unistd.h>

namespace obrisk::modeltest {
namespace {

using Stop = std::stop_token;

// The section's state over the testbed simulator of `rig`.
class TuneSvcgateTest : public ::testing::Test {
protected:
    void make(const DeviceTarget& target) {
        state = std::make_shared<TuneSvcgate>(model().fleet(), rig->services, rig->dialogs, target);
    }
    DevicesModel& model() { return *rig->model; }
    void run(boost::asio::awaitable<void> work) { harness.run(std::move(work)); }
    void refresh() { run(state->refresh({})); }
    // Confirms the preview and waits for the fleet tool's apply, then reads again.
    void confirmAndWait() {
        state->confirmPreview();
        EXPECT_EQ(model().fleet().activity(state->target().id), "updating services");
        ASSERT_TRUE(rig->fleetIdle());
        EXPECT_EQ(model().fleet().error.get(), std::nullopt);
        state->setTarget(rig->target());
        refresh();
    }

    ModelHarness harness;
    std::unique_ptr<SvcgateSectionRig> rig = std::make_unique<SvcgateSectionRig>(harness);
    std::shared_ptr<TuneSvcgate> state;
};

// A shut-down iOS 27.2 simulator: a category switched off is previewed, applied by the fleet tool at
// next boot, read back as the receipt, and restored the same way.
TEST_F(TuneSvcgateTest, AShutDownSimulatorIsChangedAtNextBootAndRestored) {
    make(rig->target());
    refresh();
    ASSERT_EQ(state->settingsError(), std::nullopt);
    EXPECT_EQ(state->catalog().size(), 17u);
    ASSERT_TRUE(state->services());
    EXPECT_TRUE(state->changeAllowed());
    EXPECT_FALSE(state->liveChangeAllowed());
    EXPECT_EQ(state->note(), "Choose which groups to turn off at next boot.");
    EXPECT_EQ(state->applyButtonTitle(), "Apply changes");
    EXPECT_FALSE(state->canApply()) << "nothing applied and nothing asked for";
    EXPECT_FALSE(state->showsRestore());

    state->setRequested(TuneServiceRows::withCategory(state->requested(), "siri", true));
    EXPECT_TRUE(state->canApply());
    state->setRequested(TuneServiceRows::withCategory(state->requested(), "siri", false));
    EXPECT_FALSE(state->canApply());
    state->setRequested(TuneServiceRows::withCategory(state->requested(), "siri", true));

    run(state->preparePreview(state->requested(), false, {}));
    ASSERT_TRUE(state->servicePreview()) << state->settingsError().value_or("");
    EXPECT_FALSE(state->preparingPreview());
    EXPECT_FALSE(state->servicePreview()->isLive());
    EXPECT_EQ(state->servicePreview()->actionTitle(), "Apply");
    EXPECT_FALSE(state->servicePreview()->changes().empty());
    EXPECT_FALSE(state->openForChanges()) << "a preview waits for its answer";

    // While the fleet tool works the section shows no status and allows nothing.
    state->confirmPreview();
    EXPECT_FALSE(state->servicePreview());
    run(state->refresh({}));
    EXPECT_FALSE(state->services());
    EXPECT_FALSE(state->canExport());
    EXPECT_EQ(state->note(), "Shut down to recover an unfinished change. Service changes need iOS 27.2.");
    ASSERT_TRUE(rig->fleetIdle());
    EXPECT_EQ(model().fleet().error.get(), std::nullopt);
    refresh();
    ASSERT_TRUE(state->services() && state->services()->receipt);
    EXPECT_EQ(state->services()->receipt->categories, std::set<std::string>{"siri"});
    EXPECT_EQ(state->services()->observed.at("com.apple.assistantd"), ServiceOverride::disabled);
    EXPECT_EQ(state->requested(), state->receiptSelection());
    EXPECT_FALSE(state->canApply());
    EXPECT_TRUE(state->showsRestore());

    run(state->preparePreview(ServiceSelection{}, true, {}));
    ASSERT_TRUE(state->servicePreview());
    EXPECT_EQ(state->servicePreview()->actionTitle(), "Restore");
    confirmAndWait();
    ASSERT_TRUE(state->services());
    EXPECT_FALSE(state->services()->receipt);
    EXPECT_FALSE(state->services()->observed.contains("com.apple.assistantd"));
    EXPECT_FALSE(state->showsRestore());
}

// Lean only fills the selection; a profile exported from it and imported again gives it back; an
// import that arrives once the section has closed keeps the selection and says why.
TEST_F(TuneSvcgateTest, LeanAndProfilesFillTheSelection) {
    make(rig->target());
    refresh();
    run(state->selectLean({}));
    EXPECT_EQ(state->profileMessage(), "Lean selected. Review the changes before applying.");
    const ServiceSelection lean = state->requested();
    EXPECT_FALSE(lean.categories.empty());
    EXPECT_FALSE(state->services()->receipt) << "nothing was applied";

    // Exporting closes an open preview and saves the helper's bytes under the default name.
    run(state->preparePreview(state->requested(), false, {}));
    ASSERT_TRUE(state->servicePreview());
    rig->dialogs->save = rig->folder.path() / "lean.json";
    run(state->exportProfile({}));
    EXPECT_FALSE(state->servicePreview());
    EXPECT_EQ(rig->dialogs->proposedName, "simulator-profile");
    EXPECT_EQ(state->settingsError(), std::nullopt);
    EXPECT_EQ(state->profileMessage(), "Profile exported.");
    EXPECT_FALSE(state->exportingProfile());
    ASSERT_TRUE(state->profileDocument());
    EXPECT_EQ(SimulatorProfileDocument::read(*rig->dialogs->save).data, state->profileDocument()->data);

    // A save the file system refuses is the section's error; the profile on disk stays.
    rig->dialogs->save = rig->folder.path();
    run(state->exportProfile({}));
    EXPECT_EQ(state->profileMessage(), std::nullopt);
    EXPECT_TRUE(state->settingsError());
    EXPECT_FALSE(state->exportingProfile());

    state->setRequested(ServiceSelection{});
    rig->dialogs->open = std::nullopt; // cancelled
    run(state->importProfile({}));
    EXPECT_EQ(state->requested(), ServiceSelection{});
    EXPECT_FALSE(state->importingProfile());
    rig->dialogs->open = rig->folder.path() / "lean.json";
    run(state->importProfile({}));
    EXPECT_EQ(state->settingsError(), std::nullopt);
    EXPECT_EQ(state->profileMessage(), "Profile loaded. Review the switches and choose Apply changes.");
    EXPECT_EQ(state->requested(), lean);

    // The person picks the file while a fleet operation starts on the simulator.
    state->setRequested(ServiceSelection{});
    rig->dialogs->held = true;
    MainTask importing = MainTask::start(
        harness.main.executor(), [this](Stop stop) { return state->importProfile(stop); }, "import");
    ASSERT_TRUE(harness.runUntil([&] { return state->importingProfile(); }));
    model().fleet().busy.set({{state->target().id, "booting"}});
    rig->dialogs->release.settle();
    ASSERT_TRUE(harness.runUntil([&] { return importing.isFinished(); }));
    EXPECT_EQ(state->settingsError(), "Shut down this simulator before importing a profile.");
    EXPECT_EQ(state->requested(), ServiceSelection{});
    model().fleet().busy.set({});
}

TEST_F(TuneSvcgateTest, ASimulatorOfAnotherRuntimeIsOnlyRead) {
    rig.reset();
    rig = std::make_unique<SvcgateSectionRig>(harness, "com.apple.CoreSimulator.SimRuntime.iOS-18-2");
    make(rig->target());
    refresh();
    ASSERT_TRUE(state->services()) << state->settingsError().value_or("");
    EXPECT_FALSE(state->changeAllowed());
    EXPECT_FALSE(state->liveChangeAllowed());
    EXPECT_EQ(state->note(), "Shut down to recover an unfinished change. Service changes need iOS 27.2.");
    EXPECT_FALSE(state->openForChanges());
    EXPECT_FALSE(state->canApply());
    EXPECT_TRUE(state->canExport());
    run(state->selectLean({}));
    EXPECT_EQ(state->requested(), ServiceSelection{});
    EXPECT_EQ(state->profileMessage(), std::nullopt);
}

// A booted simulator is changed in this boot: the live preview names its launchd, and the fleet tool
// applies it through svcgate and launchctl. A live preview confirmed after a shutdown only closes.
TEST_F(TuneSvcgateTest, ABootedSimulatorIsChangedLive) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "svcgate runs the runtime's launchctl only when user 0 owns it";
    }
    const int daemon = rig->boot();
    ASSERT_GT(daemon, 0);
    make(rig->target());
    refresh();
    ASSERT_TRUE(state->liveChangeAllowed()) << state->settingsError().value_or("");
    EXPECT_EQ(state->note(), "Turn services off or back on in this boot.");
    EXPECT_EQ(state->applyButtonTitle(), "Preview live changes");
    EXPECT_FALSE(state->showsRestore()) << "a booted simulator without a receipt never restores";

    state->setRequested(TuneServiceRows::withCategory(state->requested(), "web", true));
    run(state->preparePreview(state->requested(), false, {}));
    ASSERT_TRUE(state->servicePreview()) << state->settingsError().value_or("");
    EXPECT_EQ(state->servicePreview()->details.bootPID, daemon);
    EXPECT_EQ(state->servicePreview()->actionTitle(), "Apply now");

    DeviceTarget shutDown = rig->target();
    shutDown.availability = DeviceAvailability::stopped();
    state->setTarget(shutDown);
    state->confirmPreview();
    EXPECT_FALSE(state->servicePreview());
    EXPECT_EQ(model().fleet().activity(shutDown.id), std::nullopt);

    state->setTarget(rig->target());
    run(state->preparePreview(state->requested(), false, {}));
    ASSERT_TRUE(state->servicePreview());
    confirmAndWait();
    ASSERT_TRUE(state->services() && state->services()->receipt) << state->settingsError().value_or("");
    EXPECT_EQ(state->services()->receipt->categories, std::set<std::string>{"web"});
    EXPECT_TRUE(state->liveChangeAllowed());
    EXPECT_TRUE(state->showsRestore());
}

// --- Scripted services ---------------------------------------------------------------------------

class TuneSvcgateScriptedTest : public ::testing::Test {
protected:
    TuneSvcgateScriptedTest() {
        services->fleet = &model.fleet();
        services->answer.canChange = true;
    }
    void refresh() { harness.run(state.refresh({})); }

    ModelHarness harness;
    DevicesModel& model = harness.make();
    std::shared_ptr<ScriptedSimulatorServices> services = std::make_shared<ScriptedSimulatorServices>();
    DeviceTarget target =
        simulatorRow("6A1B2C3D-0000-4000-8000-000000000001", "Lab Phone", DeviceAvailability::stopped());
    TuneSvcgate state{model.fleet(), services, std::make_shared<ScriptedProfileDialogs>(), target};
};

// A read that a new key cancelled writes nothing, however it ends.
TEST_F(TuneSvcgateScriptedTest, ACancelledReadWritesNothing) {
    for (bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "failing" : "succeeding");
        services->statusFailure =
            fails ? std::make_exception_ptr(BackendFailure::unavailable("The simulator list is not JSON."))
                  : nullptr;
        services->hold = true;
        MainTask stale = MainTask::start(
            harness.main.executor(), [this](Stop stop) { return state.refresh(stop); }, "stale refresh");
        ASSERT_TRUE(harness.runUntil([&] { return !services->hold; }));
        stale.cancel();
        services->release.settle();
        services->release = OneShot<>();
        ASSERT_TRUE(harness.runUntil([&] { return stale.isFinished(); }));
        EXPECT_EQ(state.settingsError(), std::nullopt);
        EXPECT_FALSE(state.services());
    }
}

// The catalogue is read once; a status that fails drops a catalogue read with it; a fleet operation
// on the simulator reads nothing at all.
TEST_F(TuneSvcgateScriptedTest, TheCatalogueIsReadOnceAndNothingDuringAFleetOperation) {
    services->statusFailure =
        std::make_exception_ptr(BackendFailure::unavailable("The simulator list is not JSON."));
    refresh();
    EXPECT_EQ(state.settingsError(), "The simulator list is not JSON.");
    EXPECT_TRUE(state.catalog().empty());
    services->statusFailure = nullptr;
    refresh();
    refresh();
    EXPECT_EQ(services->catalogReads, 2);
    EXPECT_EQ(state.catalog().size(), 1u);
    EXPECT_EQ(state.settingsError(), std::nullopt);

    model.fleet().busy.set({{target.id, "updating services"}});
    const int reads = services->statusReads;
    refresh();
    EXPECT_EQ(services->statusReads, reads);
    EXPECT_FALSE(state.services());
    EXPECT_FALSE(state.openForChanges());
    EXPECT_FALSE(state.canExport());
}

TEST_F(TuneSvcgateScriptedTest, RestoreAndTheDeferredNoteFollowTheStatus) {
    struct Case {
        const char* name;
        bool receipt;
        bool canChange;
        bool canChangeLive;
        DeviceAvailability availability;
        std::set<std::string> deferred;
        bool restore;
    };
    const std::vector<Case> cases{
        {"nothing applied", false, true, false, DeviceAvailability::stopped(), {}, false},
        {"applied", true, true, false, DeviceAvailability::stopped(), {}, true},
        {"left enables, shut down", false, true, false, DeviceAvailability::stopped(), {"x", "y", "z"}, true},
        {"left enables, booted", false, false, true, DeviceAvailability::ready(), {"x", "y", "z"}, false},
        {"applied, another runtime", true, false, false, DeviceAvailability::stopped(), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services->answer.receipt =
            c.receipt ? std::optional(ServiceReceipt{{"siri"}, {}, std::nullopt}) : std::nullopt;
        services->answer.canChange = c.canChange;
        services->answer.canChangeLive = c.canChangeLive;
        services->answer.deferredAbsences = c.deferred;
        DeviceTarget now = target;
        now.availability = c.availability;
        state.setTarget(now);
        refresh();
        EXPECT_EQ(state.showsRestore(), c.restore);
        EXPECT_EQ(state.deferredNote(),
                  c.deferred.empty() ? std::nullopt
                                     : std::optional<std::string>("To remove 3 temporary enable overrides, "
                                                                  "shut down and choose Restore original."));
        EXPECT_EQ(state.requested(), state.receiptSelection());
    }
}

// An offline preview reads the status again; what it says wins, and a preview that arrives once a
// fleet operation has started is dropped.
TEST_F(TuneSvcgateScriptedTest, APreviewChecksItsModeAgain) {
    refresh();
    ASSERT_TRUE(state.changeAllowed());
    services->answer.canChange = false;
    harness.run(state.preparePreview(ServiceSelection{{"siri"}, std::nullopt}, false, {}));
    EXPECT_EQ(state.settingsError(), "Service changes require a shut-down iOS 27.2 simulator.");
    EXPECT_FALSE(state.servicePreview());
    EXPECT_FALSE(state.preparingPreview());

    services->answer.canChange = true;
    services->movedTo = target.id;
    harness.run(state.preparePreview(ServiceSelection{{"siri"}, std::nullopt}, false, {}));
    EXPECT_EQ(state.settingsError(), std::nullopt);
    EXPECT_FALSE(state.servicePreview());
    EXPECT_FALSE(state.preparingPreview());
}

} // namespace
} // namespace obrisk::modeltest
