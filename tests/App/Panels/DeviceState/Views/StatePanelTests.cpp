#include "App/Panels/DeviceState/Views/StatePanel.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ToolButton.h"
#include "App/Model/DeviceState/StateTool.h"
#include "App/Model/FakeController.h"
#include "App/Panels/PanelFixture.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Panes/Views/PaneSegments.h"
#include "QtTestApp.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

namespace obrisk {
namespace {

using namespace modeltest;

// A device that records the state calls it gets.
class StateDevice : public FakeController {
public:
    std::vector<ControlApp> installed;
    boost::asio::awaitable<void> setAppearance(ControlAppearance appearance, std::stop_token) override {
        co_await answer("appearance " + std::string(rawValue(appearance)));
    }
    boost::asio::awaitable<void> setLocation(double latitude, double longitude, std::stop_token) override {
        co_await answer("location " + std::to_string(latitude) + " " + std::to_string(longitude));
    }
    boost::asio::awaitable<std::vector<ControlApp>> listApps(std::stop_token) override {
        calls.push_back("apps");
        co_return installed;
    }
};

class StatePanelTest : public PanelFixture<StatePanel> {
protected:
    StateTool tool;
    std::shared_ptr<StateDevice> device = std::make_shared<StateDevice>();
    DeviceTarget row = simulatorRow("SIM-1", "iPhone 16");
    bool engaged = true;
    Observable<int> paneChanges{0};

    std::unique_ptr<StatePanel> makePanel() {
        PaneEngagement engagement{
            .isEngaged = [this] { return engaged; },
            .watch =
                [this](std::function<void()> changed) {
                    return paneChanges.observe([changed = std::move(changed)](int) { changed(); });
                },
        };
        return showPanel({360, 720}, model->shownParts(), model->commands(), tool, std::move(engagement));
    }
};

TEST_F(StatePanelTest, WithoutADeviceEverySectionGivesTheReason) {
    auto panel = makePanel();
    for (ControlSection* section : panel->sections()) {
        SCOPED_TRACE(section->heading()->text().toStdString());
        EXPECT_EQ(footnote(section), "Connect a device first.");
    }
    EXPECT_FALSE(panel->appMenuButton()->isVisible());
}

TEST_F(StatePanelTest, APersonSetsAppearanceAndAPlaceAndTheSetButtonWantsNumbers) {
    device->installed = {ControlApp{"com.example.maps", std::string("Maps"), std::nullopt, false},
                         ControlApp{"com.apple.Preferences", std::string("Settings"), std::nullopt, true}};
    harness.showLive(row, device);
    auto panel = makePanel();
    EXPECT_EQ(tool.apps.get().size(), 1u);
    EXPECT_TRUE(panel->appMenuButton()->isVisible());
    EXPECT_EQ(panel->appearancePicker()->selectedIndex(), std::nullopt);

    panel->appearancePicker()->onClick(1);
    settle();
    EXPECT_EQ(panel->appearancePicker()->selectedIndex(), 1u);
    panel->choosePlace("London");
    settle();
    EXPECT_EQ(panel->latitudeField()->text(), "51.5072");
    EXPECT_EQ(panel->longitudeField()->text(), "-0.1276");
    EXPECT_EQ(footnote(panel->sections()[2]), "Set to 51.5072, -0.1276");
    EXPECT_EQ(device->calls,
              (std::vector<std::string>{"apps", "appearance dark", "location 51.507200 -0.127600"}));

    // A sign in front is part of the number; a space after it is not.
    tool.latitude.set("+51.5072");
    settle();
    EXPECT_TRUE(panel->setButton()->isEnabled());
    EXPECT_EQ(panel->setButton()->toolTip(), "Move the device here.");
    QTest::keyClick(panel->latitudeField()->editor(), Qt::Key_End);
    QTest::keyClick(panel->latitudeField()->editor(), Qt::Key_Space);
    settle();
    EXPECT_FALSE(panel->setButton()->isEnabled());
    EXPECT_EQ(panel->setButton()->toolTip(), "Needs a latitude and a longitude as numbers.");
    // The tool trims, so Return in the longitude field still moves the device.
    QTest::keyClick(panel->longitudeField()->editor(), Qt::Key_Return);
    settle();
    EXPECT_EQ(device->calls.back(), "location 51.507200 -0.127600");
    test::screenshot(*panel, QStringLiteral("device-state-panel"));

    // A pane that is not engaged does not reload when another surface comes.
    engaged = false;
    paneChanges.set(1);
    settle();
    std::size_t lists = std::count(device->calls.begin(), device->calls.end(), "apps");
    engaged = true;
    paneChanges.set(2);
    settle();
    EXPECT_EQ(std::count(device->calls.begin(), device->calls.end(), "apps"), static_cast<long>(lists) + 1);
}

// The Orientation segments follow the device however it was turned: a turn asked for elsewhere (the
// toolbar's rotate) and a picture that turns by itself (an agent's call, the device's own rotation).
TEST_F(StatePanelTest, TheOrientationFollowsTheDeviceWhenItIsTurnedFromElsewhere) {
    harness.showLive(row, device);
    model->shown().setPictureSize({1170, 2532});
    auto panel = makePanel();
    PaneSegments* picker = panel->orientationPicker();
    EXPECT_EQ(picker->selectedIndex(), 0u) << "portrait";
    model->shown().setPictureSize({2532, 1170});
    settle();
    EXPECT_EQ(picker->selectedIndex(), 1u) << "turned wide by itself: landscape left";
    model->shown().setPictureSize({1170, 2532});
    settle();
    EXPECT_EQ(picker->selectedIndex(), 0u) << "and upright again";
    model->commands().rotate(true);
    settle();
    ASSERT_EQ(DeviceCommands::rotated(ControlOrientation::portrait, true),
              ControlOrientation::landscapeRight);
    EXPECT_EQ(picker->selectedIndex(), 2u) << "the toolbar's turn, before the picture turns";
}

} // namespace
} // namespace obrisk
