// The storage section's widget on the offscreen platform: over the app model and this build's
// perfprobe on a shut-down testbed simulator for the person's whole road, over scripted services
// for what the real ones cannot be made to answer.

#include "App/Panels/Tune/Storage/Views/TuneStorageSection.h"

#include "App/Kit/PaneButton.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Panels/PanelFixture.h"
#include "App/Panels/Tune/Services/SvcgateSectionRig.h"
#include "App/Panels/Tune/Storage/ScriptedStorageServices.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/TuneDisclosure.h"
#include "QtTestApp.h"

#include <QCheckBox>
#include <QToolButton>

namespace obrisk {
namespace {

using namespace modeltest;
namespace fs = std::filesystem;

class TuneStorageSectionTest : public PanelFixture<TuneStorageSection> {
protected:
    // Settles the widgets before checking the condition, so that a change in the model has reached
    // them when they are read. It returns false when 60 seconds pass without success, which is why
    // callers wrap it in ASSERT_TRUE.
    bool waitFor(const std::function<bool()>& done) {
        return harness.runUntil(
            [&] {
                test::settle();
                return done();
            },
            60s);
    }
    // The section at its pane's width and as tall as its content, as the pane's column shows it.
    void picture(TuneStorageSection& section, const QString& name) {
        // The height follows from the current width, so wrapped text and opened groups fit into
        // the picture whatever height the panel was shown with.
        section.resize(section.width(), section.heightForWidth(section.width()));
        settle();
        test::screenshot(section, name);
    }
    // Joins each pair of labels into one string, such as "Library/Caches = " followed by its size,
    // so that a test can compare rows as plain text.
    static std::vector<std::string> texts(const std::vector<std::pair<QLabel*, QLabel*>>& rows) {
        std::vector<std::string> shown;
        for (const auto& [label, value] : rows) {
            shown.push_back(label->text().toStdString() + " = " + value->text().toStdString());
        }
        return shown;
    }
};

// The person's road on a shut-down simulator: scan, read the breakdown, preview the standard
// categories, move them to recovery after confirming, and restore them from the recovery row.
TEST_F(TuneStorageSectionTest, AScannedSimulatorsCleanupIsReviewedMovedAndRestored) {
    SvcgateSectionRig rig{harness, "com.apple.CoreSimulator.SimRuntime.iOS-18-2"};
    // Confirming a move and restoring go through the fleet tool, not through the services handed
    // to the panel. This command leads both back to the rig's services, so that they change the
    // same simulator data that the section scans and the test looks at on disk.
    model->fleet().services().storageCommand =
        [services = rig.services](std::string udid, StorageOperation operation, std::string expect,
                                  std::optional<std::set<CleanupCategory>> selected) {
            return services->changeStorage(std::move(udid), operation, std::move(expect), std::move(selected),
                                           std::nullopt);
        };
    const fs::path data = rig.device.data();
    auto section =
        showPanel({300, 900}, TuneParts::of(*model), TuneServices{.simulators = rig.services}, rig.target());
    // The categories and the archive slot stay hidden until the pending recoveries have been
    // listed, so the visibility checks below have to wait for that task.
    ASSERT_TRUE(waitFor([&] { return section->listing().isFinished(); }));
    EXPECT_FALSE(section->shutDownNote()->isVisible());
    EXPECT_FALSE(section->reportBox()->isVisible());
    EXPECT_TRUE(section->categoriesGroup()->isVisible());
    EXPECT_TRUE(section->archiveHost()->isVisible());
    ASSERT_EQ(section->toggles().size(), 4u);
    std::vector<std::pair<std::string, bool>> toggles;
    for (QCheckBox* toggle : section->toggles()) {
        toggles.emplace_back(toggle->text().toStdString(), toggle->isChecked());
    }
    EXPECT_EQ(toggles, (std::vector<std::pair<std::string, bool>>{{"Caches", true},
                                                                  {"Logs", true},
                                                                  {"Temporary files", true},
                                                                  {"Downloaded language data", false}}));

    section->scanButton()->click();
    // Read straight after the click, without settling: the request itself closes the button and
    // shows the spinner, before any answer can come.
    EXPECT_FALSE(section->scanButton()->isEnabled());
    EXPECT_TRUE(section->spinner()->isVisible());
    ASSERT_TRUE(waitFor([&] { return section->reportBox()->isVisible(); }))
        << section->errorNote()->text().toStdString();
    EXPECT_FALSE(section->spinner()->isVisible());
    EXPECT_FALSE(section->errorNote()->isVisible()) << section->errorNote()->text().toStdString();
    // "Zero KB" would mean the scan had answered without finding any files, so this shows that
    // real sizes came through.
    EXPECT_NE(section->allocatedValue()->text(), "Zero KB");
    std::vector<std::string> breakdown = texts(section->breakdownRows());
    ASSERT_EQ(breakdown.size(), 11u);
    EXPECT_TRUE(breakdown[3].starts_with("Linguistic Data = ")) << breakdown[3];
    EXPECT_NE(breakdown[3], "Linguistic Data = Zero KB");
    // Both groups are opened only for the picture taken further down.
    section->breakdown()->setExpanded(true);
    section->categoriesGroup()->setExpanded(true);
    settle();

    section->previewButton()->click();
    // The review exists only while a preview is waiting for a decision, so its pointer doubles as
    // the sign that the answer has arrived.
    ASSERT_TRUE(waitFor([&] { return section->review() != nullptr; }))
        << section->errorNote()->text().toStdString();
    ASSERT_TRUE(section->confirmation());
    EXPECT_EQ(section->confirmation()->confirmButton()->text(), "Move to Recovery");
    std::vector<std::string> moved = texts(section->targetRows());
    // The three categories checked at the start give four targets, so the rows of a review do not
    // match the toggles one to one.
    ASSERT_EQ(moved.size(), 4u);
    EXPECT_TRUE(moved[0].starts_with("Library/Caches = ")) << moved[0];
    EXPECT_FALSE(section->scanButton()->isEnabled());
    EXPECT_FALSE(section->categoriesGroup()->isEnabled());
    EXPECT_FALSE(section->previewButton()->isEnabled());
    EXPECT_FALSE(section->archiveHost()->isEnabled());
    picture(*section, QStringLiteral("tune-storage-review"));

    section->confirmation()->confirmButton()->click();
    settle();
    // The review closes as soon as the move is confirmed, while the fleet is still to do the work.
    // The recovery row comes later, once the recoveries are listed again, so it needs a wait of
    // its own.
    EXPECT_EQ(section->review(), nullptr);
    ASSERT_TRUE(waitFor([&] { return !section->recoveryRows().empty(); }))
        << model->fleet().error.get().value_or("");
    // The disk is checked as well as the widgets: the cache and temporary folders have left their
    // places, while the document, which belongs to no chosen category, is untouched.
    EXPECT_FALSE(fs::exists(data / "Library/Caches/com.apple.mobilesafari"));
    EXPECT_FALSE(fs::exists(data / "tmp/WebKit"));
    EXPECT_TRUE(fs::exists(data / "Documents/Welcome.txt"));
    EXPECT_FALSE(section->categoriesGroup()->isVisible());
    EXPECT_FALSE(section->previewButton()->isVisible());
    // Only the ending is compared, since the count depends on how many entries the move put away.
    EXPECT_TRUE(section->recoveryRows()[0].first->text().endsWith(" entries in recovery"));
    EXPECT_TRUE(section->isEnabled());

    section->recoveryRows()[0].second->click();
    settle();
    // The categories return only when the list of recoveries is empty again, so their being
    // visible marks the end of the restore and of the listing after it.
    ASSERT_TRUE(waitFor([&] { return section->categoriesGroup()->isVisible(); }))
        << model->fleet().error.get().value_or("");
    // Files deep inside the moved folders are checked, so that bringing back empty folders would
    // not pass.
    EXPECT_TRUE(fs::exists(data / "Library/Caches/com.apple.mobilesafari/Cache.db"));
    EXPECT_TRUE(fs::exists(data / "tmp/WebKit/MediaCache/segment-01"));
    EXPECT_EQ(model->fleet().error.get(), std::nullopt);
}

// A booted simulator gives the section no target: the shut-down note, a closed scan button, and
// no call at all.
TEST_F(TuneStorageSectionTest, WithoutAShutDownSimulatorItOnlySaysWhy) {
    auto services = std::make_shared<ScriptedStorageServices>();
    auto section =
        showPanel({300, 600}, TuneParts::of(*model), TuneServices{.simulators = services}, std::nullopt);
    settle();
    EXPECT_TRUE(section->shutDownNote()->isVisible());
    EXPECT_EQ(section->shutDownNote()->text(), "Shut down the simulator before scanning storage.");
    EXPECT_FALSE(section->scanButton()->isEnabled());
    EXPECT_FALSE(section->categoriesGroup()->isVisible());
    EXPECT_FALSE(section->archiveHost()->isVisible());
    // The list notes every storage call, so an empty one proves that neither a listing nor a scan
    // was started for a missing target.
    EXPECT_TRUE(services->calls.empty());
}

// A preview with nothing to move says so with "Done Reviewing" and no confirmation, and still lists
// what it skipped; done, the controls open again without a call.
TEST_F(TuneStorageSectionTest, APreviewWithNothingEligibleIsDoneWithoutAConfirmation) {
    auto services = std::make_shared<ScriptedStorageServices>();
    // Only the targets are emptied. The skipped entry and the total of 350000000 bytes stay, so it
    // is the lack of targets, not the size, that decides between "Done Reviewing" and a
    // confirmation.
    services->preview.targets.clear();
    DeviceTarget target = simulatorRow("AAAA-1111", "Lab Phone", DeviceAvailability::stopped());
    auto section = showPanel({300, 600}, TuneParts::of(*model), TuneServices{.simulators = services}, target);
    ASSERT_TRUE(waitFor([&] { return section->listing().isFinished(); }));
    section->previewButton()->click();
    ASSERT_TRUE(waitFor([&] { return section->review() != nullptr; }));
    EXPECT_EQ(section->confirmation(), nullptr);
    ASSERT_TRUE(section->nothingNote());
    EXPECT_EQ(section->nothingNote()->text(), "No eligible files in this selection.");
    EXPECT_EQ(texts(section->skippedRows()),
              std::vector<std::string>{"private/var/tmp/shared = contains hard link"});
    ASSERT_TRUE(section->doneButton());
    // Counted before the click and compared after settling, so that a new scan, preview or listing
    // set off by closing the review would show.
    const std::size_t calls = services->calls.size();
    section->doneButton()->click();
    settle();
    EXPECT_EQ(section->review(), nullptr);
    EXPECT_TRUE(section->previewButton()->isEnabled());
    EXPECT_TRUE(section->scanButton()->isEnabled());
    EXPECT_TRUE(section->archiveHost()->isEnabled());
    EXPECT_EQ(services->calls.size(), calls);

    // A scan whose section goes before its answer writes nothing anywhere.
    services->hold = true;
    section->scanButton()->click();
    ASSERT_TRUE(waitFor([&] { return services->held; }));
    // Taken while the section still exists, because afterwards there is no section left to ask
    // whether its task has ended.
    const MainTask reading = section->reading();
    // The section has to go before the answer is let go. In the other order the answer could reach
    // a living section, and the case would not be tested.
    section.reset();
    services->release.settle();
    // Waiting for the task makes the held call resume within the test, so a write into the
    // destroyed section would happen here and not go unnoticed.
    ASSERT_TRUE(waitFor([&] { return reading.isFinished(); }));
}

} // namespace
} // namespace obrisk
