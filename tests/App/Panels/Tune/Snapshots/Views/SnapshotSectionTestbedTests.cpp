// The snapshot section on the stand-in emulator: its listings come from the real snapshot services
// through Debian's adb and perfprobe, and its changes run through the model's fleet tool (the real
// process list, the real claim store) into the same services.

#include "App/Panels/Tune/Snapshots/Views/EmulatorSnapshotSection.h"

#include "App/Kit/PaneButton.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Panels/PanelFixture.h"
#include "App/Panels/Tune/LeanStandInEmulator.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"

#include <QToolButton>

#include <gmock/gmock.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

class SnapshotSectionOnStandIn : public PanelFixture<EmulatorSnapshotSection> {
protected:
    static void SetUpTestSuite() { emulator.start("tune-snapshots"); }
    static void TearDownTestSuite() { emulator.stop(); }

    SnapshotSectionOnStandIn() {
        FleetTool::Services& services = model->fleet().services();
        services.ps = "/bin/ps";
        services.snapshots = [snapshots = emulator.snapshots()](
                                 std::string avd, std::string serial, EmulatorSnapshots::Action action,
                                 std::string name) -> boost::asio::awaitable<void> {
            co_await snapshots->change(std::move(avd), std::move(serial), action, std::move(name));
        };
    }

    EmulatorSnapshotState::Listing listing() const {
        EmulatorSnapshotState::Listing listing;
        listing.list = [snapshots = emulator.snapshots()](std::string avd, std::string serial) {
            return snapshots->list(std::move(avd), std::move(serial));
        };
        listing.bootable = [snapshots = emulator.snapshots()](std::string avd) {
            return snapshots->bootable(std::move(avd));
        };
        return listing;
    }
    std::unique_ptr<EmulatorSnapshotSection> openSection(const DeviceTarget& target) {
        auto section = std::make_unique<EmulatorSnapshotSection>(target, model->fleet(), listing());
        section->resize(360, 420);
        section->show();
        section->disclosure()->click();
        EXPECT_TRUE(harness.runUntil([&] { return section->state().items || section->state().error; }, 60s));
        settle();
        return section;
    }
    // Lets the fleet operation end and the listing it brings back arrive.
    void finish(EmulatorSnapshotSection& section) {
        ASSERT_TRUE(harness.runUntil(
            [&] { return model->fleet().inFlight.empty() && section.state().items.has_value(); }, 120s))
            << model->fleet().error.get().value_or("");
        settle();
    }
    static std::vector<std::string> names(const EmulatorSnapshotSection& section) {
        std::vector<std::string> shown;
        for (const EmulatorSnapshots::Item& item :
             section.state().items.value_or(std::vector<EmulatorSnapshots::Item>{})) {
            shown.push_back(item.name + (item.available ? "" : " (missing)"));
        }
        return shown;
    }

    static inline LeanStandInEmulator emulator;
};

// A snapshot saved under a typed name is listed after the save (and the field empties), a stopped
// AVD offers it to start from, it loads after a confirmation, and a deletion takes it away.
TEST_F(SnapshotSectionOnStandIn, ASnapshotIsSavedListedLoadedAndDeletedThroughTheSection) {
    auto section = openSection(emulator.running());
    ASSERT_EQ(section->state().error, std::nullopt);
    EXPECT_TRUE(names(*section).empty());
    EXPECT_TRUE(section->saveButton()->isEnabled());

    section->nameField()->onTextChanged(QStringLiteral("  Demo \n"));
    section->saveButton()->click();
    EXPECT_EQ(model->fleet().activity("avd:Lean"), "updating snapshots");
    finish(*section);
    EXPECT_EQ(model->fleet().error.get(), std::nullopt);
    EXPECT_EQ(names(*section), std::vector<std::string>{"Demo"});
    EXPECT_EQ(section->nameField()->text(), "");
    EXPECT_TRUE(std::filesystem::exists(emulator.folder() / "snapshots/obrisk_demo/snapshot.pb"));

    auto stopped = openSection(emulator.stopped());
    EXPECT_EQ(names(*stopped), std::vector<std::string>{"Demo"});
    ASSERT_EQ(stopped->rowButtons(0).size(), 1u);
    EXPECT_EQ(stopped->rowButtons(0)[0]->text(), "Boot");
    EXPECT_FALSE(stopped->saveRow()->isVisible());

    section->saveButton()->click(); // no name: the first free default
    finish(*section);
    EXPECT_EQ(names(*section), (std::vector<std::string>{"Demo", "snapshot-1"}));

    section->rowButtons(0)[0]->click();
    settle();
    ASSERT_NE(section->confirmation(), nullptr);
    EXPECT_EQ(section->confirmation()->confirmButton()->text(), "Load Snapshot");
    section->confirmation()->confirmButton()->click();
    finish(*section);
    EXPECT_EQ(model->fleet().error.get(), std::nullopt);

    for (int i = 0; i < 2; ++i) {
        section->rowButtons(0)[1]->click();
        settle();
        ASSERT_NE(section->confirmation(), nullptr);
        section->confirmation()->confirmButton()->click();
        finish(*section);
    }
    EXPECT_EQ(model->fleet().error.get(), std::nullopt);
    EXPECT_TRUE(names(*section).empty());
    EXPECT_TRUE(section->rows().empty());
}

// The services' own refusals reach the person: listing another owned AVD on this emulator's serial
// is the red line (nothing to save or pick), and a name the services refuse (the section judges
// none itself) is the fleet's error while the field keeps it.
TEST_F(SnapshotSectionOnStandIn, TheServicesRefusalsReachThePerson) {
    runToEnd(emulator.fleet->createAVD("Other", "ignored", "pixel_6", EmulatorProfile::slim));
    DeviceTarget other = emulator.running();
    other.id = "avd:Other";
    auto wrong = openSection(other);
    EXPECT_EQ(wrong->state().error, "The emulator console does not match the selected AVD.");
    EXPECT_TRUE(wrong->errorLine()->isVisible());
    EXPECT_TRUE(wrong->rows().empty());
    EXPECT_FALSE(wrong->saveButton()->isEnabled());

    auto section = openSection(emulator.running());
    ASSERT_EQ(section->state().error, std::nullopt);
    section->nameField()->onTextChanged(QStringLiteral("no/slashes"));
    ASSERT_TRUE(section->saveButton()->isEnabled());
    // The services check it before anything reaches the console.
    section->saveButton()->click();
    finish(*section);
    EXPECT_THAT(model->fleet().error.get().value_or(""),
                ::testing::HasSubstr("Use a snapshot name of up to 48"));
    EXPECT_EQ(section->state().name, "no/slashes");
    EXPECT_TRUE(names(*section).empty());
}

} // namespace
} // namespace obrisk
