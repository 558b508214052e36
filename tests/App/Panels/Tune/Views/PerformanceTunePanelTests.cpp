/*
 * Shows the whole tune panel over the app model and changes it from outside, through the
 * inventory, the shown device, the gates and the fleet. After settling, the tests read which views
 * the panel holds and what they say. Much of this is about lifetime: which changes build a new
 * device view or section, and which update the one that is there. Pointers taken before a change
 * are therefore compared with those after it.
 */
#include "App/Panels/Tune/Views/PerformanceTunePanel.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/StageCards.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Inventory/PanelGates.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Panels/PanelFixture.h"
#include "App/Panels/Tune/Archive/Views/StorageArchiveSection.h"
#include "App/Panels/Tune/Clone/Views/SimulatorCloneSection.h"
#include "App/Panels/Tune/Emulator/Views/TuneEmulatorSection.h"
#include "App/Panels/Tune/Guest/Views/EmulatorGuestCPUSection.h"
#include "App/Panels/Tune/Guest/Views/EmulatorGuestMemorySection.h"
#include "App/Panels/Tune/Memory/Views/TuneMemorySection.h"
#include "App/Panels/Tune/Services/Views/TuneSvcgateSection.h"
#include "App/Panels/Tune/Storage/Views/TuneStorageSection.h"
#include "App/Panels/Tune/Views/DeviceTuneView.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"

#include <QLabel>
#include <QPointer>

namespace obrisk {
namespace {

using namespace modeltest;

class TunePanelTest : public PanelFixture<PerformanceTunePanel> {
protected:
    std::unique_ptr<PerformanceTunePanel> makePanel() {
        return showPanel({340, 640}, TuneParts::of(*model), TuneServices{});
    }
    void list(std::vector<DeviceTarget> rows) {
        // Settles at once, so that a panel already on screen has followed the new inventory when
        // the caller reads it. Calling this before the panel exists works as well.
        model->inventory().setTargets(std::move(rows));
        settle();
    }
};

TEST_F(TunePanelTest, WithoutASimulatorOrEmulatorOnlyTheEmptyStateShows) {
    list({phoneRow("R5C1"), iPhoneRow("00008110-A")});
    // The phone is selected on purpose: being the shown device does not make it tunable, so the
    // panel stays empty.
    model->shown().setSelectedID("android:R5C1");
    auto panel = makePanel();
    EXPECT_TRUE(panel->emptyState()->isVisible());
    EXPECT_EQ(panel->emptyState()->titleLabel()->text(), "Simulators and emulators you can tune show here.");
    EXPECT_FALSE(panel->pickerPart()->isVisible());
    EXPECT_EQ(panel->deviceView(), nullptr);
}

// A selected phone is not tunable: the first simulator or emulator is tuned. Choosing another only
// moves the model's tune target, and the panel builds a fresh view for it.
TEST_F(TunePanelTest, TheFirstTunableDeviceIsTunedAndAChoiceBuildsAFreshView) {
    list({phoneRow("R5C1"), simulatorRow("SIM-1", "iPhone 16"), emulatorRow("Pixel_8", "emulator-5554"),
          simulatorRow("SIM-2", "iPhone 16", DeviceAvailability::stopped())});
    model->shown().setSelectedID("android:R5C1");
    auto panel = makePanel();
    ASSERT_NE(panel->deviceView(), nullptr);
    EXPECT_FALSE(panel->emptyState()->isVisible());
    // The phone comes first in the inventory and is the selected device, yet the tuned one is the
    // first row that can be tuned.
    EXPECT_EQ(panel->deviceView()->target().id, "sim:SIM-1");
    EXPECT_EQ(panel->picker()->valueText(), "iPhone 16 (iOS 18.2)") << "two simulators read iPhone 16";
    EXPECT_EQ(panel->picker()->accessibleName(), "Device to tune");
    EXPECT_EQ(panel->picker()->accessibleDescription(), "iPhone 16 (iOS 18.2)");
    EXPECT_EQ(panel->deviceView()->statusText()->text(), "Running");
    EXPECT_EQ(panel->deviceView()->statusButton()->text(), "Shut down");
    EXPECT_FALSE(panel->deviceView()->spinner()->isVisible());
    EXPECT_TRUE(panel->deviceView()->memorySection()->isVisible());
    EXPECT_EQ(panel->deviceView()->guestMemorySection(), nullptr) << "a simulator has no guest";
    ASSERT_NE(panel->deviceView()->servicesSection(), nullptr);
    EXPECT_TRUE(panel->deviceView()->servicesSection()->isVisible());
    EXPECT_EQ(panel->deviceView()->emulatorSection(), nullptr);
    EXPECT_FALSE(panel->deviceView()->fleetError()->isVisible());
    ASSERT_NE(panel->deviceView()->storageSection(), nullptr);
    EXPECT_FALSE(panel->deviceView()->storageSection()->state().target())
        << "a running simulator is not scanned";
    {
        const DeviceTuneView& view = *panel->deviceView();
        EXPECT_EQ(view.sectionOrder(), (std::vector<QWidget*>{view.memorySection(), view.storageSection(),
                                                              view.cloneSection(), view.servicesSection()}))
            << "memory, storage, clones, then services";
    }
    test::screenshot(*panel, "tune-running-simulator");

    // Kept only to be compared with the view built after the choice; it is not dereferenced again.
    DeviceTuneView* first = panel->deviceView();
    // The index counts the picker's options, which leave out the phone: 0 is SIM-1, 1 is Pixel_8
    // and 2 is SIM-2.
    panel->picker()->onChoose(1);
    settle();
    EXPECT_EQ(model->gates().tuneTargetID.get(), "avd:Pixel_8");
    ASSERT_NE(panel->deviceView(), nullptr);
    EXPECT_NE(panel->deviceView(), first);
    // The name alone is enough, since no other tunable device reads "Pixel 8".
    EXPECT_EQ(panel->picker()->valueText(), "Pixel 8");
    EXPECT_TRUE(panel->deviceView()->sections().guest);
    ASSERT_NE(panel->deviceView()->guestMemorySection(), nullptr);
    EXPECT_TRUE(panel->deviceView()->guestMemorySection()->isVisible());
    EXPECT_EQ(panel->deviceView()->servicesSection(), nullptr) << "an emulator has no launchd services";
    ASSERT_NE(panel->deviceView()->emulatorSection(), nullptr);
    EXPECT_TRUE(panel->deviceView()->emulatorSection()->isVisible());
    EXPECT_TRUE(panel->deviceView()->guestCPUSection()->isVisible());

    // The tuned device leaves the inventory: the selected device is not tunable, so the first is.
    list({phoneRow("R5C1"), simulatorRow("SIM-2", "iPhone 16", DeviceAvailability::stopped())});
    ASSERT_NE(panel->deviceView(), nullptr);
    EXPECT_EQ(panel->deviceView()->target().id, "sim:SIM-2");
    // With SIM-1 gone only one iPhone 16 is left, so the runtime that told the two apart is
    // dropped from the text.
    EXPECT_EQ(panel->picker()->valueText(), "iPhone 16");
    EXPECT_EQ(panel->deviceView()->statusText()->text(), "Shut down");
    EXPECT_EQ(panel->deviceView()->statusButton()->text(), "Boot");
    ASSERT_NE(panel->deviceView()->storageSection(), nullptr);
    // Unlike the running simulator above, a stopped one is handed to its storage section as the
    // target, and that opens scanning.
    ASSERT_TRUE(panel->deviceView()->storageSection()->state().target());
    EXPECT_EQ(panel->deviceView()->storageSection()->state().target()->id, "sim:SIM-2");
    EXPECT_EQ(panel->deviceView()->emulatorSection(), nullptr);
    // External Recovery sits in the storage section's own slot, which shows it once the recoveries
    // are loaded and holds it back while a scan or a cleanup review is open.
    ASSERT_NE(panel->deviceView()->archiveSection(), nullptr);
    // Being an ancestor is what counts here: hiding or disabling the slot then hides or disables
    // External Recovery with it, and the archive section needs no rule of its own.
    EXPECT_TRUE(panel->deviceView()->storageSection()->archiveHost()->isAncestorOf(
        panel->deviceView()->archiveSection()));

    // Booted, the same simulator's storage section starts afresh without a target, and without
    // External Recovery, which is for a shut-down simulator.
    const TuneStorageSection* stopped = panel->deviceView()->storageSection();
    // The id stays the same and only the availability changes, so a new section here comes from
    // the simulator's state and not from another choice in the picker.
    list({phoneRow("R5C1"), simulatorRow("SIM-2", "iPhone 16")});
    ASSERT_NE(panel->deviceView()->storageSection(), nullptr);
    EXPECT_NE(panel->deviceView()->storageSection(), stopped);
    EXPECT_FALSE(panel->deviceView()->storageSection()->state().target());
    EXPECT_EQ(panel->deviceView()->archiveSection(), nullptr);
}

// While a fleet operation runs the status shows it with a spinner and the guest sections wait; its
// failure is the red note; a revision bump changes the key without a new view; a pending emulator
// operation holds Boot back.
TEST_F(TunePanelTest, TheStatusFollowsTheFleetAndTheKeyMovesWithoutANewView) {
    list({emulatorRow("Lab_Emu", "emulator-5556")});
    auto panel = makePanel();
    DeviceTuneView* view = panel->deviceView();
    ASSERT_NE(view, nullptr);
    const std::string key = view->settingsKey();
    // Serial, readiness, no running work and revision 0. The later checks change these parts one
    // after another.
    EXPECT_EQ(key, "emulator-5556:true::0");
    // A QPointer turns null when its widget is destroyed. The check below can therefore ask about
    // the old section whether it is already deleted or only hidden and waiting for deletion.
    QPointer<EmulatorGuestCPUSection> guest = view->guestCPUSection();
    ASSERT_NE(guest, nullptr);

    // Work is filed under the target's id, "avd:Lab_Emu", and not under the serial "emulator-5556"
    // that the settings key uses.
    model->fleet().busy.set({{"avd:Lab_Emu", "shutting down"}});
    model->fleet().error.set("The emulator did not stop.");
    settle();
    EXPECT_EQ(view->statusText()->text(), "Shutting Down");
    EXPECT_TRUE(view->spinner()->isVisible());
    EXPECT_EQ(view->spinner()->accessibleName(), "Shutting Down");
    // The spinner takes the button's place, so a second operation cannot be started from here
    // while one runs.
    EXPECT_FALSE(view->statusButton()->isVisible());
    EXPECT_FALSE(view->sections().guest);
    EXPECT_EQ(view->guestCPUSection(), nullptr) << "the guest waits for the operation to end";
    EXPECT_TRUE(guest.isNull() || !guest->isVisible()) << "the old guest section still shows";
    EXPECT_TRUE(view->fleetError()->isVisible());
    EXPECT_EQ(view->fleetError()->text(), "The emulator did not stop.");
    EXPECT_TRUE(view->fleetError()->isError());

    model->fleet().busy.set({});
    settle();
    // The section went away with the work and is built anew inside the same device view, which the
    // test goes on using through `view`.
    EXPECT_NE(view->guestCPUSection(), nullptr) << "the guest is read again once the operation ends";
    model->fleet().error.set(std::nullopt);
    // Raises the revision from 0 to 1, the last part of the key expected below.
    model->gates().notePerformanceChange();
    // A stopped emulator is listed here with its name in place of a serial, so the key's first
    // part changes too. The target's id does not, and that lets the view stay.
    list({emulatorRow("Lab_Emu", "Lab_Emu", DeviceAvailability::stopped())});
    EXPECT_EQ(panel->deviceView(), view) << "the same device keeps its view";
    EXPECT_EQ(view->settingsKey(), "Lab_Emu:false::1");
    // An operation without any details is enough: its presence alone disables Boot, and clearing
    // it enables the button again without a change in the inventory.
    view->setEmulatorOperation(DeviceOwnership::EmulatorOperation{});
    EXPECT_EQ(view->statusButton()->text(), "Boot");
    EXPECT_FALSE(view->statusButton()->isEnabled());
    view->setEmulatorOperation(std::nullopt);
    EXPECT_TRUE(view->statusButton()->isEnabled());
}

// Boot and Shut down go to the fleet tool, which runs simctl on the simulator.
TEST_F(TunePanelTest, ShutDownAndBootRunThroughTheFleet) {
    // The device comes from a refresh that reads this scripted simulator list, not from rows set
    // by hand, so the button acts on a simulator that the scripted simctl knows.
    harness.simulators({{"AAAA-1111", "Test Phone", "Booted"}});
    model->inventory().startRefreshing();
    ASSERT_TRUE(harness.runUntil([&] { return model->inventory().hasLoaded.get(); }));
    auto panel = makePanel();
    ASSERT_NE(panel->deviceView(), nullptr);
    ASSERT_EQ(panel->deviceView()->statusButton()->text(), "Shut down");
    panel->deviceView()->statusButton()->click();
    // Read without waiting: the click itself registers the work, before the command has run.
    EXPECT_EQ(model->fleet().activity("sim:AAAA-1111"), "shutting down");
    // Calls are counted only after the fleet has nothing in flight, so that the shutdown has been
    // run by then and a repeated one would be counted as well.
    ASSERT_TRUE(harness.runUntil([&] { return model->fleet().inFlight.empty(); }));
    EXPECT_EQ(harness.calls("xcrun", "simctl shutdown AAAA-1111"), 1);
}

} // namespace
} // namespace obrisk
