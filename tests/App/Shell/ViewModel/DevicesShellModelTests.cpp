#include "App/Shell/ViewModel/DevicesShellModel.h"

#include "App/Control/AgentPresence.h"
#include "App/Model/ModelHarness.h"
#include "App/Shared/ClaimerProcess.h"
#include "App/Shell/ViewModel/MainMenu.h"
#include "App/Shell/ViewModel/ShellAgents.h"
#include "App/Shell/ViewModel/StageViewModel.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;

// The shell's model over a real central model on the test's loop, with scripted tools and backends.
struct DevicesShellModelTest : ::testing::Test {
    ModelHarness harness;
    DevicesModel* model = &harness.make();
    DevicesShellModel shell{*model};
    int told = 0;
    Subscription watch = shell.observe([this] { ++told; });

    std::string resourceOf(const DeviceTarget& target) const {
        return DeviceOwnership::resource(ControlPlatform::android, target.deviceID);
    }
};

TEST_F(DevicesShellModelTest, TheStageFollowsASelectionFromTheListToALivePicture) {
    DeviceTarget sim = simulatorRow("S1", "iPhone 16");
    DeviceTarget phone = phoneRow("R5");
    model->setTargets({phone, sim});
    EXPECT_GT(told, 0) << "a new inventory is told to the shell";
    EXPECT_EQ(shell.targets(), model->targets.get());
    EXPECT_EQ(shell.switchOrder(), (std::vector<DeviceTarget>{sim, phone})) << "by kind, simulators first";

    auto backend = harness.prepare<FakeSimulatorBackend>("S1");
    shell.select(sim);
    EXPECT_EQ(shell.selectedID(), "sim:S1");
    EXPECT_EQ(StageLayers::of(shell, false, false).status, StageLayers::Status::connecting);
    ASSERT_TRUE(harness.runUntil([&] { return model->sessions().contains("sim:S1"); }));
    harness.settle();
    EXPECT_TRUE(shell.isLive());
    EXPECT_EQ(shell.liveIDs(), std::set<std::string>{"sim:S1"});
    EXPECT_EQ(StageLayers::of(shell, true, false).status, StageLayers::Status::none)
        << "no card over a live picture";
    EXPECT_TRUE(shell.canPress(HardwareButton::home));

    told = 0;
    shell.disconnectSelected();
    ASSERT_TRUE(harness.runUntil([&] { return !model->sessions().contains("sim:S1"); }));
    harness.settle();
    EXPECT_FALSE(shell.isLive());
    EXPECT_GT(told, 0);
}

TEST_F(DevicesShellModelTest, TheCurrentPictureIsWhatTheShownDevicesSurfacePresentsNow) {
    DeviceTarget sim = simulatorRow("S1", "iPhone 16");
    model->setTargets({sim});
    EXPECT_EQ(shell.currentPicture(), std::nullopt) << "no surface";
    auto backend = harness.prepare<FakeSimulatorBackend>("S1");
    shell.select(sim);
    ASSERT_TRUE(harness.runUntil([&] { return model->sessions().contains("sim:S1"); }));
    harness.settle();
    EXPECT_EQ(shell.currentPicture(), std::nullopt) << "no frame yet";
    backend->surfaceValue->size = PictureSize{2532, 1170};
    EXPECT_EQ(shell.currentPicture(), (ShellSize{2532, 1170}));
    EXPECT_EQ(shell.pictureSize(), std::nullopt) << "stored only when the follower notes it";
    backend->surfaceValue->size = PictureSize{0, 0};
    EXPECT_EQ(shell.currentPicture(), std::nullopt) << "an empty picture is none";
}

TEST_F(DevicesShellModelTest, DeveloperModeIsOneSwitchForTheShellAndTheModel) {
    model->setTargets({simulatorRow("S1", "iPhone 16"), phoneRow("R5")});
    ASSERT_TRUE(shell.developerMode());

    shell.panes().showsDeveloperTools.set(false); // the shell's switch (menu, panes)
    EXPECT_FALSE(model->developerMode());
    ASSERT_EQ(shell.workspaceTargets().size(), 1u) << "simulators leave the offered rows";
    EXPECT_EQ(shell.workspaceTargets().front().id, "android:R5");

    model->setDeveloperMode(true); // changed elsewhere
    EXPECT_TRUE(shell.developerMode());
    EXPECT_EQ(shell.workspaceTargets().size(), 2u);
}

TEST_F(DevicesShellModelTest, ConnectAnywayReleasesTheStoppedOwnersClaimAndConnects) {
    DeviceTarget phone = phoneRow("R5");
    model->setTargets({phone});
    auto claimer = std::make_unique<testing::ClaimerProcess>(std::vector<std::string>{
        (harness.storeFolder.path() / "claims.sqlite").string(), "claim", resourceOf(phone), "Studio"});
    claimer->go();
    ASSERT_EQ(claimer->line().substr(0, 8), "claimed ");
    claimer->kill();

    shell.select(phone);
    ASSERT_TRUE(harness.runUntil([&] { return !model->connectingTask(phone.id); }));
    harness.settle();
    ASSERT_TRUE(shell.staleClaim());
    StageCard card = StageCard::of(shell, StageLayers::Status::failed);
    ASSERT_EQ(card.buttons, std::vector<StageCard::Button>{StageCard::Button::connectAnyway});

    harness.prepare<FakeAndroidBackend>("R5");
    StageCard::press(shell, StageCard::Button::connectAnyway, [](const std::string&) {});
    EXPECT_EQ(shell.staleClaim(), std::nullopt);
    ASSERT_TRUE(harness.runUntil([&] { return model->sessions().contains(phone.id); }));
    harness.settle();
    EXPECT_TRUE(shell.isLive()) << "the released device connected under this app's own claim";
}

TEST_F(DevicesShellModelTest, ANoticeClearsItselfThroughTheShell) {
    model->setNotice("Copied.");
    shell.clearNoticeSoon();
    harness.advance(std::chrono::seconds(4));
    EXPECT_EQ(shell.notice(), "Copied.");
    harness.advance(std::chrono::seconds(2));
    EXPECT_EQ(shell.notice(), std::nullopt);
}

TEST_F(DevicesShellModelTest, MenusReadTheModelsState) {
    DeviceTarget sim = simulatorRow("S1", "iPhone 16");
    model->setTargets({sim});
    MenuHost host;
    host.mode = [] { return WindowMode::compact; };
    host.setMode = [](WindowMode) {};
    host.editingText = [] { return false; };
    host.canCheckForUpdates = [] { return false; };
    MainMenu menu(shell, host);
    const MenuItem* home = menu.find("Device", "Home");
    ASSERT_NE(home, nullptr);
    EXPECT_FALSE(menu.validate(*home).enabled) << "nothing is live";
    harness.prepare<FakeSimulatorBackend>("S1");
    shell.select(sim);
    ASSERT_TRUE(harness.runUntil([&] { return model->sessions().contains("sim:S1"); }));
    harness.settle();
    EXPECT_TRUE(menu.validate(*menu.find("Device", "Home")).enabled);
}

// The footer over the app's agent presence, fed lease lists and calls as the control core sends them.
TEST_F(DevicesShellModelTest, TheFooterShowsTheAgentsOfThePresence) {
    DeviceTarget sim = simulatorRow("S1", "iPhone 16");
    model->setTargets({sim});
    harness.prepare<FakeSimulatorBackend>("S1");
    shell.select(sim);
    ASSERT_TRUE(harness.runUntil([&] { return model->sessions().contains("sim:S1"); }));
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
    shell.setAgents(shellAgents(presence));
    auto send = [&](ControlLeaseActivityList list) {
        leases.send(std::move(list));
        harness.main.poll();
    };
    auto tap = [](std::optional<double> duration) {
        AgentCallRecord call;
        call.id = "c1";
        call.device = "sim:S1";
        call.tool = "device_tap";
        call.leaseID = "L1";
        call.duration = duration;
        return call;
    };
    harness.main.poll();
    EXPECT_EQ(StageFooterItems::of(shell).agent.kind, StageFooterItems::Left::none);

    told = 0;
    send({{"sim:S1", ControlLeaseActivity::Driving{"Codex", "L1"}}});
    presence->record(tap(std::nullopt));
    EXPECT_GE(told, 2) << "the leases and the calls are each told";
    StageFooterItems items = StageFooterItems::of(shell);
    ASSERT_EQ(items.agent.kind, StageFooterItems::Left::agentPill);
    EXPECT_EQ(items.agent.activity->client, "Codex");
    EXPECT_EQ(items.agent.activity->action, "device_tap") << "the pill says what the agent did last";
    EXPECT_EQ(items.agent.call, (shell::AgentCall{.tool = "device_tap", .duration = std::nullopt}));
    shell.stopAgent(*items.agent.activity);
    harness.main.poll();
    EXPECT_EQ(takenBack, (std::vector<std::string>{"sim:S1/L1"})) << "Take Control Back reaches the core";

    send({{"sim:S1", ControlLeaseActivity::Releasing{}}});
    EXPECT_EQ(StageFooterItems::of(shell).agent.label, "Releasing iPhone 16…");
    shell.stopAgent(*items.agent.activity);
    harness.main.poll();
    EXPECT_EQ(takenBack.size(), 1u) << "an activity already gone is not stopped again";
    send({{"sim:S1", ControlLeaseActivity::Retained{}}});
    EXPECT_EQ(StageFooterItems::of(shell).agent.label, "Release unconfirmed on iPhone 16");

    send({});
    EXPECT_EQ(StageFooterItems::of(shell).agent.kind, StageFooterItems::Left::none) << "the call still runs";
    presence->record(tap(0.4));
    items = StageFooterItems::of(shell);
    EXPECT_EQ(items.agent.kind, StageFooterItems::Left::recentCall);
    EXPECT_EQ(items.agent.call, (shell::AgentCall{.tool = "device_tap", .duration = 0.4}));

    // Once the presence has gone, no agent is shown.
    leases.finish();
    harness.main.poll();
    presence.reset();
    EXPECT_EQ(StageFooterItems::of(shell).agent.kind, StageFooterItems::Left::none);
    EXPECT_FALSE(shell.agentsMayUseAllVirtualDevices());
}

TEST_F(DevicesShellModelTest, ObserversAreToldNothingOnceTheyLetGo) {
    watch.reset();
    told = 0;
    model->setTargets({phoneRow("R5")});
    model->setNotice("Hello");
    EXPECT_EQ(told, 0);
}

} // namespace
} // namespace obrisk
