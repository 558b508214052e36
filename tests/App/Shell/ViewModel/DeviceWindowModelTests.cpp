#include "App/Shell/ViewModel/DeviceWindowModel.h"

#include "FakeShellModel.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using shell::DeviceKind;
using shell::DeviceTarget;
using shell::HardwareButton;
using test::FakeShellModel;
using Card = DeviceWindowState::Card;

DeviceWindowState::Areas areasOf(FakeShellModel& model) {
    return {model, model, model, model, model, model};
}

TEST(DeviceWindowState, TheCardFollowsTheSessionAndTheReconnect) {
    FakeShellModel model;
    DeviceTarget target = DeviceTarget::make("avd:Pixel_8", DeviceKind::emulator, "emulator-5554", "Pixel_8",
                                             "", DeviceAvailability::ready());
    model.rows = {target};
    model.live = {target.id};
    EXPECT_EQ(DeviceWindowState::of(areasOf(model), target.id).name, "Pixel 8");
    EXPECT_EQ(DeviceWindowState::of(areasOf(model), target.id).card, Card::none);
    EXPECT_EQ(DeviceWindowState::of(areasOf(model), target.id).pictureOpacity, 1);
    model.takeovers = {target.id};
    EXPECT_EQ(DeviceWindowState::of(areasOf(model), target.id).card, Card::inputTakenOver);

    model.live.clear();
    model.reconnects[target.id] = shell::SessionReconnect{"Pixel 8", "gone", 3, true, false};
    DeviceWindowState reconnecting = DeviceWindowState::of(areasOf(model), target.id);
    EXPECT_EQ(reconnecting.card, Card::reconnecting);
    EXPECT_EQ(reconnecting.cardContent.detail, "Pixel 8, try 3 of 4.");
    EXPECT_EQ(reconnecting.pictureOpacity, 0.45);

    model.reconnects.clear();
    struct Row {
        const char* reason;
        const char* title;
        std::optional<std::string> detail;
    };
    const Row rows[] = {
        {nullptr, "Connection lost", std::nullopt},
        {"The emulator quit.", "Connection lost", "The emulator quit."},
        {"Emulator closed\nIt was shut down.", "Emulator closed", "It was shut down."},
    };
    for (const Row& row : rows) {
        model.popped.lost.clear();
        if (row.reason != nullptr) {
            model.popped.lost[target.id] = row.reason;
        }
        DeviceWindowState ended = DeviceWindowState::of(areasOf(model), target.id);
        EXPECT_EQ(ended.card, Card::ended);
        EXPECT_EQ(ended.cardContent.title, row.title);
        EXPECT_EQ(ended.cardContent.detail, row.detail);
        EXPECT_EQ(ended.cardContent.buttons,
                  std::vector<StageCard::Button>{StageCard::Button::tryAgainInMainWindow});
    }
}

TEST(DeviceWindowState, HeaderAndActionsReadTheLinkThePairAndTheButtons) {
    FakeShellModel model;
    DeviceTarget phone =
        DeviceTarget::make("iphone:1", DeviceKind::iPhone, "1", "My_iPhone", "", DeviceAvailability::ready());
    phone.linkName = "USB";
    phone.appleFamily = AppleDeviceFamily::iPhone;
    model.rows = {phone};
    DeviceWindowState ended = DeviceWindowState::of(areasOf(model), phone.id);
    EXPECT_EQ(ended.name, "My_iPhone") << "only emulators trade underscores for spaces";
    EXPECT_EQ(ended.link->symbol, "cable.connector");
    for (const auto& each : ended.hardware) {
        EXPECT_EQ(each.state.disabledReason, "Connect the device first.");
    }
    EXPECT_EQ(ended.screenshot.disabledReason, "Connect the device first.");

    model.live = {phone.id};
    model.links[phone.id] = "Wi-Fi";
    DeviceWindowState live = DeviceWindowState::of(areasOf(model), phone.id);
    EXPECT_EQ(live.link->symbol, "wifi") << "the live backend's link wins";
    ASSERT_EQ(live.hardware.size(), 4u);
    EXPECT_EQ(live.hardware[0].state.disabledReason, std::nullopt); // home
    EXPECT_EQ(live.hardware[1].state.disabledReason, std::nullopt); // lock
    EXPECT_EQ(live.hardware[2].button, HardwareButton::volumeDown);
    DeviceTarget folding = phone;
    folding.appleFamily = AppleDeviceFamily::iPhoneDuo; // the model offers it no buttons
    model.rows = {folding};
    EXPECT_EQ(DeviceWindowState::of(areasOf(model), phone.id).hardware[1].state.disabledReason,
              "This device does not support this hardware control.");
    model.rows = {phone};

    EXPECT_FALSE(live.pairLine);
    model.pairState.iOSID = phone.id;
    EXPECT_FALSE(DeviceWindowState::of(areasOf(model), phone.id).pairLine) << "an idle pair shows no line";
    model.pairState.phase = shell::PairState::Phase::stopping;
    EXPECT_TRUE(DeviceWindowState::of(areasOf(model), phone.id).pairLine);

    DeviceWindowState gone = DeviceWindowState::of(areasOf(model), "iphone:left");
    EXPECT_EQ(gone.name, "Device");
    EXPECT_EQ(gone.link, std::nullopt);
    EXPECT_EQ(gone.hardware[1].button, HardwareButton::lock) << "the phone grouping";
}

} // namespace
} // namespace obrisk
