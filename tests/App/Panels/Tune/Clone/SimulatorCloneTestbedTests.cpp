// The clone repair section over the real pieces: a testbed simulator and its clone (which keeps a
// link into its source's data), the app model's fleet tool claiming both in the real reservation
// store, and the simulator services running this build's perfprobe.

#include "App/Panels/Tune/Clone/SimulatorCloneState.h"

#include "App/Panels/Tune/Services/SvcgateSectionRig.h"
#include "TestbedClone.h"

#include <gtest/gtest.h>

namespace obrisk::modeltest {
namespace {

namespace fs = std::filesystem;
using Action = ControlPerformanceAction;
using Lead = SimulatorCloneState::Lead;

// Each test gets its own simulator, clone and state. The helpers follow one cycle: update() feeds
// the state the current rows, preview() reads the clone, and change() runs an action and lists the
// devices again.
class SimulatorCloneOnTestbed : public ::testing::Test {
protected:
    void SetUp() override {
        // The clone must exist before the listing, since cloneTarget() finds it only as an
        // inventory row. The clone command is set before the state is built over the fleet tool.
        clone = testbed::cloneDevice(rig->testbed.set(), rig->device, "Lab Clone");
        rig->list();
        // The command captures its own shared pointer, so it holds the services without reaching
        // through the fixture.
        std::shared_ptr<SvcgateServices> services = rig->services;
        fleet().services().cloneCommand = [services](std::string source, std::string clone, Action action,
                                                     std::optional<std::string> expect) {
            return services->cloneRepair(std::move(source), std::move(clone), action, std::move(expect),
                                         std::nullopt);
        };
        state = std::make_shared<SimulatorCloneState>(SimulatorCloneState::Fleet::standard(fleet()));
        update();
        state->choose(rig->target().id);
    }

    FleetTool& fleet() { return rig->model->fleet(); }
    // Looks the row up by udid on each call, so after a new listing the caller gets the current
    // availability rather than a stale copy.
    DeviceTarget cloneTarget() const {
        for (const DeviceTarget& row : rig->model->inventory().targets.get()) {
            if (row.deviceID == clone.udid) {
                return row;
            }
        }
        // With no matching row an empty target comes back, not a failure; the assertions that
        // follow have to catch it.
        return {};
    }
    void update() { state->update(cloneTarget(), rig->model->inventory().targets.get(), fleet().busy.get()); }
    // A fatal assertion in a helper leaves only the helper, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void preview() {
        update();
        ASSERT_TRUE(state->startPreview());
        harness.run(SimulatorCloneState::readPreview(state));
        ASSERT_TRUE(state->preview) << state->error.value_or("");
    }
    void change(Action action) {
        // The call hands back nothing to wait on. Waiting for the idle fleet tool is what makes
        // the message and the link on disk ready to check.
        state->change(action);
        ASSERT_TRUE(rig->fleetIdle());
        EXPECT_EQ(fleet().error.get(), std::nullopt);
        rig->list();
    }
    fs::path link() const { return clone.data() / "Library" / "ClonedFrom"; }

    ModelHarness harness;
    std::unique_ptr<SvcgateSectionRig> rig = std::make_unique<SvcgateSectionRig>(harness);
    TestbedDevice clone;
    std::shared_ptr<SimulatorCloneState> state;
};

TEST_F(SimulatorCloneOnTestbed, AClonesLinkIsRepairedRestoredAndTheRepairKept) {
    // The whole inventory goes into update(), the clone's row included, yet one source is
    // expected: the clone is not offered as its own source.
    ASSERT_EQ(state->currentSources().size(), 1u);
    EXPECT_EQ(state->currentSources()[0].deviceID, rig->device.udid);
    EXPECT_TRUE(SimulatorCloneState::inspectable(state->clone())) << state->clone()->detail;

    ASSERT_NO_FATAL_FAILURE(preview());
    ASSERT_EQ(SimulatorCloneState::lead(*state->preview), Lead::repair);
    ASSERT_EQ(state->preview->findings.size(), 1u);
    EXPECT_EQ(state->preview->findings[0].path, "data/Library/ClonedFrom");
    // The replacement is the clone's own data folder with symlinks resolved, so the repaired link
    // no longer leads into the source.
    EXPECT_EQ(state->preview->findings[0].replacement, fs::canonical(clone.data()).string());

    ASSERT_NO_FATAL_FAILURE(change(Action::cloneRepair));
    EXPECT_EQ(state->message, "Repaired 1 links. Preview again to restore.");
    // read_symlink gives the stored target without following it, so this checks what the repair
    // wrote.
    EXPECT_EQ(fs::read_symlink(link()), fs::canonical(clone.data()));

    ASSERT_NO_FATAL_FAILURE(preview());
    ASSERT_EQ(SimulatorCloneState::lead(*state->preview), Lead::recovery);
    const SimulatorCloneState::RecoveryControls controls = state->recoveryControls();
    EXPECT_EQ(controls.restoreButton, "Restore Original Links\u2026");
    EXPECT_EQ(controls.keepButton, "Keep Repair\u2026");

    // perfprobe's restore and finalize replies carry their link counts, which the fleet tool reads.
    state->ask(Action::cloneRestore);
    ASSERT_NO_FATAL_FAILURE(change(Action::cloneRestore));
    EXPECT_EQ(state->message,
              "Restored the original clone files. Keep this clone shut down until it is repaired again.");
    // The link holds the source's data path again, as it did before the repair.
    EXPECT_EQ(fs::read_symlink(link()), rig->device.data());

    // The restore undid the repair, so the clone is repaired again before there is one to keep.
    // Each action follows a fresh preview.
    ASSERT_NO_FATAL_FAILURE(preview());
    ASSERT_NO_FATAL_FAILURE(change(Action::cloneRepair));
    ASSERT_NO_FATAL_FAILURE(preview());
    ASSERT_TRUE(state->preview->finalizeExpect);
    ASSERT_NO_FATAL_FAILURE(change(Action::cloneFinalize));
    EXPECT_EQ(state->message, "Kept the repair and released its recovery copies.");
    ASSERT_NO_FATAL_FAILURE(preview());
    EXPECT_EQ(SimulatorCloneState::lead(*state->preview), Lead::nothing)
        << "nothing refers to the source now";
}

// A clone that is running is not inspected, and the fleet tool refuses a source that is the clone.
TEST_F(SimulatorCloneOnTestbed, ABootedCloneOrTheCloneAsItsOwnSourceIsRefused) {
    try {
        harness.run(fleet().cloneRepair(cloneTarget(), cloneTarget(), Action::clonePreview, std::nullopt));
        // Reached only when nothing was thrown; without it a call that went through would pass
        // unnoticed.
        ADD_FAILURE() << "the clone was its own source";
    } catch (const std::exception& refused) {
        // Wrapping one side in std::string compares the text; two C strings would be compared by
        // address.
        EXPECT_EQ(refused.what(), std::string(FleetTool::twoSimulators));
    }
    testbed::TestbedBoot::boot(rig->testbed.set(), clone);
    // Booting alone does not change the rows already read: the list and then the state are
    // refreshed before the check.
    rig->list();
    update();
    EXPECT_FALSE(SimulatorCloneState::inspectable(state->clone()));
    try {
        // This goes straight to the fleet tool, past the state's own inspectable() check, so the
        // refusal is shown to hold there too.
        harness.run(fleet().cloneRepair(rig->target(), cloneTarget(), Action::clonePreview, std::nullopt));
        ADD_FAILURE() << "a booted clone was previewed";
    } catch (const std::exception& refused) {
        EXPECT_EQ(refused.what(), std::string("Clone repair requires two shut-down iOS 27.2 simulators."));
    }
}

} // namespace
} // namespace obrisk::modeltest
