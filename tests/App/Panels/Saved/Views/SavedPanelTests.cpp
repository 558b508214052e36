/*
 * Checks the saved items panel over a real store and a model with scripted devices: changes go
 * into the tool, and rows, fields, footnotes and the status line are read back from the widgets.
 * Drafts are set on the tool directly, so the form can be filled in while its section is greyed
 * out. Removal through a row runs the other way, from a mouse click to the tool's items. The
 * motion test looks straight after each change instead of settling first, to catch movement as it
 * begins.
 */
#include "App/Kit/PaneButton.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/TopEdgeSlide.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panels/Saved/SavedTool.h"
#include "App/Panels/Saved/Views/SavedPanel.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSections.h"

#include "App/Model/FakeController.h"
#include "App/Panels/PanelFixture.h"

#include <gtest/gtest.h>

#include "QtTestApp.h"

#include <QLabel>
#include <QTest>

namespace obrisk {
namespace {

using namespace modeltest;

// The base and its harness are built before the tool, which takes the harness's clock. Each panel
// is local to its test, so it is gone before the tool it was made over.
class SavedPanelTest : public PanelFixture<SavedPanel> {
protected:
    PrivateFolder folder{"saved-panel"};
    SavedTool tool{folder.path() / "saved.json", harness.clock};

    std::unique_ptr<SavedPanel> makePanel() {
        return showPanel({360, 620}, model->shownParts(), model->install(), tool);
    }
    static void click(QWidget* widget) {
        // Sends a press and release to the widget itself, so a greyed-out button ignores it just
        // as it would a user's click.
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
};

TEST_F(SavedPanelTest, APersonSavesALinkAndANotificationAndTheSectionsFollowTheDevice) {
    auto panel = makePanel();
    EXPECT_EQ(footnote(panel->linksSection()), "Connect a device first.");
    EXPECT_EQ(footnote(panel->notificationsSection()), "Connect a device first.");

    // The fields work as they do on a device (the section only greys them out).
    tool.linkDraft.set("not a url at all");
    tool.addLink();
    settle();
    EXPECT_EQ(panel->messageLine()->text(), "That doesn't look like a URL.");
    EXPECT_EQ(panel->linkField()->text(), "not a url at all");
    // The row is titled by the host alone, so the long path must not turn up in its title.
    tool.linkDraft.set("https://example.com/orders/2024/very/long/path/that/needs/to/be/cut/in/the/middle");
    tool.addLink();
    settle();
    ASSERT_EQ(panel->linkRows().size(), 1u);
    EXPECT_EQ(panel->linkRows()[0]->title(), "example.com");

    // Without a device the whole section is greyed out; the button's own state shows in its help.
    EXPECT_EQ(panel->saveButton()->toolTip(), "Needs an app id and a title.");
    // Two spaces are enough for the button's help to change, but addNotification() still refuses
    // them, because it looks at the trimmed app.
    tool.notificationApp.set("  ");
    tool.notificationTitle.set("Order shipped");
    settle();
    EXPECT_EQ(panel->saveButton()->toolTip(), "Keep this notification to send again.");
    tool.addNotification();
    settle();
    EXPECT_EQ(panel->messageLine()->text(), "A notification needs an app and a title.");
    // The title is not set again: the refusal left `Order shipped` in the form, and this save
    // relies on it.
    tool.notificationApp.set("com.example.mail");
    tool.notificationBody.set("It arrives tomorrow");
    settle();
    tool.addNotification();
    settle();
    ASSERT_EQ(panel->notificationRows().size(), 1u);
    EXPECT_EQ(panel->titleField()->text(), "");
    EXPECT_EQ(panel->appField()->text(), "com.example.mail");
    EXPECT_FALSE(panel->notificationRows()[0]->removeButton()->isVisibleTo(panel.get()));
    // Stands in for the pointer entering the row, which is what brings Remove into view.
    panel->notificationRows()[0]->setHovering(true);
    EXPECT_TRUE(panel->notificationRows()[0]->removeButton()->isVisibleTo(panel.get()));

    // A live device that opens addresses but takes no notifications.
    auto device = std::make_shared<FakeEnvironmentController>();
    harness.showLive(simulatorRow("SIM-1", "iPhone 16"), device);
    ASSERT_TRUE(model->shown().selectedID.get());
    // The refusal is recorded under the selected device's id, so a device has to be live and
    // selected first. It covers one feature, which is why the links section loses its footnote
    // while the other gives this reason.
    model->gate().recordUnsupported(*model->shown().selectedID.get(), ControlFeature::notification,
                                    "This simulator takes no notifications.");
    settle();
    EXPECT_EQ(footnote(panel->linksSection()), "");
    EXPECT_EQ(footnote(panel->notificationsSection()), "This simulator takes no notifications.");
    test::screenshot(*panel, QStringLiteral("saved-panel"));

    // The section the device offers works; the other stays greyed out.
    EXPECT_TRUE(panel->saveButton()->isVisible() && !panel->saveButton()->isEnabled());
    panel->linkRows()[0]->setHovering(true);
    click(panel->linkRows()[0]->removeButton());
    settle();
    EXPECT_TRUE(panel->linkRows().empty());
}

// Each row removes its own item, also where two saved notifications read the same.
TEST_F(SavedPanelTest, NotificationsSavedWithTheSameWordsAreRemovedOneByOne) {
    // Without a live device the sections are greyed out, and the clicks on Remove below would do
    // nothing.
    harness.showLive(simulatorRow("SIM-1", "iPhone 16"), std::make_shared<FakeEnvironmentController>());
    auto panel = makePanel();
    for (int i = 0; i < 2; ++i) {
        // Saving clears the title, so the form is filled in again each round. The two items then
        // differ only in their ids.
        tool.notificationApp.set("com.example.mail");
        tool.notificationTitle.set("Order shipped");
        tool.addNotification();
    }
    settle();
    ASSERT_EQ(panel->notificationRows().size(), 2u);
    for (std::size_t left : {1U, 0U}) {
        // Fetched again each round, since the row removed in the round before is no longer listed.
        SavedRow* top = panel->notificationRows().front();
        top->setHovering(true);
        click(top->removeButton());
        settle();
        EXPECT_EQ(tool.items.get().notifications.size(), left);
        ASSERT_EQ(panel->notificationRows().size(), left);
    }
}

// The status line and the rows come down from their top edge as they fade in and go back up as they
// fade out, and a row's Remove fades in under the pointer; only fades under reduced motion.
TEST_F(SavedPanelTest, TheStatusLineRowsAndRemoveComeAndGoWithMotion) {
    auto panel = makePanel();
    // Movement has to be switched on for isMoving() to have anything to report, and forcing
    // reduced motion off keeps the machine's own setting out of the result.
    MotionValue::setInstant(false);
    ReducedMotion::force(false);
    tool.linkDraft.set("not a url at all");
    tool.addLink();
    EXPECT_TRUE(panel->messageSlide()->motion().isMoving()) << "the status line came at once";
    // One good link sets off two movements: the new row comes in while the earlier refusal's
    // status line goes out.
    tool.linkDraft.set("https://example.com/orders");
    tool.addLink();
    ASSERT_EQ(panel->linkRows().size(), 1u);
    SavedRow* row = panel->linkRows()[0];
    TopEdgeSlide* slide = SavedPanel::slideOf(row);
    ASSERT_NE(slide, nullptr);
    EXPECT_TRUE(slide->motion().isMoving()) << "the new row came at once";
    EXPECT_TRUE(panel->messageSlide()->motion().isMoving()) << "the status line went at once";
    row->setHovering(true);
    EXPECT_TRUE(row->removeMotion().isMoving()) << "Remove came at once";

    tool.linkDraft.set("https://example.com/returns");
    tool.addLink();
    ASSERT_EQ(panel->linkRows().size(), 2u);
    // The same widget must still be listed after another link arrives. A new one would start
    // without the hover and the motion already under way.
    EXPECT_TRUE(std::find(panel->linkRows().begin(), panel->linkRows().end(), row) != panel->linkRows().end())
        << "a listed row was made anew";
    tool.remove(tool.items.get().links.front());
    ASSERT_EQ(panel->linkRows().size(), 1u);
    EXPECT_TRUE(slide->motion().isMoving() && slide->isVisible()) << "the removed row went at once";
    // Both settings are static and outlast this test, so they are put back for the tests that
    // follow in the same process.
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
    settle();
}

} // namespace
} // namespace obrisk
