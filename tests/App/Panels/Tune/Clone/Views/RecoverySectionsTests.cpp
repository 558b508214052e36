// The clone repair and external recovery sections' widgets on the offscreen platform, over the app
// model, its fleet tool and this build's perfprobe on a testbed simulator and its clone.

#include "App/Kit/PaneButton.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Panels/PanelFixture.h"
#include "App/Panels/Tune/Archive/Views/StorageArchiveSection.h"
#include "App/Panels/Tune/Clone/Views/SimulatorCloneSection.h"
#include "App/Panels/Tune/Services/SvcgateSectionRig.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/SectionDisclosure.h"
#include "App/Panes/Views/SectionPathText.h"
#include "TestbedClone.h"

#include <QComboBox>

#include <QLabel>
#include <QToolButton>
#include <algorithm>

namespace obrisk {
namespace {

using namespace modeltest;

class CloneSectionTest : public PanelFixture<SimulatorCloneSection> {
protected:
    CloneSectionTest() {
        clone = testbed::cloneDevice(rig.testbed.set(), rig.device, "Lab Clone");
        rig.list();
        std::shared_ptr<SvcgateServices> services = rig.services;
        model->fleet().services().cloneCommand = [services](std::string source, std::string clone,
                                                            ControlPerformanceAction action,
                                                            std::optional<std::string> expect) {
            return services->cloneRepair(std::move(source), std::move(clone), action, std::move(expect),
                                         std::nullopt);
        };
    }
    DeviceTarget cloneTarget() const {
        for (const DeviceTarget& row : model->inventory().targets.get()) {
            if (row.deviceID == clone.udid) {
                return row;
            }
        }
        return {};
    }

    SvcgateSectionRig rig{harness};
    TestbedDevice clone;
};

// The picker offers the source; its preview lists the clone's link into it with the repair
// confirmation, and the repair's outcome replaces the preview.
TEST_F(CloneSectionTest, TheClonesLinkIsPreviewedAndRepairedFromTheSection) {
    auto section = showPanel({320, 700}, TuneParts::of(*model), cloneTarget());
    section->disclosure()->click();
    settle();
    ASSERT_TRUE(section->picker()->isVisible());
    ASSERT_EQ(section->picker()->count(), 2);
    EXPECT_EQ(section->picker()->itemText(0), "Choose a source");
    EXPECT_EQ(section->picker()->itemText(1).toStdString(),
              "Lab Phone \u00B7 " + rig.device.udid.substr(rig.device.udid.size() - 8));
    EXPECT_FALSE(section->previewButton()->isEnabled()) << "no source chosen";

    section->picker()->setCurrentIndex(1);
    ASSERT_TRUE(section->previewButton()->isEnabled());
    section->previewButton()->click();
    EXPECT_FALSE(section->picker()->isEnabled()) << "the picker waits while the preview reads";
    ASSERT_TRUE(harness.runUntil(
        [&] {
            test::settle();
            return !section->state().reading;
        },
        30s));
    settle();
    ASSERT_TRUE(section->confirmation()) << section->errorLine()->text().toStdString();
    EXPECT_EQ(section->confirmation()->confirmButton()->text(), "Repair Links");
    const QList<QLabel*> labels = section->review()->findChildren<QLabel*>();
    const bool listed = std::any_of(labels.begin(), labels.end(),
                                    [](QLabel* label) { return label->text() == "data/Library/ClonedFrom"; });
    EXPECT_TRUE(listed) << "the finding's path is listed";
    section->resize(section->width(), section->heightForWidth(section->width()) > 0
                                          ? section->heightForWidth(section->width())
                                          : section->sizeHint().height());
    settle();
    test::screenshot(*section, QStringLiteral("tune-clone-preview"));

    section->confirmation()->confirmButton()->click();
    ASSERT_TRUE(rig.fleetIdle());
    settle();
    EXPECT_EQ(section->messageLine()->text(), "Repaired 1 links. Preview again to restore.");
    EXPECT_EQ(section->confirmation(), nullptr);
}

// The folder chooser of the tests: answers the folders a test sets, none for a dismissal.
struct ScriptedFolders : StorageArchiveFolderChooser {
    std::vector<std::optional<std::filesystem::path>> answers;
    boost::asio::awaitable<std::optional<std::filesystem::path>> chooseFolder() override {
        std::optional<std::filesystem::path> answer = answers.empty() ? std::nullopt : answers.front();
        if (!answers.empty()) {
            answers.erase(answers.begin());
        }
        co_return answer;
    }
};

class ArchiveSectionTest : public PanelFixture<QWidget> {
protected:
    SvcgateSectionRig rig{harness};
};

// With no pending recovery the row imports; a dismissed chooser shows nothing, and a folder that is
// not an archive comes back as the fleet tool's refusal.
TEST_F(ArchiveSectionTest, TheRowImportsWithoutARecoveryAndADismissalIsNoError) {
    auto folders = std::make_shared<ScriptedFolders>();
    StorageArchiveSection section(rig.target(), model->fleet(), rig.services, folders);
    std::shared_ptr<SvcgateServices> services = rig.services;
    model->fleet().services().storageArchiveCommand =
        [services](std::string udid, StorageArchiveOperation operation, std::filesystem::path folder,
                   std::optional<std::string> stage, std::optional<std::string> confirm) {
            return services->storageArchive(std::move(udid), operation, std::move(folder), std::move(stage),
                                            std::move(confirm), std::nullopt);
        };
    section.resize(320, 300);
    section.show();
    section.disclosure()->click();
    ASSERT_TRUE(harness.runUntil(
        [&] {
            test::settle();
            return section.state().recoveries.has_value();
        },
        30s))
        << section.state().loadError.value_or("");
    EXPECT_EQ(section.firstButton()->text(), "Import Archive\u2026");
    EXPECT_EQ(section.reclaimButton()->text(), "Preview Reclaim\u2026");
    EXPECT_FALSE(section.reviewDirectory()->isVisibleTo(&section)) << "no empty review before the first one";

    folders->answers = {std::nullopt};
    section.firstButton()->click();
    settle();
    EXPECT_FALSE(section.errorLine()->isVisible());
    EXPECT_FALSE(section.messageLine()->isVisible());
    EXPECT_TRUE(section.buttonRow()->isEnabled());

    // The chooser answers on the loop after the click, and the fleet tool starts only then: waiting
    // for an idle fleet tool could end before it began.
    folders->answers = {std::filesystem::path("/tmp")};
    section.reclaimButton()->click();
    EXPECT_TRUE(harness.runUntil(
        [&] {
            test::settle();
            return model->fleet().error.get().has_value();
        },
        60s));
    ASSERT_TRUE(rig.fleetIdle());
    settle();
    EXPECT_EQ(model->fleet().error.get(), std::string(StorageArchive::notArchive));
    EXPECT_FALSE(section.errorLine()->isVisible()) << "the fleet tool shows the refusal, not the section";
    EXPECT_EQ(section.confirmation(), nullptr);
}

} // namespace
} // namespace obrisk
