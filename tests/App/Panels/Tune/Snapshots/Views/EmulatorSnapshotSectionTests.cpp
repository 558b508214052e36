// The snapshot section over the central model's fleet tool with scripted snapshot services: what
// it lists and offers for a running and a stopped emulator, how it saves, asks and delegates, and
// when it reads again.

#include "App/Panels/Tune/Snapshots/Views/EmulatorSnapshotSection.h"

#include "App/Kit/PaneButton.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Panels/PanelFixture.h"
#include "App/Panels/Tune/Snapshots/ScriptedSnapshotListing.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "DeviceManagement/BackendFailure.h"

#include <QToolButton>

#include <unistd.h>

namespace obrisk {
namespace {

using namespace modeltest;
using Action = EmulatorSnapshots::Action;
using Item = EmulatorSnapshots::Item;

Item item(std::string name, bool available = true) {
    return {EmulatorSnapshots::snapshotID(name), std::move(name), available};
}

class EmulatorSnapshotSectionTest : public PanelFixture<EmulatorSnapshotSection> {
protected:
    EmulatorSnapshotSectionTest() {
        // The fleet tool finds "the emulator's process" in this listing, where this test's own process,
        // on this network, stands for it; the changes and boots it runs are recorded, and a change
        // waits while `holdChange` is set.
        writeScript(harness.file("ps"),
                    "echo '" + std::to_string(::getpid()) +
                        " /sdk/emulator/qemu/linux-x86_64/qemu-system-x86_64 -avd Lab_Emu "
                        "-port 5556'\n");
        FleetTool::Services& services = model->fleet().services();
        services.ps = harness.file("ps");
        services.snapshots = [this](std::string avd, std::string serial, Action action,
                                    std::string name) -> boost::asio::awaitable<void> {
            changes.push_back(avd + " " + serial + " " + std::string(EmulatorSnapshots::rawValue(action)) +
                              " " + name);
            if (holdChange) {
                OneShot<> wait = changeGate;
                co_await wait.value();
            }
            if (changeFailure) {
                throw BackendFailure::unavailable(*changeFailure);
            }
        };
        services.agentBoot = [this](DeviceTarget target, std::optional<EmulatorProfile>,
                                    std::optional<std::string> snapshot) -> boost::asio::awaitable<void> {
            boots.push_back(target.id + " " + snapshot.value_or("(none)"));
            co_return;
        };
        // As the inventory's refresh does in the app: boots go through the model's agents.
        DevicesModelTestAccess::linkFleet(*model);
    }

    std::unique_ptr<EmulatorSnapshotSection> makeSection(const DeviceTarget& target) {
        auto section = std::make_unique<EmulatorSnapshotSection>(target, model->fleet(), scripted.listing());
        section->resize(360, 420);
        section->show();
        settle();
        return section;
    }
    // Opens the section and lets its listing arrive.
    std::unique_ptr<EmulatorSnapshotSection> openSection(const DeviceTarget& target) {
        auto section = makeSection(target);
        section->disclosure()->click();
        settle();
        return section;
    }
    // The rows as they read: the name, then each button's title.
    static std::vector<std::string> rows(const EmulatorSnapshotSection& section) {
        std::vector<std::string> shown;
        for (std::size_t i = 0; i < section.rows().size(); ++i) {
            std::string line = section.rows()[i]->findChild<QLabel*>()->text().toStdString();
            for (PaneButton* button : section.rowButtons(i)) {
                line += " [" + button->text().toStdString() + "]";
            }
            shown.push_back(line);
        }
        return shown;
    }
    void finishOperations() {
        ASSERT_TRUE(harness.runUntil([&] { return model->fleet().inFlight.empty(); }));
        settle();
    }

    const DeviceTarget running = emulatorRow("Lab_Emu", "emulator-5556");
    const DeviceTarget stopped = emulatorRow("Lab_Emu", "Lab_Emu", DeviceAvailability::stopped());
    ScriptedSnapshotListing scripted;
    std::vector<std::string> changes;
    std::vector<std::string> boots;
    bool holdChange = false;
    OneShot<> changeGate;
    std::optional<std::string> changeFailure;
};

// Closed, nothing is read; open, a running emulator lists its snapshots by serial, with Load and
// Delete for a present one and Remove Record for a missing one, each named for assistive technology.
TEST_F(EmulatorSnapshotSectionTest, ARunningEmulatorListsItsSnapshotsWhenOpened) {
    scripted.items = {item("Demo"), item("gone", false)};
    auto section = makeSection(running);
    EXPECT_EQ(section->disclosure()->text(), "Snapshots");
    EXPECT_FALSE(section->content()->isVisible());
    EXPECT_TRUE(scripted.asked.empty()) << "nothing is read while closed";

    section->disclosure()->click();
    settle();
    EXPECT_EQ(scripted.asked, std::vector<std::string>{"list Lab_Emu emulator-5556"});
    EXPECT_TRUE(section->content()->isVisible());
    EXPECT_TRUE(section->saveRow()->isVisible());
    EXPECT_TRUE(section->saveButton()->isEnabled());
    EXPECT_EQ(section->nameField()->editor()->accessibleName(), "Snapshot name (optional)");
    EXPECT_EQ(rows(*section), (std::vector<std::string>{"Demo [Load] [Delete]", "gone [Remove Record]"}));
    EXPECT_EQ(section->rowButtons(0)[0]->accessibleName(), "Load Demo");
    EXPECT_EQ(section->rowButtons(0)[1]->accessibleName(), "Delete Demo");
    EXPECT_EQ(section->rowButtons(1)[0]->accessibleName(), "Remove Record for gone");
    EXPECT_FALSE(section->emptyNote()->isVisible());
    EXPECT_FALSE(section->errorLine()->isVisible());

    scripted.items = {};
    auto empty = openSection(running);
    EXPECT_TRUE(empty->rows().empty());
    EXPECT_TRUE(empty->saveRow()->isVisible());
    EXPECT_FALSE(empty->emptyNote()->isVisible()) << "a running emulator without snapshots has no note";
}

// A stopped emulator lists what it can start from: no save row, Boot only for present snapshots, the
// note when there is none; Boot asks first, then starts the emulator from the snapshot by its name.
TEST_F(EmulatorSnapshotSectionTest, AStoppedEmulatorBootsFromASnapshotAfterAsking) {
    scripted.items = {};
    auto none = openSection(stopped);
    EXPECT_EQ(scripted.asked, std::vector<std::string>{"bootable Lab_Emu"});
    EXPECT_FALSE(none->saveRow()->isVisible());
    EXPECT_TRUE(none->emptyNote()->isVisible());
    EXPECT_EQ(none->emptyNote()->text(), "No snapshots available for startup.");
    EXPECT_TRUE(none->rows().empty());

    scripted.items = {item("Demo"), item("gone", false)};
    auto section = openSection(stopped);
    EXPECT_FALSE(section->emptyNote()->isVisible());
    EXPECT_EQ(rows(*section), (std::vector<std::string>{"Demo [Boot]", "gone"}));
    EXPECT_EQ(section->rowButtons(0)[0]->accessibleName(), "Boot Demo");
    section->rowButtons(0)[0]->click();
    settle();
    ASSERT_NE(section->confirmation(), nullptr);
    EXPECT_EQ(section->confirmation()->findChild<QLabel*>()->text(),
              "Boot from Demo and replace the emulator\u2019s current guest state?");
    EXPECT_EQ(section->confirmation()->confirmButton()->text(), "Boot from Snapshot");
    section->confirmation()->confirmButton()->click();
    EXPECT_FALSE(section->state().confirmation) << "cleared at once";
    EXPECT_EQ(model->fleet().activity(stopped.id), "restoring snapshot");
    finishOperations();
    EXPECT_EQ(boots, std::vector<std::string>{"avd:Lab_Emu Demo"});
    EXPECT_EQ(section->confirmation(), nullptr);
    EXPECT_TRUE(changes.empty());
}

// Save waits for the first listing; a blank name saves under the next free default, a typed one
// trimmed. While the save runs the content is held and nothing is read; its end reads once more,
// and the listed name clears the field.
TEST_F(EmulatorSnapshotSectionTest, ASaveRunsThroughTheFleetAndTheNextListingClearsItsName) {
    scripted.items = {item("snapshot-1"), item("SNAPSHOT-2")};
    scripted.hold = true;
    auto section = openSection(running);
    EXPECT_FALSE(section->saveButton()->isEnabled()) << "no saving before the first listing";
    section->saveButton()->click();
    settle();
    EXPECT_TRUE(changes.empty());
    scripted.hold = false;
    scripted.gate.settle();
    settle();
    ASSERT_TRUE(section->saveButton()->isEnabled());

    section->saveButton()->click();
    finishOperations();
    EXPECT_EQ(changes, std::vector<std::string>{"Lab_Emu emulator-5556 save snapshot-3"});
    EXPECT_EQ(scripted.asked.size(), 2u) << "the end of the save reads again";

    holdChange = true;
    section->nameField()->setText(QStringLiteral("  My_snap\n"));
    section->nameField()->onTextChanged(QStringLiteral("  My_snap\n"));
    section->saveButton()->click();
    // The emulator's claim is taken on a worker thread the settling does not wait for.
    ASSERT_TRUE(harness.runUntil([&] { return changes.size() == 2; }));
    settle();
    EXPECT_EQ(changes.back(), "Lab_Emu emulator-5556 save My_snap");
    EXPECT_EQ(model->fleet().activity(running.id), "updating snapshots");
    EXPECT_FALSE(section->content()->isEnabled());
    EXPECT_TRUE(section->disclosure()->isEnabled()) << "the header stays usable";
    EXPECT_EQ(rows(*section).size(), 2u) << "the list stays while the save runs";
    EXPECT_EQ(scripted.asked.size(), 2u) << "nothing is read while busy";

    scripted.items.push_back(item("my_SNAP"));
    changeGate.settle();
    finishOperations();
    EXPECT_EQ(scripted.asked.size(), 3u) << "read once when the busy mark goes";
    EXPECT_TRUE(section->content()->isEnabled());
    EXPECT_EQ(rows(*section).size(), 3u);
    EXPECT_EQ(section->state().name, "");
    EXPECT_EQ(section->nameField()->text(), "");
}

// A save that failed keeps the typed name (no entry carries it) and its failure is the fleet's.
TEST_F(EmulatorSnapshotSectionTest, AFailedSaveKeepsTheTypedName) {
    scripted.items = {};
    auto section = openSection(running);
    changeFailure = "The emulator console rejected the snapshot operation. KO";
    section->nameField()->onTextChanged(QStringLiteral("Demo"));
    section->saveButton()->click();
    finishOperations();
    EXPECT_EQ(changes, std::vector<std::string>{"Lab_Emu emulator-5556 save Demo"});
    EXPECT_EQ(model->fleet().error.get(), "The emulator console rejected the snapshot operation. KO");
    EXPECT_FALSE(section->errorLine()->isVisible()) << "fleet failures are the tune panel's to show";
    EXPECT_EQ(section->state().name, "Demo");
}

// The section judges no name: whatever was typed (trimmed) goes to the fleet, whose snapshot helper
// holds the one rule and refuses there; the field keeps the name and says nothing of its own.
TEST_F(EmulatorSnapshotSectionTest, NamesAreTheSnapshotHelpersToJudge) {
    scripted.items = {};
    auto section = openSection(running);
    section->nameField()->onTextChanged(QStringLiteral(" no/slashes "));
    EXPECT_TRUE(section->saveButton()->isEnabled());
    EXPECT_EQ(section->nameField()->error(), std::nullopt);
    changeFailure = "Use a snapshot name of up to 48 letters, numbers, dots, underscores, or dashes";
    section->saveButton()->click();
    finishOperations();
    EXPECT_EQ(changes, std::vector<std::string>{"Lab_Emu emulator-5556 save no/slashes"});
    EXPECT_EQ(model->fleet().error.get(), *changeFailure);
    EXPECT_EQ(section->nameField()->error(), std::nullopt);
    EXPECT_EQ(section->state().name, " no/slashes ");
}

// While a confirmation is asked, Save and every row are held and the question stays usable; Cancel
// ends it; Remove Record deletes the record by the entry's name.
TEST_F(EmulatorSnapshotSectionTest, AConfirmationHoldsTheRestAndDeletesByName) {
    scripted.items = {item("Demo"), item("Gone Snap", false)};
    auto section = openSection(running);
    section->rowButtons(0)[1]->click();
    settle();
    ASSERT_NE(section->confirmation(), nullptr);
    EXPECT_EQ(section->confirmation()->findChild<QLabel*>()->text(), "Delete the saved snapshot Demo?");
    EXPECT_EQ(section->confirmation()->confirmButton()->text(), "Delete Snapshot");
    EXPECT_FALSE(section->saveButton()->isEnabled());
    EXPECT_FALSE(section->rows()[0]->isEnabled());
    EXPECT_FALSE(section->rows()[1]->isEnabled());
    EXPECT_TRUE(section->confirmation()->isEnabled());
    section->confirmation()->cancelButton()->click();
    settle();
    EXPECT_EQ(section->confirmation(), nullptr);
    EXPECT_TRUE(section->saveButton()->isEnabled());
    EXPECT_TRUE(section->rows()[0]->isEnabled());

    section->rowButtons(0)[0]->click();
    settle();
    EXPECT_EQ(section->confirmation()->findChild<QLabel*>()->text(),
              "Load Demo and replace the emulator\u2019s current guest state?");
    EXPECT_EQ(section->confirmation()->confirmButton()->text(), "Load Snapshot");
    section->confirmation()->cancelButton()->click();
    settle();

    section->rowButtons(1)[0]->click();
    settle();
    EXPECT_EQ(section->confirmation()->findChild<QLabel*>()->text(),
              "Remove the record for the missing snapshot Gone Snap?");
    EXPECT_EQ(section->confirmation()->confirmButton()->text(), "Remove Record");
    section->confirmation()->confirmButton()->click();
    finishOperations();
    EXPECT_EQ(changes, std::vector<std::string>{"Lab_Emu emulator-5556 delete Gone Snap"});
    EXPECT_EQ(section->confirmation(), nullptr);
}

// A failed listing is the red line with nothing to save or pick; it stays through the next read and
// goes when one works. Closing during a read drops it; opening reads again.
TEST_F(EmulatorSnapshotSectionTest, AFailedListingShowsItsTextUntilAListingWorks) {
    scripted.failure = std::string(EmulatorSnapshots::otherAVD);
    auto section = openSection(running);
    EXPECT_TRUE(section->errorLine()->isVisible());
    EXPECT_TRUE(section->errorLine()->isError());
    EXPECT_EQ(section->errorLine()->text(), "The emulator console does not match the selected AVD.");
    EXPECT_TRUE(section->rows().empty());
    EXPECT_FALSE(section->saveButton()->isEnabled());

    scripted.failure.reset();
    scripted.items = {item("Demo")};
    scripted.hold = true;
    section->disclosure()->click();
    section->disclosure()->click();
    settle();
    EXPECT_TRUE(section->errorLine()->isVisible()) << "the old failure stays during the next read";
    section->disclosure()->click(); // closed while reading: the read is dropped
    settle();
    scripted.gate.settle();
    settle();
    EXPECT_FALSE(section->state().items);
    EXPECT_TRUE(section->state().error);

    scripted.hold = false;
    section->disclosure()->click();
    settle();
    EXPECT_FALSE(section->errorLine()->isVisible());
    EXPECT_EQ(rows(*section), std::vector<std::string>{"Demo [Load] [Delete]"});
    EXPECT_EQ(scripted.asked.size(), 3u);
}

// A section that goes away while it reads is not written to when the listing comes.
TEST_F(EmulatorSnapshotSectionTest, ASectionClosedDuringAReadIsLeftAlone) {
    scripted.items = {item("Demo")};
    scripted.hold = true;
    auto section = openSection(running);
    section.reset();
    scripted.gate.settle();
    settle();
    EXPECT_EQ(scripted.asked.size(), 1u);
}

} // namespace
} // namespace obrisk
