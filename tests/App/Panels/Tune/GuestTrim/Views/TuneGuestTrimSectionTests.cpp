// The guest trim section over the central model with a scripted guest trim service: what it shows,
// how a preview is asked for, reviewed and handed to the fleet tool, and what it drops.

#include "App/Panels/Tune/GuestTrim/Views/TuneGuestTrimSection.h"

#include "App/Kit/PaneButton.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Panels/PanelFixture.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "DeviceManagement/BackendFailure.h"

#include <QCheckBox>
#include <QMenu>
#include <QToolButton>

#include <unistd.h>

#include <deque>

namespace obrisk {
namespace {

using namespace modeltest;
using Kind = GuestTrimState::Kind;

GuestTrimState::Change change(Kind kind, std::string key, std::optional<std::string> value,
                              std::string tuned) {
    return {
        {kind, std::move(key), std::move(value)}, std::move(tuned), {"settings", "put", "global", "x", "y"}};
}

GuestTrimState::Preview threeEdits() {
    GuestTrimState::Preview preview;
    preview.serial = "emulator-5554";
    preview.plan.changes = {change(Kind::location, "location_mode", "3", "0"),
                            change(Kind::global, "window_animation_scale", std::nullopt, "0"),
                            change(Kind::config, "max_cached_processes", "32", "16")};
    return preview;
}

// The guest trim service as the test scripts it: every request is kept; it answers the next
// preview (or fails), and waits for `gate` while `hold` is set.
struct ScriptedPreviews {
    std::vector<TuneGuestTrimState::Request> asked;
    std::deque<GuestTrimState::Preview> answers;
    std::optional<std::string> failure;
    bool hold = false;
    OneShot<> gate;

    TuneGuestTrimState::Previewer previewer() {
        return [this](std::string avd, std::string serial, GuestTrimState::Options options) {
            return answer({std::move(avd), std::move(serial), std::move(options)});
        };
    }
    boost::asio::awaitable<GuestTrimState::Preview> answer(TuneGuestTrimState::Request request) {
        asked.push_back(std::move(request));
        if (hold) {
            co_await gate.value();
        }
        if (failure) {
            throw BackendFailure::unavailable(*failure);
        }
        GuestTrimState::Preview next = answers.front();
        answers.pop_front();
        co_return next;
    }
};

class TuneGuestTrimSectionTest : public PanelFixture<TuneGuestTrimSection> {
protected:
    TuneGuestTrimSectionTest() {
        // The fleet tool finds "the emulator's process" in this listing, where this test's own process,
        // on this network, stands for it, and records the change.
        writeScript(harness.file("ps"),
                    "echo '" + std::to_string(::getpid()) +
                        " /sdk/emulator/qemu/linux-x86_64/qemu-system-x86_64 -avd Pixel_8 "
                        "-port 5554'\n");
        harness.fleet->services().ps = harness.file("ps");
        harness.fleet->services().guestTrim =
            [this](std::string avd, std::string serial, bool restoring,
                   std::optional<GuestTrimState::Preview> expected) -> boost::asio::awaitable<void> {
            applied.push_back({avd + " " + serial + (restoring ? " restoring" : ""), std::move(expected)});
            co_return;
        };
        model->inventory().setTargets({target});
    }

    std::unique_ptr<TuneGuestTrimSection> makeSection(std::vector<std::string> packages = {
                                                          "com.android.vending", "com.google.android.gms"}) {
        return showPanel({360, 900}, TuneParts::of(*model), target, std::move(packages), std::string("key-1"),
                         scripted.previewer());
    }
    // Presses "Preview guest settings" and lets the answer arrive.
    void preview(TuneGuestTrimSection& section) {
        section.previewButton()->click();
        settle();
    }

    const DeviceTarget target = [] {
        DeviceTarget row = emulatorRow("Pixel_8", "emulator-5554");
        row.name = "Pixel 8";
        return row;
    }();
    ScriptedPreviews scripted;
    std::vector<std::pair<std::string, std::optional<GuestTrimState::Preview>>> applied;
};

// The section as it opens: the title, the picker at 16 with its four choices, every switch off with
// its note, the packages offered, and nothing under the button.
TEST_F(TuneGuestTrimSectionTest, ItOpensWithTheDefaultSelectionAndEveryOptionInOrder) {
    auto section = makeSection();
    EXPECT_EQ(section->cachedProcesses()->valueText(), "16");
    std::vector<QString> choices;
    for (QAction* action : section->cachedProcesses()->buildMenu()->actions()) {
        choices.push_back(action->text());
    }
    EXPECT_EQ(choices, (std::vector<QString>{"Keep current", "16", "8", "4"}));
    EXPECT_EQ(section->keepAnimations()->text(), "Keep animation settings");
    EXPECT_FALSE(section->keepAnimations()->isChecked());
    std::vector<QString> services;
    for (QCheckBox* box : section->serviceSwitches()) {
        services.push_back(box->text());
        EXPECT_FALSE(box->isChecked());
    }
    EXPECT_EQ(services, (std::vector<QString>{"Turn off Location", "Turn off Account Sync",
                                              "Turn off Bluetooth", "Turn off Search and Assistant"}));
    std::vector<std::string> notes;
    for (QLabel* label : section->findChildren<QLabel*>()) {
        if (dynamic_cast<TuneNote*>(label) && label->isVisible()) {
            notes.push_back(label->text().toStdString());
        }
    }
    EXPECT_EQ(notes,
              (std::vector<std::string>{
                  "Lower limits can cause apps to restart when you switch back.",
                  "Apps that use location may behave differently while this is off.",
                  "Accounts and apps may stop receiving automatic updates.",
                  "Bluetooth tests may behave differently while this is off.",
                  "Google Search, Assistant and related suggestions may be unavailable on this emulator.",
              }));
    EXPECT_EQ(section->packagesDisclosure()->text(), "Keep background packages");
    ASSERT_EQ(section->packageSwitches().size(), 2u);
    EXPECT_FALSE(section->packageSwitches()[0]->isVisible()) << "the packages start folded away";
    section->packagesDisclosure()->click();
    EXPECT_TRUE(section->packageSwitches()[0]->isVisible());
    EXPECT_EQ(section->packageSwitches()[1]->text(), "com.google.android.gms");
    EXPECT_EQ(section->previewButton()->text(), "Preview guest settings");
    EXPECT_FALSE(section->progress()->isVisible());
    EXPECT_FALSE(section->errorNote()->isVisible());
    EXPECT_FALSE(section->messageNote()->isVisible());
    EXPECT_EQ(section->confirmation(), nullptr);

    auto bare = makeSection({});
    EXPECT_TRUE(bare->packagesDisclosure()->isVisible()) << "the group shows even with nothing to keep";
    EXPECT_TRUE(bare->packageSwitches().empty());
}

// What the switches and the picker set is what the request carries: a service switched on and off
// again is unset, not false.
TEST_F(TuneGuestTrimSectionTest, TheRequestCarriesWhatTheControlsSet) {
    auto section = makeSection();
    scripted.answers = {threeEdits()};
    section->cachedProcesses()->onChoose(3);
    section->keepAnimations()->click();
    section->serviceSwitches()[2]->click();
    section->serviceSwitches()[2]->click();
    section->serviceSwitches()[0]->click();
    section->packagesDisclosure()->click();
    section->packageSwitches()[1]->click();
    EXPECT_EQ(section->cachedProcesses()->valueText(), "4");
    preview(*section);
    ASSERT_EQ(scripted.asked.size(), 1u);
    const TuneGuestTrimState::Request& request = scripted.asked[0];
    EXPECT_EQ(request.avd, "Pixel_8");
    EXPECT_EQ(request.serial, "emulator-5554");
    EXPECT_EQ(request.options.cachedProcesses, GuestTrimState::CachedProcesses::four);
    EXPECT_TRUE(request.options.keepAnimations);
    EXPECT_EQ(request.options.disableLocation, true);
    EXPECT_EQ(request.options.disableBluetooth, std::nullopt) << "on and off again: unset";
    EXPECT_EQ(request.options.disableSync, std::nullopt);
    EXPECT_EQ(request.options.keepPackages, std::set<std::string>{"com.google.android.gms"});
}

// A preview is read (progress shown, options held), reviewed (count, device, rows; options held),
// and Cancel brings the options back without a change.
TEST_F(TuneGuestTrimSectionTest, APreviewIsReadReviewedAndCancelledWithoutAChange) {
    auto section = makeSection();
    scripted.answers = {threeEdits()};
    scripted.hold = true;
    section->previewButton()->click();
    settle();
    EXPECT_TRUE(section->progress()->isVisible());
    EXPECT_TRUE(section->progress()->findChild<QLabel*>()->text() ==
                QStringLiteral("Reading guest settings\u2026"));
    EXPECT_FALSE(section->options()->isEnabled());
    section->preparePreview();
    settle();
    EXPECT_EQ(scripted.asked.size(), 1u) << "one request at a time";

    scripted.gate.settle();
    settle();
    EXPECT_FALSE(section->progress()->isVisible());
    ASSERT_NE(section->confirmation(), nullptr);
    EXPECT_TRUE(section->confirmation()->isVisible());
    EXPECT_EQ(section->confirmation()->findChild<QLabel*>()->text(),
              "3 guest settings will change on Pixel 8.");
    EXPECT_EQ(section->confirmation()->confirmButton()->text(), "Apply");
    EXPECT_EQ(section->previewRows(), (std::vector<std::pair<QString, QString>>{
                                          {"Location", "On \u2192 Off"},
                                          {"window_animation_scale", "Unset \u2192 0"},
                                          {"max_cached_processes", "32 \u2192 16"},
                                      }));
    EXPECT_FALSE(section->options()->isEnabled());
    EXPECT_FALSE(section->previewButton()->isEnabled());
    EXPECT_FALSE(section->serviceSwitches()[0]->isEnabled());

    section->confirmation()->cancelButton()->click();
    settle();
    EXPECT_EQ(section->confirmation(), nullptr);
    EXPECT_TRUE(section->options()->isEnabled());
    EXPECT_TRUE(applied.empty());
    EXPECT_FALSE(model->fleet().activity(target.id));
}

// Apply hands the shown preview itself to the fleet tool, which marks the device busy while the
// guest trim service runs it; the options stay held while the device is busy.
TEST_F(TuneGuestTrimSectionTest, ApplyHandsTheShownPreviewToTheFleetTool) {
    auto section = makeSection();
    scripted.answers = {threeEdits()};
    preview(*section);
    ASSERT_NE(section->confirmation(), nullptr);
    section->confirmation()->confirmButton()->click();
    EXPECT_EQ(model->fleet().activity(target.id), "applying guest settings");
    EXPECT_FALSE(section->options()->isEnabled());
    ASSERT_TRUE(harness.runUntil([&] { return !applied.empty(); }));
    EXPECT_EQ(applied[0].first, "Pixel_8 emulator-5554");
    EXPECT_EQ(applied[0].second, threeEdits());
    settle();
    EXPECT_EQ(section->confirmation(), nullptr);
    EXPECT_EQ(model->fleet().error.get(), std::nullopt);
}

// Apply on a device that became busy meanwhile only dismisses the preview.
TEST_F(TuneGuestTrimSectionTest, ApplyWhileTheDeviceIsBusyOnlyDismissesThePreview) {
    auto section = makeSection();
    scripted.answers = {threeEdits()};
    preview(*section);
    ASSERT_NE(section->confirmation(), nullptr);
    HudConfirm* confirm = section->confirmation();
    model->fleet().busy.set({{target.id, "updating snapshots"}});
    confirm->confirmButton()->click();
    settle();
    EXPECT_EQ(section->confirmation(), nullptr);
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(model->fleet().activity(target.id), "updating snapshots");
}

// A plan without edits is a note and no confirmation; a failure is the red note; a new settings key
// wipes the review and the notes but keeps the selection.
TEST_F(TuneGuestTrimSectionTest, NotesFailuresAndANewKey) {
    auto section = makeSection();
    GuestTrimState::Preview nothing = threeEdits();
    for (GuestTrimState::Change& each : nothing.plan.changes) {
        each.tuned = each.entry.value.value_or("");
        each.entry.value = each.tuned;
    }
    scripted.answers = {nothing, threeEdits()};
    preview(*section);
    EXPECT_EQ(section->confirmation(), nullptr);
    EXPECT_TRUE(section->messageNote()->isVisible());
    EXPECT_EQ(section->messageNote()->text(), "The guest already matches this selection.");
    EXPECT_FALSE(section->messageNote()->isError());

    scripted.failure = "Guest trim is already running.";
    preview(*section);
    EXPECT_FALSE(section->messageNote()->isVisible()) << "a new request clears the note";
    EXPECT_TRUE(section->errorNote()->isVisible());
    EXPECT_TRUE(section->errorNote()->isError());
    EXPECT_EQ(section->errorNote()->text(), "Guest trim is already running.");
    EXPECT_FALSE(section->progress()->isVisible());
    EXPECT_TRUE(section->options()->isEnabled());

    scripted.failure.reset();
    section->serviceSwitches()[1]->click();
    preview(*section);
    ASSERT_NE(section->confirmation(), nullptr);
    EXPECT_FALSE(section->errorNote()->isVisible());
    section->setSettingsKey("key-1");
    EXPECT_NE(section->confirmation(), nullptr) << "the same key changes nothing";
    section->setSettingsKey("key-2");
    settle();
    EXPECT_EQ(section->confirmation(), nullptr);
    EXPECT_TRUE(section->options()->isEnabled());
    EXPECT_TRUE(section->serviceSwitches()[1]->isChecked()) << "the selection stays";
    EXPECT_EQ(section->state().options.disableSync, true);
}

// An answer for a device that stopped, left the inventory or became busy meanwhile is dropped
// without a word, and the progress goes away.
TEST_F(TuneGuestTrimSectionTest, ALateAnswerForADeviceThatMovedOnIsDropped) {
    struct Case {
        const char* what;
        std::function<void()> moveOn;
    };
    const std::vector<Case> cases{
        {"stopped",
         [&] {
             model->inventory().setTargets(
                 {emulatorRow("Pixel_8", "Pixel_8", DeviceAvailability::stopped())});
         }},
        {"gone", [&] { model->inventory().setTargets({}); }},
        {"busy",
         [&] {
             model->fleet().busy.set({{target.id, "shutting down"}});
         }},
    };
    for (const Case& c : cases) {
        model->inventory().setTargets({target});
        model->fleet().busy.set({});
        auto section = makeSection();
        scripted.answers = {threeEdits()};
        scripted.hold = true;
        scripted.gate = {};
        section->previewButton()->click();
        settle();
        ASSERT_TRUE(section->progress()->isVisible()) << c.what;
        c.moveOn();
        scripted.gate.settle();
        settle();
        EXPECT_EQ(section->confirmation(), nullptr) << c.what;
        EXPECT_FALSE(section->messageNote()->isVisible()) << c.what;
        EXPECT_FALSE(section->errorNote()->isVisible()) << c.what;
        EXPECT_FALSE(section->progress()->isVisible()) << c.what;
    }
}

// A section that goes away while its preview is read is not written to when the answer comes.
TEST_F(TuneGuestTrimSectionTest, ASectionClosedDuringARequestIsLeftAlone) {
    auto section = makeSection();
    scripted.answers = {threeEdits()};
    scripted.hold = true;
    section->previewButton()->click();
    settle();
    section.reset();
    scripted.gate.settle();
    settle();
    EXPECT_EQ(scripted.asked.size(), 1u);
}

} // namespace
} // namespace obrisk
