#include "App/Shell/ViewModel/DevicesShellModel.h"

#include "App/Control/AgentPresence.h"
#include "App/Model/ModelHarness.h"
#include "App/Shared/ClaimerProcess.h"
#include "App/Shell/ViewModel/DevicesShellAgents.h"
#include "App/Shell/ViewModel/DevicesShellCommands.h"
#include "App/Shell/ViewModel/DevicesShellInventory.h"
#include "App/Shell/ViewModel/DevicesShellPair.h"
#include "App/Shell/ViewModel/DevicesShellPicture.h"
#include "App/Shell/ViewModel/DevicesShellStage.h"
#include "App/Shell/ViewModel/DevicesShellTools.h"
#include "App/Shell/ViewModel/DevicesShellWindows.h"
#include "App/Shell/ViewModel/MainMenu.h"
#include "App/Shell/ViewModel/ShellAgentHooks.h"
#include "App/Shell/ViewModel/StageViewModel.h"
#include "App/Stage/ScreenMetrics.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;

// The shell's model over a real app model on the test's loop, with scripted tools and backends.
struct DevicesShellModelTest : ::testing::Test {
    ModelHarness harness;
    DevicesModel* model = &harness.make();
    DevicesShellModel shell{ShellParts::of(*model)};
    int told = 0;
    Subscription watch = shell.inventory().observe([this] { ++told; });

    StageFooterItems::Areas footerAreas() const {
        return {shell.inventory(), shell.stage(), shell.picture(), shell.pair(), shell.agents()};
    }
    StageLayers::Areas layerAreas() const {
        return {shell.inventory(), shell.stage(), shell.picture(),
                shell.windows(),   shell.tools(), shell.agents()};
    }

    std::string resourceOf(const DeviceTarget& target) const {
        return DeviceOwnership::resource(ControlPlatform::android, target.deviceID);
    }
};

TEST_F(DevicesShellModelTest, TheStageFollowsASelectionFromTheListToALivePicture) {
    DeviceTarget sim = simulatorRow("S1", "iPhone 16");
    DeviceTarget phone = phoneRow("R5");
    model->inventory().setTargets({phone, sim});
    EXPECT_GT(told, 0) << "a new inventory is told to the shell";
    EXPECT_EQ(shell.inventory().targets(), model->inventory().targets.get());
    EXPECT_EQ(shell.inventory().switchOrder(), (std::vector<DeviceTarget>{sim, phone}))
        << "by kind, simulators first";

    auto backend = harness.prepare<FakeSimulatorBackend>("S1");
    shell.inventory().select(sim);
    EXPECT_EQ(shell.inventory().selectedID(), "sim:S1");
    EXPECT_EQ(StageLayers::of(layerAreas(), false, false).status, StageLayers::Status::connecting);
    ASSERT_TRUE(harness.runUntil([&] { return model->sessions().live().contains("sim:S1"); }));
    harness.settle();
    EXPECT_TRUE(shell.stage().isLive());
    EXPECT_EQ(shell.inventory().liveIDs(), std::set<std::string>{"sim:S1"});
    EXPECT_EQ(StageLayers::of(layerAreas(), true, false).status, StageLayers::Status::none)
        << "no card over a live picture";
    EXPECT_TRUE(shell.commands().canPress(HardwareButton::home));

    told = 0;
    shell.commands().disconnectSelected();
    ASSERT_TRUE(harness.runUntil([&] { return !model->sessions().live().contains("sim:S1"); }));
    harness.settle();
    EXPECT_FALSE(shell.stage().isLive());
    EXPECT_GT(told, 0);
}

TEST_F(DevicesShellModelTest, TheCurrentPictureIsWhatTheShownDevicesSurfacePresentsNow) {
    DeviceTarget sim = simulatorRow("S1", "iPhone 16");
    model->inventory().setTargets({sim});
    EXPECT_EQ(shell.picture().currentPicture(), std::nullopt) << "no surface";
    auto backend = harness.prepare<FakeSimulatorBackend>("S1");
    shell.inventory().select(sim);
    ASSERT_TRUE(harness.runUntil([&] { return model->sessions().live().contains("sim:S1"); }));
    harness.settle();
    EXPECT_EQ(shell.picture().currentPicture(), std::nullopt) << "no frame yet";
    backend->surfaceValue->size = PictureSize{2532, 1170};
    EXPECT_EQ(shell.picture().currentPicture(), (ShellSize{2532, 1170}));
    EXPECT_EQ(shell.picture().pictureSize(), std::nullopt) << "stored only when the follower notes it";
    backend->surfaceValue->size = PictureSize{0, 0};
    EXPECT_EQ(shell.picture().currentPicture(), std::nullopt) << "an empty picture is none";
}

// The window's followers turn a simulator's screen view to the orientation its controller read, for
// the shown device or the one a device window shows; the inspector measures in the device's points.
TEST_F(DevicesShellModelTest, OrientationReachesTheRightSimulatorAndSizesComeInPoints) {
    DeviceTarget shown = simulatorRow("S1", "iPhone 16");
    DeviceTarget other = simulatorRow("S2", "iPhone 16e");
    model->inventory().setTargets({shown, other});
    shell.picture().refreshOrientation(std::nullopt); // nothing selected: nothing to ask
    auto first = harness.prepare<FakeSimulatorBackend>("S1");
    auto second = harness.prepare<FakeSimulatorBackend>("S2");
    shell.inventory().select(other);
    ASSERT_TRUE(harness.runUntil([&] { return model->sessions().live().contains("sim:S2"); }));
    shell.inventory().select(shown);
    ASSERT_TRUE(harness.runUntil([&] { return model->sessions().live().contains("sim:S1"); }));
    harness.settle();

    shell.picture().refreshOrientation(std::nullopt);
    EXPECT_EQ(first->orientationFollows, 1);
    EXPECT_EQ(second->orientationFollows, 0);
    shell.picture().refreshOrientation("sim:S2");
    EXPECT_EQ(second->orientationFollows, 1);
    shell.picture().refreshOrientation("sim:gone");
    EXPECT_EQ(first->orientationFollows + second->orientationFollows, 2);

    shell.picture().setPictureSize({2532, 1170});
    EXPECT_EQ(shell.picture().pointSize(), (ShellSize{2532, 1170})) << "no scale told: the picture's own";
    first->scale = 3;
    EXPECT_EQ(shell.picture().pointSize(), (ShellSize{844, 390}));
    second->scale = 2;
    EXPECT_EQ(shell.picture().pointSize(), (ShellSize{844, 390})) << "the shown device's scale";
}

TEST_F(DevicesShellModelTest, DeveloperModeIsOneSwitchForTheShellAndTheModel) {
    model->inventory().setTargets({simulatorRow("S1", "iPhone 16"), phoneRow("R5")});
    ASSERT_TRUE(shell.tools().developerMode());

    shell.tools().panes().showsDeveloperTools.set(false); // the shell's switch (menu, panes)
    EXPECT_FALSE(model->inventory().developerMode());
    ASSERT_EQ(shell.inventory().workspaceTargets().size(), 1u) << "simulators leave the offered rows";
    EXPECT_EQ(shell.inventory().workspaceTargets().front().id, "android:R5");

    model->inventory().setDeveloperMode(true); // changed elsewhere
    EXPECT_TRUE(shell.tools().developerMode());
    EXPECT_EQ(shell.inventory().workspaceTargets().size(), 2u);
}

TEST_F(DevicesShellModelTest, ConnectAnywayReleasesTheStoppedOwnersClaimAndConnects) {
    DeviceTarget phone = phoneRow("R5");
    model->inventory().setTargets({phone});
    auto claimer = std::make_unique<testing::ClaimerProcess>(std::vector<std::string>{
        (harness.storeFolder.path() / "claims.sqlite").string(), "claim", resourceOf(phone), "Studio"});
    claimer->go();
    ASSERT_EQ(claimer->line().substr(0, 8), "claimed ");
    claimer->kill();

    shell.inventory().select(phone);
    ASSERT_TRUE(harness.runUntil([&] { return !model->sessions().connectingTask(phone.id); }));
    harness.settle();
    ASSERT_TRUE(shell.stage().staleClaim());
    StageCard card =
        stageCardOf(shell.inventory(), shell.stage(), shell.tools(), StageLayers::Status::failed);
    ASSERT_EQ(card.buttons, std::vector<StageCard::Button>{StageCard::Button::connectAnyway});

    harness.prepare<FakeAndroidBackend>("R5");
    pressStageCard(shell.inventory(), shell.stage(), shell.windows(), StageCard::Button::connectAnyway,
                   [](const std::string&) {});
    EXPECT_EQ(shell.stage().staleClaim(), std::nullopt);
    ASSERT_TRUE(harness.runUntil([&] { return model->sessions().live().contains(phone.id); }));
    harness.settle();
    EXPECT_TRUE(shell.stage().isLive()) << "the released device connected under this app's own claim";
}

TEST_F(DevicesShellModelTest, ANoticeClearsItselfThroughTheShell) {
    model->shown().setNotice("Copied.");
    shell.stage().clearNoticeSoon();
    harness.advance(std::chrono::seconds(4));
    EXPECT_EQ(shell.stage().notice(), "Copied.");
    harness.advance(std::chrono::seconds(2));
    EXPECT_EQ(shell.stage().notice(), std::nullopt);
}

TEST_F(DevicesShellModelTest, BootOrShutDownGoesThroughTheFleetToolAndItsFailureIsTold) {
    DeviceTarget sim = simulatorRow("S1", "iPhone 16", DeviceAvailability::stopped());
    DeviceTarget phone = phoneRow("R5");
    EXPECT_TRUE(shell.tools().fleetCanManage(sim));
    EXPECT_FALSE(shell.tools().fleetCanManage(phone));
    DeviceReservation held =
        harness.store.claim(DeviceOwnership::resource(ControlPlatform::iOS, "S1"), "Other app");
    shell.tools().bootOrShutDown(sim);
    EXPECT_EQ(shell.tools().fleetActivity(sim.id), "booting");
    ASSERT_TRUE(harness.runUntil([&] { return model->fleet().inFlight.empty(); }));
    harness.settle();
    EXPECT_EQ(harness.calls("xcrun", "simctl boot S1"), 0) << "the device held elsewhere is not touched";
    ASSERT_TRUE(shell.stage().notice());
    EXPECT_NE(shell.stage().notice()->find("Other app"), std::string::npos);
    harness.store.release(held);
}

TEST_F(DevicesShellModelTest, MenusReadTheModelsState) {
    DeviceTarget sim = simulatorRow("S1", "iPhone 16");
    model->inventory().setTargets({sim});
    MenuHost host;
    host.mode = [] { return WindowMode::compact; };
    host.setMode = [](WindowMode) {};
    host.editingText = [] { return false; };
    host.canCheckForUpdates = [] { return false; };
    MainMenu menu(shell.areas(), host);
    const MenuItem* home = menu.find("Device", "Home");
    ASSERT_NE(home, nullptr);
    EXPECT_FALSE(menu.validate(*home).enabled) << "nothing is live";
    harness.prepare<FakeSimulatorBackend>("S1");
    shell.inventory().select(sim);
    ASSERT_TRUE(harness.runUntil([&] { return model->sessions().live().contains("sim:S1"); }));
    harness.settle();
    EXPECT_TRUE(menu.validate(*menu.find("Device", "Home")).enabled);
}

// The footer over the app's agent presence, fed lease lists and calls as the control core sends them.
TEST_F(DevicesShellModelTest, TheFooterShowsTheAgentsOfThePresence) {
    DeviceTarget sim = simulatorRow("S1", "iPhone 16");
    model->inventory().setTargets({sim});
    harness.prepare<FakeSimulatorBackend>("S1");
    shell.inventory().select(sim);
    ASSERT_TRUE(harness.runUntil([&] { return model->sessions().live().contains("sim:S1"); }));
    harness.settle();

    auto presence = std::make_shared<AgentPresence>(harness.main.executor(), &harness.errors);
    ControlLeaseActivityStream leases;
    std::vector<std::string> takenBack;
    AgentPresence::Source source;
    source.observe = [leases]() -> boost::asio::awaitable<ControlLeaseActivityStream> { co_return leases; };
    source.takeBack = [&takenBack](std::string device, std::string lease) -> boost::asio::awaitable<bool> {
        takenBack.push_back(device + "/" + lease);
        co_return true;
    };
    presence->follow(source);
    shell.agents().setHooks(shellAgents(presence));
    auto send = [&](ControlLeaseActivityList list) {
        leases.send(std::move(list));
        harness.main.poll();
    };
    auto tap = [](std::optional<double> duration, std::optional<std::string> error = std::nullopt) {
        AgentCallRecord call;
        call.id = "c1";
        call.device = "sim:S1";
        call.tool = "device_tap";
        call.leaseID = "L1";
        call.duration = duration;
        call.failed = error.has_value();
        call.error = std::move(error);
        return call;
    };
    harness.main.poll();
    EXPECT_EQ(StageFooterItems::of(footerAreas()).agent.kind, StageFooterItems::Left::none);

    told = 0;
    send({{"sim:S1", ControlLeaseActivity::Driving{"Codex", "L1"}}});
    presence->record(tap(std::nullopt));
    EXPECT_GE(told, 2) << "the leases and the calls are each told";
    StageFooterItems items = StageFooterItems::of(footerAreas());
    ASSERT_EQ(items.agent.kind, StageFooterItems::Left::agentPill);
    EXPECT_EQ(items.agent.activity->client, "Codex");
    EXPECT_EQ(items.agent.activity->action, "device_tap") << "the pill says what the agent did last";
    EXPECT_EQ(items.agent.call,
              (shell::AgentCall{.tool = "device_tap", .duration = std::nullopt, .id = "c1"}));
    shell.agents().stopAgent(*items.agent.activity);
    harness.main.poll();
    EXPECT_EQ(takenBack, (std::vector<std::string>{"sim:S1/L1"})) << "Take Control Back reaches the core";

    send({{"sim:S1", ControlLeaseActivity::Releasing{}}});
    EXPECT_EQ(StageFooterItems::of(footerAreas()).agent.label, "Releasing iPhone 16…");
    shell.agents().stopAgent(*items.agent.activity);
    harness.main.poll();
    EXPECT_EQ(takenBack.size(), 1u) << "an activity already gone is not stopped again";
    send({{"sim:S1", ControlLeaseActivity::Retained{}}});
    EXPECT_EQ(StageFooterItems::of(footerAreas()).agent.label, "Release unconfirmed on iPhone 16");

    send({});
    EXPECT_EQ(StageFooterItems::of(footerAreas()).agent.kind, StageFooterItems::Left::none)
        << "the call still runs";
    presence->record(tap(0.4, "busy"));
    items = StageFooterItems::of(footerAreas());
    EXPECT_EQ(items.agent.kind, StageFooterItems::Left::recentCall);
    EXPECT_EQ(items.agent.call,
              (shell::AgentCall{
                  .tool = "device_tap", .duration = 0.4, .id = "c1", .failed = true, .error = "busy"}))
        << "the badge tells a failed call by its warning sign";

    // Once the presence has gone, no agent is shown.
    leases.finish();
    harness.main.poll();
    presence.reset();
    EXPECT_EQ(StageFooterItems::of(footerAreas()).agent.kind, StageFooterItems::Left::none);
    EXPECT_FALSE(shell.agents().agentsMayUseAllVirtualDevices());
}

TEST_F(DevicesShellModelTest, ObserversAreToldNothingOnceTheyLetGo) {
    watch.reset();
    told = 0;
    model->inventory().setTargets({phoneRow("R5")});
    model->shown().setNotice("Hello");
    EXPECT_EQ(told, 0);
}

// Actual Size and Fit to Screen: the stage's sizing rules over the model's picture and the screen.
struct FixedScreens : ScreenMetrics {
    std::optional<double> scale;
    std::optional<ScreenArea> area;
    std::optional<double> keyWindowScale() const override { return scale; }
    std::optional<ScreenArea> visibleArea() const override { return area; }
};

// A card on each side, and columns wider than the narrowest by `sides`.
void widen(PaneStore& panes, std::pair<double, double> sides) {
    panes.showsDeveloperTools.set(true); // caches shows without a live device then
    panes.open(ToolPanel::agents);
    panes.move(PaneGroup::agents, 0, PaneSide::left);
    panes.open(ToolPanel::caches);
    panes.setWidth(PaneWidths::narrowest + sides.first, PaneSide::left);
    panes.setWidth(PaneWidths::narrowest + sides.second, PaneSide::right);
}

struct StageSizing : ::testing::Test {
    ModelHarness harness;
    std::shared_ptr<FixedScreens> screens = std::make_shared<FixedScreens>();
    std::shared_ptr<PaneStore> panes = std::make_shared<PaneStore>();
    DevicesModel* model = nullptr;
    std::unique_ptr<DevicesShellModel> shell;
    int follows = 0;

    void SetUp() override {
        harness.panes = panes;
        model = &harness.make();
        shell = std::make_unique<DevicesShellModel>(ShellParts::of(*model), screens);
        model->shown().setFollower([this](bool) { ++follows; });
    }
};

TEST_F(StageSizing, ActualSizeUsesTheKeyWindowsScaleOrTwo) {
    shell->picture().actualSize();
    EXPECT_EQ(model->shown().phoneLongEdge.get(), ShownDeviceModel::defaultLongEdge)
        << "no picture size: nothing";
    EXPECT_EQ(follows, 0);
    model->shown().setPictureSize({1170, 2532});
    shell->picture().actualSize();
    EXPECT_DOUBLE_EQ(model->shown().phoneLongEdge.get(), 1280);
    screens->scale = 3;
    shell->picture().actualSize();
    EXPECT_DOUBLE_EQ(model->shown().phoneLongEdge.get(), 2532.0 / 3 + 14);
    EXPECT_EQ(follows, 2);
    EXPECT_EQ(harness.settings.number(ShownDeviceModel::longEdgeKey), std::nullopt)
        << "holds for this run only";
}

// The full window fills its centre column until a zoom or Actual Size picks a long edge; Fit to
// Screen fills it again, even with no screen to fit the compact window to.
TEST_F(StageSizing, ZoomAndActualSizeStopTheFullWindowFillingItsColumnAndFitToScreenResumesIt) {
    EXPECT_TRUE(shell->picture().fillsColumn()) << "how it starts";
    shell->picture().zoom(1.25);
    EXPECT_FALSE(shell->picture().fillsColumn());
    shell->picture().fitToScreen();
    EXPECT_TRUE(shell->picture().fillsColumn()) << "no visible screen told";
    model->shown().setPictureSize({1170, 2532});
    shell->picture().actualSize();
    EXPECT_FALSE(shell->picture().fillsColumn());
    screens->area = ScreenArea{0, 0, 1600, 1000};
    shell->picture().fitToScreen();
    EXPECT_TRUE(shell->picture().fillsColumn());
}

// A zoom scales what is drawn: from the filled column the edge the column draws, not the stored one;
// from a chosen size (or where the window is drawn at the stored edge) the stored one.
TEST_F(StageSizing, AZoomFromTheFilledColumnScalesTheDrawnSize) {
    shell->picture().setDrawnLongEdge(900);
    shell->picture().zoom(1.1);
    EXPECT_DOUBLE_EQ(model->shown().phoneLongEdge.get(), 990) << "from the column's 900, not the stored 780";
    shell->picture().zoom(1 / 1.1);
    EXPECT_DOUBLE_EQ(model->shown().phoneLongEdge.get(), 900) << "a chosen size zooms from itself";
    shell->picture().fitToScreen();
    shell->picture().setDrawnLongEdge(std::nullopt);
    shell->picture().zoom(1.1);
    EXPECT_DOUBLE_EQ(model->shown().phoneLongEdge.get(), 990) << "drawn at the stored edge";
}

TEST_F(StageSizing, FitToScreenScalesThePhoneAreaIntoTheVisibleScreen) {
    struct Case {
        PictureSize picture;
        std::pair<double, double> panes;
        double expected;
    };
    // Screen 1600 x 1000 points, long edge 780: height room 852, width room 988 less the panes.
    const Case cases[] = {
        {{1170, 2532}, {0, 0}, 780 * 852.0 / 780}, // tall: area 368 x 780, height decides
        {{2532, 1170}, {0, 0}, 780 * 988.0 / 780}, // wide: area 780 x 368, width decides
        {{0, 0}, {0, 0}, 780 * 852.0 / 780}, // unknown: area 390 x 780
        {{1170, 2532}, {300, 200}, 780 * std::min(852.0 / 780, 488.0 / 368)},
        {{100, 200}, {0, 0}, 780 * std::min(852.0 / 214, 988.0 / 114)}, // a small picture is not enlarged
    };
    screens->area = ScreenArea{0, 0, 1600, 1000};
    for (auto& [picture, sides, expected] : cases) {
        model->shown().zoom(780 / model->shown().phoneLongEdge.get());
        ASSERT_DOUBLE_EQ(model->shown().phoneLongEdge.get(), 780);
        widen(*panes, sides);
        model->shown().setPictureSize(picture);
        shell->picture().fitToScreen();
        EXPECT_NEAR(model->shown().phoneLongEdge.get(), std::clamp(expected, 420.0, 1400.0), 1e-9)
            << picture.width << "x" << picture.height;
    }
    screens->area.reset();
    double before = model->shown().phoneLongEdge.get();
    shell->picture().fitToScreen();
    EXPECT_EQ(model->shown().phoneLongEdge.get(), before);
}

} // namespace
} // namespace obrisk
