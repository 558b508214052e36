// The simulator services section's widget on the offscreen platform, over the app model and this
// build's perfprobe and svcgate on a testbed simulator.

#include "App/Panels/Tune/Services/Views/TuneSvcgateSection.h"

#include "App/Kit/PaneButton.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Panels/PanelFixture.h"
#include "App/Panels/Tune/Services/SvcgateSectionRig.h"
#include "App/Panels/Tune/Services/Views/TuneServiceCategoryRow.h"
#include "App/Panels/Tune/Services/Views/TuneServicePreviewView.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/TuneDisclosure.h"

#include <QCheckBox>
#include <QTest>
#include <QToolButton>

#include <unistd.h>

namespace obrisk {
namespace {

using namespace modeltest;

class TuneSvcgateSectionTest : public PanelFixture<TuneSvcgateSection> {
protected:
    std::unique_ptr<TuneSvcgateSection> makeSection(const std::string& key = "key-1") {
        auto section =
            showPanel({262, 900}, TuneParts::of(*model), TuneServices{.simulators = rig.services},
                      rig.target(), key, std::static_pointer_cast<ProfileFileDialogs>(rig.dialogs));
        waitForRead(*section);
        return section;
    }
    void waitForRead(TuneSvcgateSection& section) {
        EXPECT_TRUE(harness.runUntil([&] {
            test::settle();
            return section.refreshing().isFinished();
        }));
        settle();
    }

    // The section at its pane's width and as tall as its content, as the pane's column shows it.
    void picture(TuneSvcgateSection& section, const QString& name) {
        section.resize(section.width(), section.heightForWidth(section.width()));
        settle();
        test::screenshot(section, name);
    }

    SvcgateSectionRig rig{harness};
};

// A shut-down simulator: every category is a row; ticking one allows Apply, whose preview is
// confirmed inline and handed to the fleet tool; once the key moves the applied change reads back.
TEST_F(TuneSvcgateSectionTest, ACategoryIsPreviewedAndAppliedFromItsRow) {
    auto section = makeSection();
    ASSERT_FALSE(section->errorNote()->isVisible()) << section->errorNote()->text().toStdString();
    EXPECT_EQ(section->note()->text(), "Choose which groups to turn off at next boot.");
    ASSERT_EQ(section->rows().size(), 17u);
    EXPECT_EQ(section->leanButton()->text(), "Select lean");
    EXPECT_EQ(section->leanButton()->toolTip(),
              "Selects all optional groups. Review feature impacts before applying.");
    EXPECT_TRUE(section->leanButton()->isEnabled());
    EXPECT_EQ(section->applyButton()->text(), "Apply changes");
    EXPECT_FALSE(section->applyButton()->isEnabled());
    EXPECT_FALSE(section->restoreButton()->isVisible());
    EXPECT_EQ(section->importButton()->text(), "Import profile\u2026");
    EXPECT_TRUE(section->importButton()->isEnabled());
    EXPECT_TRUE(section->exportButton()->isEnabled());
    EXPECT_FALSE(section->progress()->isVisible());
    EXPECT_FALSE(section->idleGroup()->isVisible());

    TuneServiceCategoryRow* siri = section->rows()[1];
    EXPECT_EQ(siri->switchTitle()->text(), "Disable Siri & Intelligence");
    EXPECT_EQ(siri->categorySwitch()->accessibleName(), "Disable Siri & Intelligence");
    EXPECT_EQ(siri->impactNote()->text(),
              "Siri, speech features, and Apple Intelligence services are unavailable.");
    EXPECT_FALSE(siri->offNote()->isVisible());
    QTest::mouseClick(siri->switchTitle(), Qt::LeftButton); // the title toggles its switch
    settle();
    EXPECT_TRUE(section->state().requested().categories.contains("siri"));
    EXPECT_TRUE(section->applyButton()->isEnabled());

    section->applyButton()->click();
    ASSERT_TRUE(harness.runUntil([&] {
        test::settle();
        return section->previewView() != nullptr;
    }));
    TuneServicePreviewView* preview = section->previewView();
    const std::size_t changes = preview->preview().changes().size();
    EXPECT_EQ(preview->confirmation()->findChild<QLabel*>()->text().toStdString(),
              std::to_string(changes) + " service overrides will change on Lab Phone.");
    EXPECT_EQ(preview->confirmation()->confirmButton()->text(), "Apply");
    ASSERT_EQ(preview->lines().size(), changes);
    EXPECT_EQ(preview->lines()[0].second->text(), "absent \u2192 disabled");
    EXPECT_FALSE(section->leanButton()->isEnabled()) << "a preview waits for its answer";
    EXPECT_FALSE(siri->categorySwitch()->isEnabled());
    picture(*section, QStringLiteral("tune-services-preview"));

    preview->confirmation()->confirmButton()->click();
    settle();
    EXPECT_EQ(section->previewView(), nullptr);
    ASSERT_TRUE(rig.fleetIdle());
    EXPECT_EQ(model->fleet().error.get(), std::nullopt);
    section->setTarget(rig.target());
    section->setSettingsKey("key-2");
    waitForRead(*section);
    EXPECT_TRUE(section->restoreButton()->isVisible());
    EXPECT_TRUE(section->restoreButton()->isEnabled());
    EXPECT_FALSE(section->applyButton()->isEnabled()) << "the selection is what was applied";
    EXPECT_TRUE(siri->categorySwitch()->isChecked());
    EXPECT_TRUE(section->rows()[1]->offNote()->isVisible());
    EXPECT_EQ(section->rows()[1]->offNote()->text().toStdString(),
              std::to_string(siri->category().labels.size()) + " service overrides off");
}

// A booted simulator, as a person changes it in this boot: Lean fills the switches, the apply button
// previews the live change, and "Apply now" hands it to the fleet tool (svcgate and the runtime's
// launchctl); the next read shows the change with Restore.
TEST_F(TuneSvcgateSectionTest, LeanIsPreviewedAndAppliedInThisBoot) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "svcgate runs the runtime's launchctl only when user 0 owns it";
    }
    ASSERT_GT(rig.boot(), 0);
    auto section = makeSection();
    ASSERT_FALSE(section->errorNote()->isVisible()) << section->errorNote()->text().toStdString();
    EXPECT_EQ(section->note()->text(), "Turn services off or back on in this boot.");
    EXPECT_EQ(section->applyButton()->text(), "Preview live changes");
    EXPECT_FALSE(section->applyButton()->isEnabled());

    section->leanButton()->click();
    ASSERT_TRUE(harness.runUntil([&] {
        test::settle();
        return !section->state().requested().categories.empty();
    }));
    settle();
    const std::set<std::string> lean = section->state().requested().categories;
    std::size_t switchedOff = 0;
    for (TuneServiceCategoryRow* row : section->rows()) {
        switchedOff += row->categorySwitch()->isChecked() ? 1 : 0;
    }
    EXPECT_EQ(switchedOff, lean.size()) << "each group Lean turns off shows its switch on";
    ASSERT_TRUE(section->applyButton()->isEnabled());

    section->applyButton()->click();
    ASSERT_TRUE(harness.runUntil([&] {
        test::settle();
        return section->previewView() != nullptr;
    })) << section->errorNote()->text().toStdString();
    TuneServicePreviewView* preview = section->previewView();
    EXPECT_EQ(preview->confirmation()->confirmButton()->text(), "Apply now");
    EXPECT_FALSE(preview->lines().empty());
    picture(*section, QStringLiteral("tune-services-live-preview"));

    preview->confirmation()->confirmButton()->click();
    settle();
    ASSERT_TRUE(rig.fleetIdle());
    EXPECT_EQ(model->fleet().error.get(), std::nullopt);
    section->setSettingsKey("key-2");
    waitForRead(*section);
    ASSERT_TRUE(section->state().services() && section->state().services()->receipt)
        << section->errorNote()->text().toStdString();
    EXPECT_EQ(section->state().services()->receipt->categories, lean);
    EXPECT_TRUE(section->restoreButton()->isVisible());
    EXPECT_FALSE(section->applyButton()->isEnabled()) << "the selection is what was applied";
}

// Under "Individual services" each label has its own choice, made only when the group opens.
TEST_F(TuneSvcgateSectionTest, ALabelsChoiceWritesTheSelection) {
    auto section = makeSection();
    TuneServiceCategoryRow* widgets = section->rows()[0];
    EXPECT_TRUE(widgets->pickers().empty());
    widgets->services()->header()->click();
    settle();
    ASSERT_EQ(widgets->pickers().size(), widgets->category().labels.size());
    auto* picker = widgets->pickers()[0];
    EXPECT_EQ(picker->accessibleName().toStdString(), widgets->category().labels[0]);
    EXPECT_EQ(picker->valueText(), "Use category");
    picker->onChoose(2);
    settle();
    EXPECT_EQ(TuneServiceRows::choice(section->state().requested(), widgets->category().labels[0]),
              TuneServiceChoice::disable);
    EXPECT_EQ(picker->valueText(), "Disable");
    EXPECT_TRUE(section->applyButton()->isEnabled());
    picture(*section, QStringLiteral("tune-services-individual"));
    picker->onChoose(0);
    settle();
    EXPECT_FALSE(section->state().requested().serviceOverrides);
    EXPECT_FALSE(section->applyButton()->isEnabled());

    // The same key reads nothing again; a new one does.
    const MainTask read = section->refreshing();
    section->setSettingsKey("key-1");
    EXPECT_EQ(section->refreshing(), read);
    section->setSettingsKey("key-2");
    EXPECT_NE(section->refreshing(), read);
    waitForRead(*section);
}

// While a fleet operation runs on the simulator nothing can be changed; export waits too.
TEST_F(TuneSvcgateSectionTest, AFleetOperationClosesTheSection) {
    auto section = makeSection();
    model->fleet().busy.set({{rig.target().id, "booting"}});
    settle();
    for (PaneButton* button : {section->leanButton(), section->importButton(), section->exportButton()}) {
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    }
    EXPECT_FALSE(section->rows()[0]->categorySwitch()->isEnabled());
    model->fleet().busy.set({});
    settle();
    EXPECT_TRUE(section->leanButton()->isEnabled());
}

// What an earlier apply left: the idle registrations under their own group, the note on temporary
// enables, and Restore; a read that fails is the red note.
TEST_F(TuneSvcgateSectionTest, WhatTheLastApplyLeftIsShown) {
    auto services = std::make_shared<ScriptedSimulatorServices>();
    services->answer.canChange = true;
    services->answer.idleXPCRegistrationsAtLastApply = {"com.apple.Safari.History", "com.apple.searchd"};
    services->answer.deferredAbsences = {"com.apple.a", "com.apple.b", "com.apple.c"};
    auto section =
        showPanel({262, 700}, TuneParts::of(*model), TuneServices{.simulators = services}, rig.target(),
                  std::string("key-1"), std::static_pointer_cast<ProfileFileDialogs>(rig.dialogs));
    waitForRead(*section);
    EXPECT_TRUE(section->restoreButton()->isVisible());
    EXPECT_TRUE(section->deferredNote()->isVisible());
    EXPECT_EQ(section->deferredNote()->text(),
              "To remove 3 temporary enable overrides, shut down and choose Restore original.");
    ASSERT_TRUE(section->idleGroup()->isVisible());
    EXPECT_EQ(section->idleGroup()->header()->text(), "Idle XPC registrations from last apply");
    EXPECT_FALSE(section->idleGroup()->isExpanded());
    section->idleGroup()->header()->click();
    settle();
    std::vector<QString> lines;
    for (TuneNote* note : section->idleGroup()->content()->findChildren<TuneNote*>()) {
        lines.push_back(note->text());
    }
    EXPECT_EQ(lines, (std::vector<QString>{"The disable overrides were saved. These built-in services stayed "
                                           "registered and had no running process at verification.",
                                           "com.apple.Safari.History", "com.apple.searchd"}));
    picture(*section, QStringLiteral("tune-services-last-apply"));

    services->statusFailure = std::make_exception_ptr(std::runtime_error("The simulator list is not JSON."));
    section->setSettingsKey("key-2");
    waitForRead(*section);
    EXPECT_TRUE(section->errorNote()->isVisible());
    EXPECT_TRUE(section->errorNote()->isError());
    EXPECT_EQ(section->errorNote()->text(), "The simulator list is not JSON.");
    EXPECT_FALSE(section->idleGroup()->isVisible());
    EXPECT_FALSE(section->restoreButton()->isVisible());
    EXPECT_FALSE(section->exportButton()->isEnabled());
}

} // namespace
} // namespace obrisk
