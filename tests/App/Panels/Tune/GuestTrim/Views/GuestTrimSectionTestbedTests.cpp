// The guest trim section on the stand-in emulator: its preview comes from the real guest trim
// service through Debian's adb and perfprobe, and Apply runs through the model's fleet tool (the
// real process list and claim store) into the same service, which leaves its receipt.

#include "App/Panels/Tune/GuestTrim/Views/TuneGuestTrimSection.h"

#include "App/Kit/PaneButton.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Panels/PanelFixture.h"
#include "App/Panels/Tune/LeanStandInEmulator.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"

#include <QCheckBox>

#include <gmock/gmock.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

class GuestTrimSectionOnStandIn : public PanelFixture<TuneGuestTrimSection> {
protected:
    static void SetUpTestSuite() { emulator.start("tune-guest-trim"); }
    static void TearDownTestSuite() { emulator.stop(); }

    GuestTrimSectionOnStandIn() {
        FleetTool::Services& services = model->fleet().services();
        services.ps = "/bin/ps";
        services.guestTrim =
            [trim = trim](std::string avd, std::string serial, bool restoring,
                          std::optional<GuestTrimState::Preview> expected) -> boost::asio::awaitable<void> {
            co_await trim->change(std::move(avd), std::move(serial), restoring, std::move(expected),
                                  std::nullopt);
        };
        model->inventory().setTargets({emulator.running()});
    }
    ~GuestTrimSectionOnStandIn() override {
        // Each test starts from an untrimmed guest.
        if (EmulatorGuestTrim::readReceipt(emulator.folder() / EmulatorGuestTrim::receiptName)) {
            runToEnd(trim->change("Lean", emulator.serial, true, std::nullopt, std::nullopt));
        }
    }

    std::unique_ptr<TuneGuestTrimSection> makeSection() {
        GuestTrimState::Status status = runToEnd(trim->status("Lean"));
        return showPanel({360, 900}, TuneParts::of(*model), emulator.running(), status.packages,
                         std::string("key-1"),
                         TuneGuestTrimState::Previewer([trim = trim](std::string avd, std::string serial,
                                                                     GuestTrimState::Options options) {
                             return trim->preview(std::move(avd), std::move(serial), std::move(options));
                         }));
    }
    void preview(TuneGuestTrimSection& section) {
        section.previewButton()->click();
        ASSERT_TRUE(harness.runUntil([&] { return !section.state().preparing; }, 60s));
        settle();
    }

    std::shared_ptr<EmulatorGuestTrim> trim = emulator.trim();
    static inline LeanStandInEmulator emulator;
};

// The default selection's preview lists the settings the guest would change, one row each; Apply
// hands that preview to the fleet tool, the guest changes and the receipt records it, and a second
// preview is the service's own refusal of a trimmed guest.
TEST_F(GuestTrimSectionOnStandIn, ThePreviewIsAppliedThroughTheFleetAndLeavesAReceipt) {
    auto section = makeSection();
    ASSERT_EQ(section->packageSwitches().size(), 3u);
    EXPECT_EQ(section->packageSwitches()[0]->text(), "com.android.traceur");
    section->serviceSwitches()[0]->click(); // Turn off Location
    preview(*section);
    ASSERT_EQ(section->state().error, std::nullopt);
    ASSERT_NE(section->confirmation(), nullptr);
    const GuestTrimState::Preview shown = *section->state().preview;
    const std::size_t edits = shown.plan.edits().size();
    EXPECT_EQ(shown.serial, emulator.serial);
    EXPECT_EQ(section->confirmation()->findChild<QLabel*>()->text().toStdString(),
              std::to_string(edits) + " guest settings will change on Lean.");
    const auto rows = section->previewRows();
    ASSERT_EQ(rows.size(), edits);
    EXPECT_THAT(rows, ::testing::Contains(std::pair<QString, QString>("Location", "On \u2192 Off")));
    EXPECT_THAT(rows,
                ::testing::Contains(std::pair<QString, QString>("window_animation_scale", "Unset \u2192 0")));

    section->confirmation()->confirmButton()->click();
    EXPECT_EQ(model->fleet().activity("avd:Lean"), "applying guest settings");
    ASSERT_TRUE(harness.runUntil([&] { return model->fleet().inFlight.empty(); }, 120s));
    settle();
    EXPECT_EQ(model->fleet().error.get(), std::nullopt);
    std::optional<GuestTrimState> receipt =
        EmulatorGuestTrim::readReceipt(emulator.folder() / EmulatorGuestTrim::receiptName);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->restored, std::optional<bool>(false));
    EXPECT_EQ(receipt->options->disableLocation, true);
    EXPECT_EQ(runToEnd(trim->location(emulator.serial)), "false");

    model->inventory().setTargets({emulator.running()});
    preview(*section);
    EXPECT_EQ(section->confirmation(), nullptr);
    ASSERT_TRUE(section->errorNote()->isVisible());
    EXPECT_EQ(section->errorNote()->text(), "Restore Background Services before applying a new selection.");
}

// A guest that already matches the selection gets the note and no confirmation.
TEST_F(GuestTrimSectionOnStandIn, AGuestThatAlreadyMatchesGetsTheNote) {
    auto section = makeSection();
    section->cachedProcesses()->onChoose(0); // Keep current
    section->keepAnimations()->click();
    for (QCheckBox* keep : section->packageSwitches()) {
        keep->click();
    }
    preview(*section);
    EXPECT_EQ(section->state().error, std::nullopt);
    EXPECT_EQ(section->confirmation(), nullptr);
    EXPECT_TRUE(section->messageNote()->isVisible());
    EXPECT_EQ(section->messageNote()->text(), "The guest already matches this selection.");
}

} // namespace
} // namespace obrisk
