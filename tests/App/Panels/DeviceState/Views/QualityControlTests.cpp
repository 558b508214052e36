#include "App/Panels/DeviceState/Views/QualityControl.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Model/ModelHarness.h"
#include "App/Shell/ViewModel/FakeShellModel.h"
#include "App/Shell/Views/DeviceActionBar.h"
#include "QtTestApp.h"

#include <QFrame>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;

// A phone on the agent: a chosen mode comes back as its published link state, as the agent
// backend does.
struct QualityPhone : FakeAndroidBackend {
    std::vector<std::string> asked;
    LinkState link{"Wi-Fi", 8'000'000, "Auto"};
    void setQuality(std::string_view mode) override {
        asked.emplace_back(mode);
        link.mode = mode;
        link.bitrate = mode == "High" ? 20'000'000 : mode == "Low" ? 5'000'000 : 8'000'000;
        onLink(link);
    }
};

class QualityControlTest : public testing::Test {
protected:
    void SetUp() override {
        test::qtApplication();
        model = &harness.make();
        phone = phoneRow("R5");
        model->inventory().setTargets({phone});
        backend = harness.prepare<QualityPhone>("R5");
        model->selection().select(phone);
        ASSERT_TRUE(harness.runUntil([&] { return model->sessions().live().contains(phone.id); }));
        harness.settle();
    }

    ModelHarness harness;
    DevicesModel* model = nullptr;
    DeviceTarget phone;
    std::shared_ptr<QualityPhone> backend;
};

TEST_F(QualityControlTest, ShowsTheShownStreamsLinkAndOnlyInDeveloperMode) {
    QWidget host;
    auto* control =
        new QualityControl(model->shown(), model->sessions(), PaneStore::of(model->panes()), &host);
    EXPECT_FALSE(control->shown()) << "no bitrate reported yet";
    EXPECT_TRUE(control->isHidden());

    backend->onLink(backend->link);
    ASSERT_TRUE(control->shown());
    EXPECT_FALSE(control->isHidden());
    EXPECT_EQ(control->accessibleName(), QStringLiteral("Quality Auto, 8 Mbps"));
    EXPECT_EQ(control->toolTip(), QStringLiteral("Picture quality. Auto follows the link speed."));
    EXPECT_EQ(control->sizeHint().height(), 36);

    model->panes().setDeveloperMode(false);
    EXPECT_FALSE(control->shown());
    EXPECT_TRUE(control->isHidden());
    model->panes().setDeveloperMode(true);
    EXPECT_TRUE(control->shown());

    model->shown().setSelectedID(std::nullopt);
    EXPECT_FALSE(control->shown()) << "nothing selected";
}

TEST_F(QualityControlTest, ThePopoverPicksAModeAndStaysOpenOnTheNewState) {
    backend->onLink(backend->link);
    QWidget host;
    host.resize(200, 60);
    auto* control =
        new QualityControl(model->shown(), model->sessions(), PaneStore::of(model->panes()), &host);
    host.show();
    test::settle();
    control->toggleChoosing();
    ASSERT_TRUE(control->popover());
    EXPECT_TRUE(control->choosing());
    ASSERT_EQ(control->modeButtons().size(), 4u);
    std::vector<QString> titles;
    for (QPushButton* button : control->modeButtons()) {
        titles.push_back(button->text());
    }
    EXPECT_EQ(titles, (std::vector<QString>{"Auto", "High", "Medium", "Low"}));
    EXPECT_TRUE(control->modeButtons()[0]->isChecked());

    QTest::mouseClick(control->modeButtons()[1], Qt::LeftButton);
    EXPECT_EQ(backend->asked, std::vector<std::string>{"High"});
    ASSERT_TRUE(control->popover()) << "picking leaves the popover open";
    EXPECT_TRUE(control->modeButtons()[1]->isChecked());
    EXPECT_EQ(control->accessibleName(), QStringLiteral("Quality High, 20 Mbps"));
    QTest::mouseClick(control->modeButtons()[1], Qt::LeftButton);
    EXPECT_EQ(backend->asked, (std::vector<std::string>{"High", "High"}))
        << "the mode in force is asked again";
    test::screenshot(*control->popover(), QStringLiteral("quality-popover"));

    control->toggleChoosing();
    test::settle();
    EXPECT_FALSE(control->popover());
    EXPECT_FALSE(control->choosing());

    control->toggleChoosing();
    ASSERT_TRUE(control->popover());
    harness.run(model->teardown().disconnect(phone.id));
    test::settle();
    EXPECT_FALSE(control->shown()) << "the device is no longer live";
    EXPECT_FALSE(control->popover());
}

TEST_F(QualityControlTest, EndsTheDeviceActionBarAndGivesItsRoomBackWhenHidden) {
    test::FakeShellModel shell;
    DeviceActionBar bar({shell, shell, shell, shell, shell, shell}, {});
    const int before = bar.sizeHint().width();
    auto* control = new QualityControl(model->shown(), model->sessions(), PaneStore::of(model->panes()));
    bar.addTrailing(control);
    bar.show();
    test::settle();
    EXPECT_EQ(bar.sizeHint().width(), before) << "nothing to show yet";

    backend->link = {"USB", 1'500'000, "Medium"};
    backend->onLink(backend->link);
    EXPECT_EQ(control->presence(), 1);
    EXPECT_GT(bar.sizeHint().width(), before + control->sizeHint().width() - 1);
    test::screenshot(bar, QStringLiteral("action-bar-quality"));
    EXPECT_EQ(control->accessibleName(), QStringLiteral("Quality Medium, 1.5 Mbps"));
}

// Motion runs on the test's clock: the control grows in from 0.9 as it fades in, its row moves to a
// new link state (the capsule's width following), and it fades out keeping its room until gone.
TEST_F(QualityControlTest, ComesInChangesAndGoesWithTheGentleSpring) {
    struct Running {
        Running() {
            MotionValue::setInstant(false);
            ReducedMotion::force(false);
        }
        ~Running() {
            MotionValue::setInstant(true);
            ReducedMotion::force(std::nullopt);
        }
    } running;
    double now = 100;
    test::FakeShellModel shell;
    DeviceActionBar bar({shell, shell, shell, shell, shell, shell}, {});
    const int before = bar.sizeHint().width();
    auto* control = new QualityControl(model->shown(), model->sessions(), PaneStore::of(model->panes()));
    control->setMotionClock([&] { return now; });
    bar.addTrailing(control);
    bar.show();
    test::settle();
    auto step = [&](double seconds) {
        now += seconds;
        control->presenceMotion().step();
        control->changeMotion().step();
    };

    backend->onLink(backend->link);
    EXPECT_TRUE(control->isVisible());
    EXPECT_EQ(control->presence(), 0);
    step(0.1);
    EXPECT_GT(control->presence(), 0);
    EXPECT_LT(control->presence(), 1);
    step(1);
    EXPECT_EQ(control->presence(), 1);
    const int eight = control->width();

    backend->link = {"Wi-Fi", 12'300'000, "High"};
    backend->onLink(backend->link);
    EXPECT_EQ(control->accessibleName(), QStringLiteral("Quality High, 12.3 Mbps")) << "said at once";
    EXPECT_EQ(control->change(), 0);
    EXPECT_EQ(control->width(), eight);
    step(0.1);
    EXPECT_GT(control->change(), 0);
    EXPECT_LT(control->change(), 1);
    EXPECT_GT(control->width(), eight) << "widening towards the longer label";
    test::screenshot(*control, QStringLiteral("quality-bitrate-changing"));
    step(1);
    EXPECT_EQ(control->change(), 1);
    const int twelve = control->width();
    EXPECT_GT(twelve, eight);

    model->panes().setDeveloperMode(false);
    EXPECT_FALSE(control->shown());
    EXPECT_TRUE(control->isVisible()) << "fading out";
    EXPECT_EQ(control->width(), twelve) << "keeping its room while it goes";
    step(0.1);
    EXPECT_LT(control->presence(), 1);
    EXPECT_TRUE(control->isVisible());
    step(1);
    EXPECT_FALSE(control->isVisible());
    EXPECT_EQ(bar.sizeHint().width(), before) << "its room given back once gone";

    // Under reduced motion it only fades, linearly in 0.12 s.
    ReducedMotion::force(true);
    model->panes().setDeveloperMode(true);
    ASSERT_TRUE(control->isVisible());
    step(0.06);
    EXPECT_NEAR(control->presence(), 0.5, 1e-9);
    step(0.1);
    EXPECT_EQ(control->presence(), 1);
}

} // namespace
} // namespace obrisk
