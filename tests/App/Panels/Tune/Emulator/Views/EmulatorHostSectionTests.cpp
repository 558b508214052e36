// The tuned-emulator planner as a person uses it, over the central model's real fleet tool and
// reservation store and the real fleet service on the stand-in SDK (its images, the real perfprobe's
// host plan, the stand-in avdmanager creating the AVD).

#include "App/Panels/Tune/Emulator/Views/EmulatorHostSection.h"

#include "App/Kit/PaneButton.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/ModelHarness.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSections.h"
#include "QtTestApp.h"
#include "StandInFleet.h"

#include <QAction>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>

namespace obrisk {
namespace {

using namespace modeltest;
namespace fs = std::filesystem;

class EmulatorHostSectionTest : public ::testing::Test {
protected:
    EmulatorHostSectionTest() {
        // Qt needs its application object before any widget exists, so the section is built in
        // this body and not by a member initializer.
        test::qtApplication();
        harness.fleet->services().service = fleet;
        // A busy mark goes away when its operation ends. Keeping each one as "id label" lets a
        // test check afterwards that it was set.
        watch = harness.fleet->busy.observe([this](const std::map<std::string, std::string>& marks) {
            for (const auto& [id, label] : marks) {
                labels.push_back(id + " " + label);
            }
        });
        section = std::make_unique<EmulatorHostSection>(target, *harness.fleet);
        section->resize(380, 900);
        // isVisible() is false for every child of a hidden widget, so the visibility checks depend
        // on the section being shown.
        section->show();
        settle();
    }

    void settle() {
        for (int i = 0; i < 5; ++i) {
            harness.settle();
            test::settleLayouts();
        }
    }
    bool settleUntil(const std::function<bool()>& done) {
        return test::settleUntil(
            [&] {
                harness.settle();
                return done();
            },
            60'000);
    }
    // Selecting everything first makes the keys replace the old text. An empty text sends no keys
    // and so would leave the field as it was. The cast requires a field whose editor is a
    // QLineEdit.
    static void type(PaneField* field, const QString& text) {
        auto* editor = static_cast<QLineEdit*>(field->editor());
        editor->selectAll();
        QTest::keyClicks(editor, text);
    }
    std::vector<QString> imageTitles() {
        std::vector<QString> titles;
        for (const PaneDropdown::Choice& choice : menuChoices(section->imagePicker())) {
            titles.push_back(choice.title);
        }
        return titles;
    }
    static std::vector<PaneDropdown::Choice> menuChoices(PaneDropdown* dropdown) {
        std::vector<PaneDropdown::Choice> choices;
        // The dropdown keeps the menu it builds.
        for (QAction* action : dropdown->buildMenu()->actions()) {
            choices.push_back({action->text(), action->isChecked()});
        }
        return choices;
    }

    ModelHarness harness;
    DevicesModel* model = &harness.make();
    PrivateFolder scratch{"tuned-emulator-views"};
    // Members are initialized in the order of their declaration, so scratch, root and fleet must
    // stay in this order: each is made from the one before it.
    fs::path root = scratch.path();
    std::shared_ptr<FleetService> fleet = tunetest::standInFleet(root);
    DeviceTarget target = emulatorRow("Pixel_8", "Pixel_8", DeviceAvailability::stopped());
    std::vector<std::string> labels;
    // Declared after labels and so destroyed before it, because the callback appends to that list.
    Subscription watch;
    // Declared last and so destroyed first, while the harness and the fleet tool it was given
    // still exist.
    std::unique_ptr<EmulatorHostSection> section;
};

TEST_F(EmulatorHostSectionTest, ThePlanIsReviewedAndConfirmedBeforeTheEmulatorIsMade) {
    EXPECT_EQ(section->disclosure()->text(), "Create a tuned emulator");
    EXPECT_FALSE(section->content()->isVisible());
    section->disclosure()->click();
    // Opening the group starts the read of the installed images, which takes a while. All three
    // arrive, but the picker lists just those that suit the profile: two for Lean below, and the
    // third once Headless is chosen.
    ASSERT_TRUE(settleUntil([&] { return section->state().installedImages.size() == 3; }));
    EXPECT_TRUE(section->content()->isVisible());
    EXPECT_EQ(section->profilePicker()->valueText(), "Lean");
    EXPECT_EQ(imageTitles(), (std::vector<QString>{"Automatic", "Android 36 default arm64-v8a",
                                                   "Android 35 google_apis arm64-v8a"}));
    EXPECT_EQ(section->gpuPicker()->valueText(), "Profile default");
    EXPECT_EQ(section->snapshotsPicker()->valueText(), "Cold boot");
    EXPECT_TRUE(section->switches()[0]->isChecked()) << "Low-RAM mode reads on while unset";
    EXPECT_FALSE(section->switches()[3]->isChecked());
    EXPECT_EQ(section->ramField()->accessibleName(), "RAM in MiB");

    // A Headless plan offers Headless images only, and the choice made for Lean goes.
    section->imagePicker()->onChoose(1);
    // Choice 0 is "Automatic", so choice 1 is the first installed image in the list.
    EXPECT_EQ(section->state().image, "system-images;android-36;default;arm64-v8a");
    section->profilePicker()->onChoose(1);
    EXPECT_EQ(section->imagePicker()->valueText(), "Automatic");
    EXPECT_EQ(imageTitles(), (std::vector<QString>{"Automatic", "Android 36 aosp_atd arm64-v8a"}));

    EXPECT_FALSE(section->previewButton()->isEnabled());
    type(section->nameField(), "   ");
    EXPECT_FALSE(section->previewButton()->isEnabled()) << "a name of spaces only";
    type(section->nameField(), "  Tuned ");
    ASSERT_TRUE(section->previewButton()->isEnabled());

    // The letters make this invalid although 4096 itself lies within the range. The refusal needs
    // no plan, so a plain settle() is enough before the check.
    type(section->ramField(), "4096MB");
    type(section->coresField(), "9");
    section->previewButton()->click();
    settle();
    ASSERT_TRUE(section->errorLine()->isVisible());
    EXPECT_EQ(section->errorLine()->text(), "RAM must be a whole number from 1 to 8192.");

    type(section->ramField(), " 3072 ");
    type(section->coresField(), "2");
    section->switches()[3]->click(); // the directional pad on
    section->previewButton()->click();
    ASSERT_TRUE(settleUntil([&] { return section->review()->isVisible(); }))
        << section->errorLine()->text().toStdString();
    EXPECT_FALSE(section->errorLine()->isVisible());
    EXPECT_FALSE(section->progress()->isVisible());
    EXPECT_FALSE(section->form()->isEnabled()) << "the form waits while a plan is reviewed";
    std::vector<std::pair<QString, QString>> rows = section->reviewRows();
    // Stops the test before the fixed rows are indexed. The first two have set places, while the
    // RAM setting is looked up by its content wherever it stands.
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0],
              (std::pair<QString, QString>{"System image", "system-images;android-36;aosp_atd;arm64-v8a"}));
    EXPECT_EQ(rows[1], (std::pair<QString, QString>{"Hardware", "pixel_6"}));
    EXPECT_NE(std::find(rows.begin(), rows.end(), std::pair<QString, QString>{"hw.ramSize", "3072"}),
              rows.end());
    EXPECT_TRUE(section->details()->isVisible()) << "open at first";
    EXPECT_FALSE(section->launchFlags()->text().isEmpty());
    // In a monospaced face whatever the system's "monospace" names: every character is as wide as the next.
    const QFontMetricsF flags(section->launchFlags()->font());
    EXPECT_TRUE(QFontInfo(section->launchFlags()->font()).fixedPitch()) << "flags read in a monospaced face";
    EXPECT_EQ(flags.horizontalAdvance(QStringLiteral("iiii")),
              flags.horizontalAdvance(QStringLiteral("WWWW")));
    section->resize(380, section->sizeHint().height()); // the whole review, as a scrolled pane shows it
    settle();
    test::screenshot(*section, "tuned-emulator-review");
    section->resize(380, 900);
    ASSERT_NE(section->confirmation(), nullptr);
    EXPECT_EQ(section->confirmation()->confirmButton()->text(), "Create Tuned Emulator");
    EXPECT_EQ(section->state().preview->options.dpad, true);
    EXPECT_EQ(section->state().preview->options.cores, 2);

    // Cancel returns to the form with everything kept; the details stay closed once closed.
    section->detailsToggle()->click();
    EXPECT_FALSE(section->details()->isVisible());
    section->confirmation()->cancelButton()->click();
    settle();
    EXPECT_FALSE(section->review()->isVisible());
    EXPECT_TRUE(section->form()->isEnabled());
    // The plan used the number 3072, but the field keeps the text as typed, spaces included. The
    // name field is checked for the same further down.
    EXPECT_EQ(section->ramField()->text(), " 3072 ");
    EXPECT_EQ(section->profilePicker()->valueText(), "Headless");
    EXPECT_TRUE(section->switches()[3]->isChecked());

    section->previewButton()->click();
    ASSERT_TRUE(settleUntil([&] { return section->review()->isVisible(); }));
    EXPECT_FALSE(section->details()->isVisible());
    section->confirmation()->confirmButton()->click();
    ASSERT_TRUE(settleUntil([&] { return fs::exists(root / "avd" / "Tuned.avd"); }));
    // The folder can appear while the creation is still running. Only once the busy mark is gone
    // are the error and the saved tuning final.
    ASSERT_TRUE(settleUntil([&] { return !harness.fleet->activity(target.id); }));
    // The mark is set on the device whose section was used, not on the emulator being made.
    EXPECT_NE(std::find(labels.begin(), labels.end(), "avd:Pixel_8 creating tuned emulator"), labels.end());
    EXPECT_EQ(harness.fleet->error.get(), std::nullopt);
    // The AVD is found as "Tuned", so the spaces typed around the name did not reach the service.
    EXPECT_EQ(fleet->emulatorTuning("Tuned").profile, EmulatorProfile::headless);
    EXPECT_EQ(fleet->emulatorTuning("Tuned").options->ramMiB, 3072);
    EXPECT_FALSE(section->review()->isVisible());
    EXPECT_TRUE(section->form()->isEnabled()) << "ready for a further AVD, values kept";
    EXPECT_EQ(section->nameField()->text(), "  Tuned ");

    // The same name again is the fleet service's refusal, in red.
    section->previewButton()->click();
    // The refusal already comes when the plan is asked for, so no review opens and there is
    // nothing to confirm.
    ASSERT_TRUE(settleUntil([&] { return section->errorLine()->isVisible(); }));
    EXPECT_EQ(section->errorLine()->text(), "An emulator called Tuned already exists.");
}

// While a fleet operation runs on the device the whole form waits, and closing the group drops a
// plan under review.
TEST_F(EmulatorHostSectionTest, BusyDevicesAndClosedGroupsTakeNoPlan) {
    section->setExpanded(true);
    type(section->nameField(), "Tuned");
    harness.fleet->busy.set({{target.id, "booting"}});
    EXPECT_FALSE(section->form()->isEnabled());
    EXPECT_FALSE(section->previewButton()->isEnabled());
    // Called directly, past the disabled button, to show that prepare() itself starts nothing
    // while the device is busy.
    section->prepare();
    settle();
    EXPECT_FALSE(section->progress()->isVisible());
    EXPECT_FALSE(section->state().preview);
    harness.fleet->busy.set({});

    section->previewButton()->click();
    ASSERT_TRUE(settleUntil([&] { return section->review()->isVisible(); }));
    // A busy device only disables a plan under review. The plan is kept, in contrast to closing
    // the group below, which drops it.
    harness.fleet->busy.set({{target.id, "booting"}});
    EXPECT_FALSE(section->review()->isEnabled());
    harness.fleet->busy.set({});
    section->disclosure()->click();
    EXPECT_FALSE(section->content()->isVisible());
    EXPECT_FALSE(section->state().preview);
    // Reopening must bring back the usable form and not the review that was open when the group
    // was closed.
    section->disclosure()->click();
    settle();
    EXPECT_FALSE(section->review()->isVisible());
    EXPECT_TRUE(section->form()->isEnabled());
}

} // namespace
} // namespace obrisk
