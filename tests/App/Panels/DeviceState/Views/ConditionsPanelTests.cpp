#include "App/Panels/DeviceState/Views/ConditionsPanel.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ToolButton.h"
#include "App/Model/Conditions/ConditionRoute.h"
#include "App/Model/Conditions/ConditionsTool.h"
#include "App/Model/FakeController.h"
#include "App/Panels/DeviceState/Views/SubmitField.h"
#include "App/Panels/PanelFixture.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSections.h"
#include "QtTestApp.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace obrisk {
namespace {

using namespace modeltest;

class ConditionsPanelTest : public PanelFixture<ConditionsPanel> {
protected:
    ConditionsTool tool;
    std::shared_ptr<RecordingEnvironmentController> device =
        std::make_shared<RecordingEnvironmentController>();

    std::unique_ptr<ConditionsPanel> makePanel() {
        return showPanel({360, 900}, model->shownParts(), model->deviceState(), tool);
    }
};

TEST_F(ConditionsPanelTest, WithoutADeviceOneSharedReasonShowsAtTheTop) {
    auto panel = makePanel();
    EXPECT_TRUE(panel->sharedReasonLine()->isVisible());
    EXPECT_EQ(panel->sharedReasonLine()->text(), "Connect a device first.");
    for (ControlSection* section : panel->sections()) {
        EXPECT_EQ(footnote(section), "");
    }
    EXPECT_EQ(panel->resetButton()->state().disabledReason, "Connect a device first.");
}

TEST_F(ConditionsPanelTest, ChangesShowOnceTheDeviceTookThemAndARouteCanBeStopped) {
    harness.showLive(simulatorRow("SIM-1", "iPhone 16"), device);
    auto panel = makePanel();
    EXPECT_FALSE(panel->sharedReasonLine()->isVisible());

    device->holdCalls = true;
    panel->toggle("Bold text")->click();
    settle();
    EXPECT_FALSE(panel->toggle("Bold text")->isChecked()); // not yet on the device
    device->gate.settle();
    settle();
    EXPECT_TRUE(panel->toggle("Bold text")->isChecked());
    device->holdCalls = false;

    panel->textSizePicker()->onChoose(3);
    settle();
    ASSERT_TRUE(device->lastEnvironment);
    EXPECT_EQ(*device->lastEnvironment, ControlEnvironment{.fontScale = 2.0});

    panel->localeField()->setText(QString());
    panel->localeField()->onSubmit();
    settle();
    EXPECT_EQ(device->lastEnvironment->locale, "");

    panel->walkButton()->click();
    settle();
    EXPECT_EQ(device->lastRoute.size(), 121u);
    EXPECT_TRUE(panel->stopButton()->isVisible());
    EXPECT_FALSE(panel->walkButton()->isVisible());
    test::screenshot(*panel, QStringLiteral("conditions-panel"));
    panel->stopButton()->click();
    settle();
    EXPECT_TRUE(panel->walkButton()->isVisible());
}

TEST_F(ConditionsPanelTest, AnOptionTheSimulatorRefusesLeavesTheOtherOptionsAndResetWorking) {
    const std::string inversion =
        "A simulator doesn't render display inversion, so setting it would show nothing.";
    device->refuses = [&](const ControlEnvironment& request) {
        return request.invertColors ? std::optional(inversion) : std::nullopt;
    };
    harness.showLive(simulatorRow("SIM-1", "iPhone 16"), device);
    auto panel = makePanel();
    panel->toggle("Bold text")->click();
    settle();
    panel->toggle("Invert colors")->click();
    settle();
    EXPECT_FALSE(panel->toggle("Invert colors")->isChecked());
    ControlSection* accessibility = panel->sections().front();
    EXPECT_EQ(footnote(accessibility), QString::fromStdString(inversion));
    for (ControlSection* section : panel->sections()) {
        EXPECT_TRUE(section->isEnabled());
    }
    EXPECT_EQ(panel->resetButton()->state().disabledReason, std::nullopt);
    test::screenshot(*panel, QStringLiteral("conditions-panel-refused-option"));

    // Bold text set before the refusal can still be turned off, and Reset still answers.
    panel->toggle("Bold text")->click();
    settle();
    EXPECT_FALSE(panel->toggle("Bold text")->isChecked());
    panel->resetButton()->click();
    settle();
    EXPECT_EQ(footnote(accessibility), "Back to the device's own settings.");
    EXPECT_EQ(device->calls, (std::vector<std::string>{"environment", "environment", "reset environment"}));
}

TEST_F(ConditionsPanelTest, ARegionEditWaitsForReturnThroughOtherChangesAndGoesWithTheDevice) {
    harness.showLive(simulatorRow("SIM-1", "iPhone 16"), device);
    auto panel = makePanel();
    auto* zone = static_cast<QLineEdit*>(panel->timeZoneField()->editor());
    QTest::keyClicks(zone, QStringLiteral("  Asia/Tokyo "));
    panel->toggle("Bold text")->click();
    settle();
    ASSERT_TRUE(panel->toggle("Bold text")->isChecked());
    EXPECT_EQ(zone->text(), QStringLiteral("  Asia/Tokyo ")) << "the pane's redraw dropped the edit";
    test::screenshot(*panel, QStringLiteral("conditions-panel-unsent-time-zone"));
    QTest::keyClick(zone, Qt::Key_Return);
    settle();
    ASSERT_TRUE(device->lastEnvironment);
    EXPECT_EQ(device->lastEnvironment->timeZone, "Asia/Tokyo");
    EXPECT_EQ(zone->text(), QStringLiteral("Asia/Tokyo"));

    // An edit not sent is not carried over to the next device.
    zone->selectAll();
    QTest::keyClicks(zone, QStringLiteral("Europe/Paris"));
    std::size_t calls = device->calls.size();
    harness.showLive(simulatorRow("SIM-2", "iPhone 16e"), std::make_shared<RecordingEnvironmentController>());
    settle();
    EXPECT_EQ(zone->text(), QString());
    EXPECT_EQ(device->calls.size(), calls);
}

TEST(ConditionsPanelRoute, AnUnreadableCentreFallsBackAndDriveIsTenTimesWider) {
    struct Case {
        std::string latitude;
        std::string longitude;
        double speed;
        Coordinate centre;
    };
    const Case cases[] = {
        {"abc", "1", ConditionRoute::walk, ConditionRoute::fallbackCentre},
        {"95", "1", ConditionRoute::walk, ConditionRoute::fallbackCentre},
        {" 48.85 ", "2.35", ConditionRoute::drive, Coordinate{48.85, 2.35}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latitude);
        auto points = ConditionsPanel::route(c.latitude, c.longitude, c.speed);
        ASSERT_EQ(points.size(), 121u);
        double radius = c.speed * 120 / (2 * std::numbers::pi);
        EXPECT_NEAR(points[0].latitude, c.centre.latitude, 1e-9);
        EXPECT_NEAR(points[0].longitude, c.centre.longitude + radius, 1e-9);
        EXPECT_EQ(points[120].atMilliseconds, 120000);
    }
}

} // namespace
} // namespace obrisk
