#include "App/Kit/CountLabel.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Shell/ViewModel/FakeShellModel.h"
#include "App/Shell/Views/FullWindowColumns.h"
#include "App/Shell/Views/RootView.h"
#include "App/Shell/Views/StageFooter.h"
#include "QtTestApp.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <memory>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using shell::DeviceAvailability;
using shell::DeviceKind;
using shell::DeviceTarget;

// The stage's root view over the model, shown at that size (offscreen).
std::unique_ptr<RootView> shownRoot(FakeShellModel& model, QSize size,
                                    WindowMode mode = WindowMode::compact) {
    test::qtApplication();
    auto root = std::make_unique<RootView>(
        model, [] { return nullptr; }, [](const std::string&) {});
    root->setAttribute(Qt::WA_TranslucentBackground);
    root->resize(size);
    root->show();
    root->setMode(mode);
    test::settle();
    return root;
}

TEST(PairLine, TheFooterShowsTheStepThenTheRunningPairWithItsStop) {
    test::qtApplication();
    FakeShellModel model;
    DeviceTarget target =
        DeviceTarget::make("sim:1", DeviceKind::simulator, "1", "iPhone 16", "", DeviceAvailability::ready());
    model.rows = {target};
    model.selected = target.id;
    std::unique_ptr<RootView> shown = shownRoot(model, QSize(1000, 900));
    RootView& root = *shown;

    model.pairState.phase = shell::PairState::Phase::starting;
    model.pairState.progress = "Booting both\u2026";
    model.changed();
    test::settle();
    QWidget* line = root.footer()->rightItem();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->objectName(), QStringLiteral("PairLine"));
    EXPECT_EQ(line->accessibleName(), QStringLiteral("iOS and Android pair"));
    EXPECT_EQ(line->findChild<QLabel*>(QStringLiteral("PairText"))->text(),
              QStringLiteral("Booting both\u2026"));
    EXPECT_EQ(line->findChild<QLabel*>(QStringLiteral("PairMark")), nullptr)
        << "the mark is the running pair's";
    EXPECT_EQ(line->findChild<QPushButton*>(), nullptr) << "no stop while starting";
    EXPECT_NE(line->findChild<QWidget*>(QStringLiteral("PairProgress")), nullptr) << "a small spinner";
    test::screenshot(root, QStringLiteral("stage-pair-starting"));

    model.pairState.phase = shell::PairState::Phase::running;
    model.pairState.canStop = true;
    model.pairState.progress = "Lean \u00b7 Both 3.2 GB \u00b7 41% CPU";
    model.changed();
    test::settle();
    line = root.footer()->rightItem();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->findChild<QLabel*>(QStringLiteral("PairText"))->text(),
              QStringLiteral("Lean \u00b7 Both 3.2 GB \u00b7 41% CPU"));
    QLabel* mark = line->findChild<QLabel*>(QStringLiteral("PairMark"));
    ASSERT_NE(mark, nullptr) << "the pair's mark leads the running line";
    EXPECT_FALSE(mark->pixmap().isNull());
    auto* usage = dynamic_cast<CountLabel*>(line->findChild<QLabel*>(QStringLiteral("PairText")));
    ASSERT_NE(usage, nullptr) << "the running line's figures roll";
    EXPECT_EQ(line->findChild<QWidget*>(QStringLiteral("PairProgress")), nullptr);
    QPushButton* stop = line->findChild<QPushButton*>();
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->text(), QStringLiteral("Stop Both"));
    test::screenshot(root, QStringLiteral("stage-pair-line"));

    // A new usage reading changes the text in place: the button a person is pressing stays.
    // Its figures roll up to the new reading (up whichever way they went), on the quick spring.
    QPointer<QPushButton> pressed = stop;
    QTest::mousePress(stop, Qt::LeftButton);
    MotionValue::setInstant(false);
    ReducedMotion::force(false);
    double now = 0;
    usage->roll().setClock([&now] { return now; });
    model.pairState.progress = "Lean \u00b7 Both 3.4 GB \u00b7 97% CPU";
    model.changed();
    test::settle();
    EXPECT_TRUE(usage->isRolling());
    now = 5;
    usage->roll().step();
    EXPECT_FALSE(usage->isRolling());
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
    ASSERT_FALSE(pressed.isNull()) << "the line was made anew under the person's press";
    EXPECT_EQ(root.footer()->rightItem(), line);
    EXPECT_EQ(usage->text(), QStringLiteral("Lean \u00b7 Both 3.4 GB \u00b7 97% CPU"));
    QTest::mouseRelease(stop, Qt::LeftButton);
    EXPECT_TRUE(model.logged("stopPair"));
}

// A model whose pair runs with the simulator on the stage.
class PairShownModel : public FakeShellModel {
public:
    std::vector<shell::PairFollow> buttons;
    std::vector<shell::PairFollow> pairFollowButtons() const override { return buttons; }
    void followPairDevice(const std::string& id) override { note("follow " + id); }
};

TEST(PairSwitch, TheDebugAndNetworkPanesOfferTheFollowButtonsOfTheRunningPair) {
    test::qtApplication();
    PairShownModel model;
    DeviceTarget target =
        DeviceTarget::make("sim:1", DeviceKind::simulator, "1", "iPhone 16", "", DeviceAvailability::ready());
    model.rows = {target};
    model.selected = target.id;
    std::unique_ptr<RootView> shown = shownRoot(model, QSize(1280, 820), WindowMode::full);
    RootView& root = *shown;
    model.panes().hasLiveDevice.set(true); // the debug card shows only for a live device
    model.panes().open(PaneGroup::debug);
    ToolColumnView* tools = root.toolColumn();
    test::settleUntil([&] { return !tools->switching(); }); // the switch from the list to the pane moves
    EXPECT_TRUE(tools->pairSwitch().empty()) << "no pair runs";

    model.buttons = {{"sim:1", "Follow iPhone 16", "iphone.gen3", true},
                     {"avd:Pixel_9", "Follow Pixel 9", "apps.iphone", false}};
    model.changed();
    test::settle();
    ASSERT_EQ(tools->pairSwitch().size(), 2u);
    EXPECT_TRUE(tools->pairSwitch()[0]->isVisible());
    EXPECT_EQ(tools->pairSwitch()[0]->parentWidget()->accessibleName(), QStringLiteral("Device to follow"));
    EXPECT_TRUE(tools->pairSwitch()[0]->state().active);
    ToolButton* last = tools->pairSwitch()[1];
    EXPECT_LT(last->mapTo(tools, QPoint(last->width() - 1, 0)).x(), tools->widthButton()->geometry().left());
    test::screenshot(root, QStringLiteral("full-window-pair-switch"));
    tools->pairSwitch()[1]->onClick();
    EXPECT_TRUE(model.logged("follow avd:Pixel_9"));

    // A pane that does not follow the pair has no switch.
    model.panes().open(PaneGroup::apps);
    test::settle();
    for (ToolButton* button : tools->pairSwitch()) {
        EXPECT_FALSE(button->isVisible());
    }
}

TEST(PairStart, TheDeviceListOffersThePairStartWithItsLastFailure) {
    FakeShellModel model;
    DeviceTarget target = DeviceTarget::make("sim:1", DeviceKind::simulator, "1", "iPhone 16", "",
                                             DeviceAvailability::stopped());
    model.rows = {target};
    model.pairState.hasDeveloperTools = true;
    model.pairState.error = "Creating devices isn't offered in this build.";
    std::unique_ptr<RootView> shown = shownRoot(model, QSize(1280, 820), WindowMode::full);
    RootView& root = *shown;
    DeviceListColumn* list = root.deviceList();
    ASSERT_NE(list->pairStart(), nullptr);
    EXPECT_TRUE(list->pairStart()->isVisible());
    EXPECT_TRUE(list->pairStart()->isEnabled());
    EXPECT_EQ(list->pairStart()->text(), QStringLiteral("Start iOS + Android"));
    EXPECT_GE(list->pairStart()->width(), 220);
    EXPECT_GT(list->pairStart()->geometry().top(), list->rowRect("sim:1")->bottom());
    EXPECT_TRUE(list->pairError()->isVisible());
    test::screenshot(root, QStringLiteral("full-window-pair-start"));
    list->pairStart()->click();
    EXPECT_TRUE(model.logged("startPair"));

    model.pairState.phase = shell::PairState::Phase::starting;
    model.pairState.startLabel = "Checking memory\u2026";
    model.pairState.error.reset();
    model.changed();
    EXPECT_FALSE(list->pairStart()->isEnabled());
    EXPECT_EQ(list->pairStart()->text(), QStringLiteral("Checking memory\u2026"));
    EXPECT_FALSE(list->pairError()->isVisible());

    model.pairState.hasDeveloperTools = false;
    model.panes().showsDeveloperTools.set(false);
    model.changed();
    EXPECT_FALSE(list->pairStart()->isVisible()) << "offered only with developer tools or in developer mode";
}

} // namespace
} // namespace obrisk
