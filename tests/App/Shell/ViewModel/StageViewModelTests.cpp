#include "App/Shell/ViewModel/StageViewModel.h"

#include "App/Shell/ViewModel/LivePanelContent.h"

#include "FakeShellModel.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace obrisk {
namespace {

using shell::ConnectionPhase;
using shell::DeviceKind;
using shell::DeviceTarget;
using test::FakeShellModel;
using Status = StageLayers::Status;
using Button = StageCard::Button;

DeviceTarget phone(std::string name = "iPhone 15", DeviceKind kind = DeviceKind::simulator,
                   shell::DeviceAvailability availability = shell::DeviceAvailability::ready()) {
    return DeviceTarget::make("dev:1", kind, "1", std::move(name), "", std::move(availability));
}

// The areas each rule reads, all served by the one plain model.
StageFooterItems::Areas footerAreas(FakeShellModel& model) {
    return {model, model, model, model, model};
}

StageLayers::Areas layerAreas(FakeShellModel& model) {
    return {model, model, model, model, model, model};
}

ToolbarItems::Areas toolbarAreas(FakeShellModel& model) {
    return {model, model, model, model};
}

void select(FakeShellModel& model, const DeviceTarget& target, ConnectionPhase phase) {
    model.rows = {target};
    model.selected = target.id;
    model.shownPhase = std::move(phase);
    if (model.shownPhase.is(ConnectionPhase::Kind::live)) {
        model.live = {target.id};
    }
}

TEST(StageChrome, ChromeShowsUnlessALiveDeviceIsLeftAlone) {
    struct Row {
        bool hovering;
        ConnectionPhase phase;
        bool pane;
        bool recording;
        bool visible;
    };
    const Row rows[] = {
        {false, ConnectionPhase::live(), false, false, false},
        {true, ConnectionPhase::live(), false, false, true},
        {false, ConnectionPhase::live(), true, false, true},
        {false, ConnectionPhase::live(), false, true, true},
        {false, ConnectionPhase::connecting(), false, false, true},
        {false, ConnectionPhase::lost("gone"), false, false, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(StageChrome::chromeVisible(row.hovering, row.phase, row.pane, row.recording), row.visible);
    }
    EXPECT_FALSE(StageChrome::showsActionBar(true, true, true)) << "a popped-out device has no action bar";
    EXPECT_TRUE(StageChrome::showsActionBar(true, true, false));
    EXPECT_FALSE(StageChrome::showsActionBar(true, false, false));
}

TEST(StageChrome, TheChromeHugsALivePictureAndCentresOverTheMiddleColumn) {
    // Row 1000 x 1000: picture area 388 x 852; a 1000 x 1000 picture fits at 374 x 374 centred
    // vertically inside the 7-point inset: its top is 7 + (838 - 374) / 2 = 239, the shift 232.
    EXPECT_DOUBLE_EQ(StageChrome::pictureShift(true, ShellSize{1000, 1000}, {1000, 1000}, {}), 232);
    EXPECT_EQ(StageChrome::pictureShift(false, ShellSize{1000, 1000}, {1000, 1000}, {}), 0) << "not live";
    // A tall picture filling its area has no gap, never a negative shift.
    EXPECT_EQ(StageChrome::pictureShift(true, ShellSize{100, 10000}, {1000, 1000}, {}), 0);
    EXPECT_EQ(StageChrome::pictureShift(true, std::nullopt, {1000, 1000}, {}), 0);
    EXPECT_EQ(StageChrome::pictureShift(true, ShellSize{10, 10}, {600, 100}, {}), 0) << "no picture area";
    EXPECT_DOUBLE_EQ(StageChrome::horizontalShift({.left = 100, .right = 0}), 50);
}

TEST(StageFooter, LeftItemTellsWhoControlsTheDevice) {
    FakeShellModel model;
    EXPECT_EQ(StageFooterItems::of(footerAreas(model)).agent.kind, StageFooterItems::Left::none)
        << "nothing selected";

    DeviceTarget target = phone("Pixel");
    select(model, target, ConnectionPhase::live());
    model.calls[target.id] = shell::AgentCall{"tap", std::nullopt};
    EXPECT_EQ(StageFooterItems::of(footerAreas(model)).agent.kind, StageFooterItems::Left::none)
        << "a running call shows nothing";
    model.calls[target.id].duration = 0.4;
    EXPECT_EQ(StageFooterItems::of(footerAreas(model)).agent.kind, StageFooterItems::Left::recentCall);
    model.shownPhase = ConnectionPhase::connecting();
    EXPECT_EQ(StageFooterItems::of(footerAreas(model)).agent.kind, StageFooterItems::Left::none)
        << "not live";

    model.leases[target.id] = shell::LeaseState::retained;
    StageFooterItems retained = StageFooterItems::of(footerAreas(model));
    EXPECT_EQ(retained.agent.kind, StageFooterItems::Left::label);
    EXPECT_EQ(retained.agent.label, "Release unconfirmed on Pixel");
    model.leases[target.id] = shell::LeaseState::releasing;
    EXPECT_EQ(StageFooterItems::of(footerAreas(model)).agent.label, "Releasing Pixel…");
    model.leases[target.id] = shell::LeaseState::driving;
    EXPECT_EQ(StageFooterItems::of(footerAreas(model)).agent.kind, StageFooterItems::Left::none);

    model.activities[target.id] = shell::AgentActivity{target.id, "lease-1", "codex", "tapping"};
    StageFooterItems pill = StageFooterItems::of(footerAreas(model));
    EXPECT_EQ(pill.agent.kind, StageFooterItems::Left::agentPill);
    EXPECT_EQ(pill.agent.activity->client, "codex");
    EXPECT_EQ(pill.agent.deviceName, "Pixel");
}

TEST(StageFooter, RightItemIsTheMostUrgentStatus) {
    FakeShellModel model;
    model.pairState.phase = shell::PairState::Phase::running;
    EXPECT_EQ(StageFooterItems::of(footerAreas(model)).right, StageFooterItems::Right::pairLine)
        << "also with nothing selected";
    model.crashPending = true;
    EXPECT_EQ(StageFooterItems::of(footerAreas(model)).right, StageFooterItems::Right::crashNotice);
    model.androidIssueText = "adb is missing";
    StageFooterItems issue = StageFooterItems::of(footerAreas(model));
    EXPECT_EQ(issue.right, StageFooterItems::Right::message);
    EXPECT_EQ(issue.message, "adb is missing");
    model.noticeText = "Copied";
    EXPECT_EQ(StageFooterItems::of(footerAreas(model)).message, "Copied")
        << "the notice before the Android issue";
    model.urlEntry = true;
    EXPECT_EQ(StageFooterItems::of(footerAreas(model)).right, StageFooterItems::Right::urlField);

    // An agent driving the shown device hides the pair line.
    FakeShellModel paired;
    DeviceTarget target = phone();
    select(paired, target, ConnectionPhase::live());
    paired.pairState.phase = shell::PairState::Phase::starting;
    paired.activities[target.id] = shell::AgentActivity{target.id, std::nullopt, "agent", "typing"};
    StageFooterItems items = StageFooterItems::of(footerAreas(paired));
    EXPECT_EQ(items.agent.kind, StageFooterItems::Left::agentPill);
    EXPECT_EQ(items.right, StageFooterItems::Right::none);
}

// Each footer item's entrance: which spring, and what it does besides fading.
TEST(StageFooter, EachItemComesWithItsSpringAndItsMove) {
    using Left = StageFooterItems::Left;
    using Right = StageFooterItems::Right;
    struct Case {
        StageFooterItems::Motion motion;
        StageMotion::Spring spring;
        double scaleFrom;
        double moveFrom;
    };
    const Case cases[] = {
        {StageFooterItems::motionOf(Left::agentPill), StageMotion::quick, 0.9, 0},
        {StageFooterItems::motionOf(Left::label), StageMotion::quick, 1, 0},
        {StageFooterItems::motionOf(Left::recentCall), StageMotion::quick, 0.9, 0},
        {StageFooterItems::motionOf(Right::urlField), StageMotion::gentle, 1, 40},
        {StageFooterItems::motionOf(Right::message), StageMotion::gentle, 1, -40},
        {StageFooterItems::motionOf(Right::pairLine), StageMotion::gentle, 1, -40},
        {StageFooterItems::motionOf(Right::crashNotice), StageMotion::gentle, 1, -40},
        // What stays beside a change slides on the change's spring.
        {{StageFooterItems::rowSpring(true), StageMotion::fade}, StageMotion::quick, 1, 0},
        {{StageFooterItems::rowSpring(false), StageMotion::fade}, StageMotion::gentle, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "scale " << c.scaleFrom << " move " << c.moveFrom);
        EXPECT_EQ(c.motion.spring.response, c.spring.response);
        EXPECT_EQ(c.motion.spring.dampingFraction, c.spring.dampingFraction);
        EXPECT_EQ(c.motion.transition.scaleFrom, c.scaleFrom);
        EXPECT_EQ(c.motion.transition.moveFrom, c.moveFrom);
    }
}

// The picture's entrance and the lost phase's dim are one opacity: they multiply, the entrance
// alone scales (not under reduced motion), and a spring's overshoot never lifts it over 1.
TEST(StageLayers, ThePicturesEntranceAndDimMakeOneLook) {
    struct Row {
        double entered;
        double dim;
        bool reduced;
        double opacity;
        double scale;
    };
    const Row rows[] = {
        {0, 1, false, 0, 0.97},           {0.5, 1, false, 0.5, 0.985}, {1, 1, false, 1, 1},
        {0.5, 0.45, false, 0.225, 0.985}, {1, 0.45, false, 0.45, 1},   {1.02, 1.03, false, 1, 1.0006},
        {0.5, 0.45, true, 0.225, 1},      {0, 0.45, true, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << row.entered << " in, dim " << row.dim << (row.reduced ? ", reduced" : ""));
        StageMotion::Look look = StageLayers::pictureLook(row.entered, row.dim, row.reduced);
        EXPECT_NEAR(look.opacity, row.opacity, 1e-9);
        EXPECT_NEAR(look.scale, row.scale, 1e-9);
        EXPECT_EQ(look.offset, 0);
    }
    EXPECT_EQ(StageLayers::pictureSpring.response, StageMotion::gentle.response);
    EXPECT_EQ(StageLayers::dimSpring.response, StageMotion::quick.response);
}

TEST(StageLayers, ThePhaseChoosesTheCardAndThePictureLayer) {
    struct Row {
        const char* name;
        ConnectionPhase phase;
        bool poppedOut;
        bool reconnecting;
        Status status;
        double opacity;
    };
    const Row rows[] = {
        {"live", ConnectionPhase::live(), false, false, Status::none, 1},
        {"live with a reconnect held", ConnectionPhase::live(), false, true, Status::none, 1},
        {"live popped out", ConnectionPhase::live(), true, false, Status::poppedOut, 1},
        {"lost", ConnectionPhase::lost("Connection lost"), false, false, Status::lost, 0.45},
        {"lost reconnecting", ConnectionPhase::lost("x"), false, true, Status::reconnecting, 0.45},
        {"connecting reconnecting", ConnectionPhase::connecting(), false, true, Status::reconnecting, 1},
        {"failed", ConnectionPhase::failed("No"), false, false, Status::failed, 1},
        {"unsupported", ConnectionPhase::unsupported("No"), false, false, Status::unsupported, 1},
        {"idle", ConnectionPhase::idle(), false, false, Status::idle, 1},
        {"connecting", ConnectionPhase::connecting(), false, false, Status::connecting, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeShellModel model;
        DeviceTarget target = phone();
        select(model, target, row.phase);
        if (row.poppedOut) {
            model.popped.ids = {target.id};
        }
        if (row.reconnecting) {
            model.reconnects[target.id] = shell::SessionReconnect{"iPhone 15", "gone", 2, true, false};
        }
        StageLayers layers = StageLayers::of(layerAreas(model), true, false);
        EXPECT_EQ(layers.status, row.status);
        EXPECT_DOUBLE_EQ(layers.pictureOpacity, row.opacity);
        EXPECT_EQ(layers.pictureTakesInput, !row.phase.is(ConnectionPhase::Kind::lost));
    }
}

TEST(StageLayers, OverlaysNeedALiveDeviceAndTheirSettings) {
    FakeShellModel model;
    DeviceTarget target = phone();
    select(model, target, ConnectionPhase::connecting());
    model.takeovers = {target.id};
    model.touchesShown = true;
    EXPECT_FALSE(StageLayers::of(layerAreas(model), true, false).inputBox) << "not live";
    EXPECT_FALSE(StageLayers::of(layerAreas(model), true, false).touchMarks);
    model.shownPhase = ConnectionPhase::live();
    EXPECT_TRUE(StageLayers::of(layerAreas(model), true, false).inputBox);
    EXPECT_TRUE(StageLayers::of(layerAreas(model), true, false).touchMarks);
    model.stageVisible = false;
    EXPECT_FALSE(StageLayers::of(layerAreas(model), true, false).touchMarks) << "the stage window is hidden";

    model.panes().showsDeveloperTools.set(false);
    EXPECT_FALSE(StageLayers::acceptsDrop(model, model));
    EXPECT_FALSE(StageLayers::of(layerAreas(model), true, true).dropCard)
        << "developer tools went off during the drag";
    model.panes().showsDeveloperTools.set(true);
    EXPECT_TRUE(StageLayers::acceptsDrop(model, model));
    EXPECT_TRUE(StageLayers::of(layerAreas(model), true, true).dropCard);
    model.installing = "Demo.ipa";
    EXPECT_TRUE(StageLayers::of(layerAreas(model), true, false).dropCard);

    model.prompts = {{"g1", target.id, "first"}, {"g2", target.id, "second"}};
    EXPECT_EQ(StageLayers::of(layerAreas(model), true, false).prompt->id, "g1") << "one prompt at a time";

    // The inspector's overlay: its pane open as the debug card's tab, offered, and a live device.
    EXPECT_FALSE(StageLayers::of(layerAreas(model), true, false).inspectorOverlay);
    model.panes().open(ToolPanel::inspector);
    model.panes().hasLiveDevice.set(true);
    EXPECT_TRUE(StageLayers::of(layerAreas(model), true, false).inspectorOverlay);
    model.panes().hasLiveDevice.set(false);
    EXPECT_FALSE(StageLayers::of(layerAreas(model), true, false).inspectorOverlay)
        << "the inspector needs a live device";
    model.panes().hasLiveDevice.set(true);
    model.panes().open(ToolPanel::logs);
    EXPECT_FALSE(StageLayers::of(layerAreas(model), true, false).inspectorOverlay)
        << "another tab of the card";
    model.panes().open(ToolPanel::inspector);
    model.panes().showsDeveloperTools.set(false);
    EXPECT_FALSE(StageLayers::of(layerAreas(model), true, false).inspectorOverlay) << "not offered";
}

TEST(StageCard, CardsReadFromTheMessageAndTheSelection) {
    FakeShellModel model;
    model.panes().showsDeveloperTools.set(false);
    EXPECT_EQ(stageCardOf(model, model, model, Status::idle).title, "Choose a phone");
    EXPECT_EQ(stageCardOf(model, model, model, Status::idle).detail, std::nullopt);
    model.panes().showsDeveloperTools.set(true);
    EXPECT_EQ(stageCardOf(model, model, model, Status::idle).title, "Pick a device");
    EXPECT_EQ(stageCardOf(model, model, model, Status::failed).buttons, std::vector<Button>{})
        << "no target: no Try Again";

    select(model, phone("Pixel", DeviceKind::androidPhone, shell::DeviceAvailability::stopped()),
           ConnectionPhase::lost("Phone locked\nUnlock it to continue."));
    StageCard lost = stageCardOf(model, model, model, Status::lost);
    EXPECT_EQ(lost.title, "Phone locked");
    EXPECT_EQ(lost.detail, "Unlock it to continue.");
    EXPECT_TRUE(lost.buttons.empty()) << "a stopped device gets no Try Again";
    model.rows[0].availability = shell::DeviceAvailability::ready();
    EXPECT_EQ(stageCardOf(model, model, model, Status::lost).buttons, std::vector<Button>{Button::tryAgain});

    model.shownPhase = ConnectionPhase::lost("The stream ended.");
    StageCard plain = stageCardOf(model, model, model, Status::lost);
    EXPECT_EQ(plain.title, "Connection lost");
    EXPECT_EQ(plain.detail, "The stream ended.");
    EXPECT_EQ(plain.symbol, "cable.connector.slash");

    model.shownPhase = ConnectionPhase::unsupported("No control\nThis phone is too old.");
    StageCard unsupported = stageCardOf(model, model, model, Status::unsupported);
    EXPECT_EQ(unsupported.symbol, "rectangle.dashed");
    EXPECT_EQ(unsupported.note, "Use Xcode Device Hub");
    EXPECT_EQ(unsupported.noteSymbol, "arrow.up.forward.app");

    EXPECT_EQ(stageCardOf(model, model, model, Status::idle).detail, "Click it in the list to connect.");
    EXPECT_EQ(stageCardOf(model, model, model, Status::connecting).detail, "Pixel");

    model.rows[0] = phone("Pixel_8_API_35", DeviceKind::emulator);
    StageCard popped = stageCardOf(model, model, model, Status::poppedOut);
    EXPECT_EQ(popped.detail, "Pixel 8 API 35");
    EXPECT_EQ(popped.buttons, (std::vector<Button>{Button::showWindow, Button::bringBack}));

    model.reconnects["dev:1"] = shell::SessionReconnect{"Pixel", "gone", 2, true, false};
    StageCard reconnecting = stageCardOf(model, model, model, Status::reconnecting);
    EXPECT_EQ(reconnecting.title, "Reconnecting");
    EXPECT_EQ(reconnecting.detail, "Pixel, try 2 of 4.");
    EXPECT_TRUE(reconnecting.progress);
}

// An emulator reads "Pixel Test" in the toolbar, on the card of a device in its own window and at
// the head of the live panel; the idle and connecting cards give the target's own name.
TEST(StageCard, AnEmulatorIsNamedAsTheToolbarNamesItAndByItsOwnNameWhileIdleOrConnecting) {
    FakeShellModel model;
    select(model, phone("Pixel_Test", DeviceKind::emulator), ConnectionPhase::connecting());
    const std::string toolbar = SessionStatus::shownName(model.rows[0]);
    EXPECT_EQ(toolbar, "Pixel Test");
    EXPECT_EQ(stageCardOf(model, model, model, Status::idle).title, "Pixel_Test");
    EXPECT_EQ(stageCardOf(model, model, model, Status::connecting).detail, "Pixel_Test");
    EXPECT_EQ(stageCardOf(model, model, model, Status::poppedOut).detail, toolbar);
    EXPECT_EQ(LivePanelContent::of(model, model, model).name, toolbar);
}

TEST(StageCard, ConnectAnywayClearsTheClaimFirstThenReleasesAndConnects) {
    FakeShellModel model;
    DeviceTarget target = phone();
    select(model, target, ConnectionPhase::failed("In use\nAnother app has it."));
    model.stale = shell::StaleClaim{"sim:1", 4242, "obrisk-devices", target};
    StageCard card = stageCardOf(model, model, model, Status::failed);
    EXPECT_EQ(card.note,
              "obrisk-devices quit while it had this device open. Connect only if nothing else is using it.");
    EXPECT_EQ(card.buttons, std::vector<Button>{Button::connectAnyway});
    // The failure of a claim left by a stopped owner already names it: no sentence twice.
    select(model, target,
           ConnectionPhase::failed(
               "Last session didn't close\nobrisk-devices quit while it had this device open."));
    StageCard told = stageCardOf(model, model, model, Status::failed);
    EXPECT_EQ(told.title, "Last session didn't close");
    EXPECT_EQ(told.detail, "obrisk-devices quit while it had this device open.");
    EXPECT_EQ(told.note, "Connect only if nothing else is using it.");

    pressStageCard(model, model, model, Button::connectAnyway, nullptr);
    EXPECT_EQ(model.stale, std::nullopt);
    EXPECT_TRUE(model.logged("releaseStaleClaim sim:1 4242"));
    EXPECT_TRUE(model.logged("select dev:1"));

    // A failed release shows its error; the claim stays cleared, so Try Again is offered.
    FakeShellModel refused;
    select(refused, target, ConnectionPhase::failed("In use"));
    refused.stale = shell::StaleClaim{"sim:1", 4242, "obrisk-devices", target};
    refused.staleReleaseError = "The claim file is read-only.";
    pressStageCard(refused, refused, refused, Button::connectAnyway, nullptr);
    EXPECT_EQ(refused.shownPhase, ConnectionPhase::failed("The claim file is read-only."));
    EXPECT_FALSE(refused.logged("select dev:1"));
    EXPECT_EQ(stageCardOf(refused, refused, refused, Status::failed).buttons,
              std::vector<Button>{Button::tryAgain});
    pressStageCard(refused, refused, refused, Button::connectAnyway, nullptr);
    EXPECT_EQ(std::count(refused.log.begin(), refused.log.end(), "releaseStaleClaim sim:1 4242"), 1);
}

TEST(SessionStatus, EachPhaseReadsAsItsWordColourAndGlyph) {
    using Colour = SessionStatus::Colour;
    struct Row {
        ConnectionPhase phase;
        SessionStatus expected;
    };
    const Row rows[] = {
        {ConnectionPhase::lost("Cable out"),
         {"Disconnected", Colour::orange, "cable.connector.slash", "Cable out"}},
        {ConnectionPhase::failed("Locked"),
         {"Needs attention", Colour::red, "exclamationmark.triangle", "Locked"}},
        {ConnectionPhase::unsupported("Old"), {"Unsupported", Colour::secondary, "rectangle.dashed", "Old"}},
        {ConnectionPhase::idle(), {"Not connected", Colour::secondary, std::nullopt, std::nullopt}},
        {ConnectionPhase::connecting(), {"Connecting", Colour::secondary, std::nullopt, std::nullopt}},
        {ConnectionPhase::live(), {"Live", Colour::green, std::nullopt, std::nullopt}},
    };
    FakeShellModel model;
    for (const Row& row : rows) {
        select(model, phone(), row.phase);
        EXPECT_EQ(SessionStatus::of(model, model), row.expected) << row.expected.text;
    }
    // A reconnect under way reads as such unless the device is live again.
    model.reconnects["dev:1"] = shell::SessionReconnect{"iPhone 15", "gone", 1, true, false};
    select(model, phone(), ConnectionPhase::lost("gone"));
    EXPECT_EQ(SessionStatus::of(model, model).text, "Reconnecting");
    EXPECT_EQ(SessionStatus::of(model, model).detail, "iPhone 15, try 1 of 4.");
    select(model, phone(), ConnectionPhase::live());
    EXPECT_EQ(SessionStatus::of(model, model).text, "Live");
    EXPECT_EQ(SessionStatus::shownName(phone("Pixel_8", DeviceKind::emulator)), "Pixel 8");
    EXPECT_EQ(SessionStatus::shownName(phone("My_Phone", DeviceKind::androidPhone)), "My_Phone");
}

TEST(LiveStatusPill, AButtonInDeveloperModeOtherwiseALabelWithTheDetail) {
    FakeShellModel model;
    select(model, phone(), ConnectionPhase::live());
    model.panes().showsDeveloperTools.set(false);
    model.slowStream = true;
    LiveStatusPill plain = LiveStatusPill::of(model, model, model, SessionStatus::of(model, model));
    EXPECT_FALSE(plain.interactive);
    EXPECT_FALSE(plain.slow);
    EXPECT_EQ(plain.tooltip, "Live");

    model.panes().showsDeveloperTools.set(true);
    LiveStatusPill live = LiveStatusPill::of(model, model, model, SessionStatus::of(model, model));
    EXPECT_TRUE(live.interactive);
    EXPECT_TRUE(live.slow);
    EXPECT_EQ(live.tooltip, "Live status and connection details");
    EXPECT_EQ(live.accessibilityLabel, "Live, slow connection");

    select(model, phone(), ConnectionPhase::lost("Connection lost\nThe cable was unplugged."));
    LiveStatusPill lost = LiveStatusPill::of(model, model, model, SessionStatus::of(model, model));
    EXPECT_EQ(lost.tooltip, "Disconnected. Connection lost. The cable was unplugged.");
}

TEST(ToolbarItems, LiveDevicesGetTheirQuickActions) {
    using Item = ToolbarItems::Item;
    FakeShellModel model;
    select(model, phone(), ConnectionPhase::connecting());
    EXPECT_EQ(ToolbarItems::of(model, model, true).items, (std::vector<Item>{Item::devices, Item::title}));
    EXPECT_EQ(ToolbarItems::of(model, model, false).items, std::vector<Item>{Item::title});

    select(model, phone(), ConnectionPhase::live());
    EXPECT_EQ(ToolbarItems::of(model, model, true).items,
              (std::vector<Item>{Item::devices, Item::title, Item::divider, Item::openURL, Item::inspect,
                                 Item::studio, Item::disconnect}));
    model.panes().showsDeveloperTools.set(false);
    EXPECT_EQ(ToolbarItems::of(model, model, false).items,
              (std::vector<Item>{Item::title, Item::divider, Item::disconnect}));
    EXPECT_EQ(ToolbarItems::button(toolbarAreas(model), Item::studio).title, "Record Studio clip");
    EXPECT_EQ(ToolbarItems::button(toolbarAreas(model), Item::studio).symbol, "film");
    model.studioRecording = true;
    EXPECT_EQ(ToolbarItems::of(model, model, false).items,
              (std::vector<Item>{Item::title, Item::divider, Item::studio, Item::disconnect}));
    EXPECT_EQ(ToolbarItems::button(toolbarAreas(model), Item::studio).title, "Stop Studio clip");
    EXPECT_EQ(ToolbarItems::button(toolbarAreas(model), Item::studio).symbol, "stop.circle.fill");

    model.popped.ids = {"dev:1"};
    ToolButtonState inspect = ToolbarItems::button(toolbarAreas(model), Item::inspect);
    EXPECT_EQ(ToolButtonLook::of(inspect).tooltip,
              "Inspect elements: Bring the device back to the main window first.");
    EXPECT_FALSE(ToolButtonLook::of(inspect).enabled);
    model.unsupported[shell::ControlFeature::openURL] = "This device doesn't offer this yet.";
    EXPECT_EQ(ToolButtonLook::of(ToolbarItems::button(toolbarAreas(model), Item::openURL)).tooltip,
              "Open URL: This device doesn't offer this yet.");
    model.inspecting = true;
    EXPECT_EQ(ToolbarItems::button(toolbarAreas(model), Item::inspect).title, "Stop inspecting");
    EXPECT_TRUE(ToolbarItems::button(toolbarAreas(model), Item::inspect).active);
}

TEST(LivePanelContent, TheHeadSaysWhetherTheShownDeviceIsLiveAndSinceWhen) {
    using State = LivePanelContent::State;
    auto started = std::chrono::system_clock::now() - std::chrono::seconds(75);
    struct Row {
        DeviceKind kind;
        ConnectionPhase phase;
        bool reconnecting;
        State state;
        std::string text;
        bool green;
        bool since;
        bool detail;
    };
    const Row rows[] = {
        {DeviceKind::simulator, ConnectionPhase::live(), false, State::live, "Live", true, true, true},
        {DeviceKind::iPhone, ConnectionPhase::live(), true, State::reconnecting, "Reconnecting", true, true,
         true},
        {DeviceKind::androidPhone, ConnectionPhase::live(), false, State::live, "Live", true, true, false},
        {DeviceKind::emulator, ConnectionPhase::connecting(), false, State::disconnected, "Disconnected",
         false, false, false},
        {DeviceKind::simulator, ConnectionPhase::lost("gone"), true, State::disconnected, "Disconnected",
         false, false, true},
    };
    for (const Row& row : rows) {
        FakeShellModel model;
        DeviceTarget target = DeviceTarget::make("dev:1", row.kind, "1", "Test Phone", "iOS 18.2",
                                                 shell::DeviceAvailability::ready());
        select(model, target, row.phase);
        model.liveStarts[target.id] = started;
        if (row.reconnecting) {
            model.reconnectingLive.insert(target.id);
        }
        LivePanelContent head = LivePanelContent::of(model, model, model);
        SCOPED_TRACE(row.text);
        EXPECT_EQ(head.state, row.state);
        EXPECT_EQ(head.stateText, row.text);
        EXPECT_EQ(head.greenDot, row.green);
        EXPECT_EQ(head.since.has_value(), row.since);
        EXPECT_EQ(head.name, "Test Phone");
        EXPECT_EQ(head.detail, row.detail ? std::optional<std::string>("iOS 18.2") : std::nullopt);
    }

    FakeShellModel nothing;
    LivePanelContent none = LivePanelContent::of(nothing, nothing, nothing);
    EXPECT_EQ(none.name, "Device");
    EXPECT_EQ(none.stateText, "Disconnected");
    EXPECT_FALSE(none.detail);

    // Live, but the session has gone from the list: no timer.
    FakeShellModel unlisted;
    select(unlisted, phone(), ConnectionPhase::live());
    EXPECT_EQ(LivePanelContent::of(unlisted, unlisted, unlisted).stateText, "Live");
    EXPECT_FALSE(LivePanelContent::of(unlisted, unlisted, unlisted).since);
}

TEST(LivePanelContent, TheTimerShowsHoursOnceReached) {
    using std::chrono::seconds;
    EXPECT_EQ(LivePanelContent::elapsed(seconds(0)), "0:00");
    EXPECT_EQ(LivePanelContent::elapsed(seconds(7)), "0:07");
    EXPECT_EQ(LivePanelContent::elapsed(seconds(754)), "12:34");
    EXPECT_EQ(LivePanelContent::elapsed(seconds(3599)), "59:59");
    EXPECT_EQ(LivePanelContent::elapsed(seconds(3723)), "1:02:03");
    EXPECT_EQ(LivePanelContent::elapsed(seconds(-5)), "0:00") << "a clock set back shows no negative time";
}

TEST(DeviceInfoContent, RowsFollowTheShownDevicesKind) {
    using Row = DeviceInfoContent::Row;
    FakeShellModel model;
    EXPECT_TRUE(DeviceInfoContent::of(model, model).rows.empty())
        << "no shown device: the title and Done only";

    select(model,
           DeviceTarget::make("sim:1", DeviceKind::simulator, "1", "iPhone 16", "iOS 18.2",
                              shell::DeviceAvailability::ready()),
           ConnectionPhase::live());
    EXPECT_EQ(DeviceInfoContent::of(model, model).rows,
              (std::vector<Row>{{"Name", "iPhone 16"}, {"Lane", "simulator"}, {"Software", "iOS 18.2"}}))
        << "every row is labelled";

    select(model,
           DeviceTarget::make("android:R5", DeviceKind::androidPhone, "R5", "Pixel 9", "R5",
                              shell::DeviceAvailability::ready()),
           ConnectionPhase::live());
    model.links["android:R5"] = "USB";
    EXPECT_EQ(DeviceInfoContent::of(model, model).rows,
              (std::vector<Row>{{"Name", "Pixel 9"}, {"Lane", "androidPhone"}, {"Connection", "USB"}}))
        << "no identifier row, and a phone's detail (its serial) is not shown";
}

} // namespace
} // namespace obrisk
