#include "App/Shell/ViewModel/HardwareControls.h"

#include "FakeShellModel.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using shell::ConnectionPhase;
using shell::DeviceKind;
using shell::DeviceTarget;
using shell::HardwareButton;
using test::FakeShellModel;

void show(FakeShellModel& model, DeviceTarget target, ConnectionPhase phase) {
    model.rows = {target};
    model.selected = target.id;
    model.shownPhase = std::move(phase);
}

DeviceTarget watch() {
    DeviceTarget target =
        DeviceTarget::make("sim:w", DeviceKind::simulator, "w", "Watch", "", DeviceAvailability::ready());
    target.appleFamily = AppleDeviceFamily::watch;
    return target;
}

TEST(HardwareControls, TooltipsSayWhyAButtonCannotBePressedOrShowItsShortcut) {
    struct Row {
        const char* name;
        DeviceTarget target;
        ConnectionPhase phase;
        bool takenOver;
        HardwareButton button;
        const char* tooltip;
    };
    DeviceTarget emulator =
        DeviceTarget::make("emulator:e", DeviceKind::emulator, "e", "Pixel", "", DeviceAvailability::ready());
    DeviceTarget simulator =
        DeviceTarget::make("sim:s", DeviceKind::simulator, "s", "iPhone", "", DeviceAvailability::ready());
    const Row rows[] = {
        {"connecting", simulator, ConnectionPhase::connecting(), false, HardwareButton::lock,
         "Lock: Connect a device first."},
        {"android back", emulator, ConnectionPhase::live(), false, HardwareButton::back,
         "Back (Ctrl+Backspace)"},
        {"android side", emulator, ConnectionPhase::live(), false, HardwareButton::sideButton,
         "Side Button: This device does not support this hardware control."},
        {"watch crown press", watch(), ConnectionPhase::live(), false, HardwareButton::home,
         "Press Digital Crown (Ctrl+Shift+H)"},
        {"watch crown turn", watch(), ConnectionPhase::live(), false, HardwareButton::crownUp,
         "Turn Crown Up"},
        {"taken over", simulator, ConnectionPhase::live(), true, HardwareButton::home,
         "Home: Take back the simulator's input to use hardware controls."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeShellModel model;
        show(model, row.target, row.phase);
        if (row.takenOver) {
            model.takeovers = {row.target.id};
        }
        EXPECT_EQ(HardwareControls::tooltip(model, model, row.button), row.tooltip);
    }
    FakeShellModel none;
    EXPECT_EQ(HardwareControls::tooltip(none, none, HardwareButton::home), "Home: Connect a device first.");
    EXPECT_EQ(HardwareControls::symbol(HardwareButton::home, ControlDeviceFormFactor::watch),
              "digitalcrown.horizontal.press");
}

TEST(HardwareControls, GroupsFollowTheFormFactorAndRecordGivesWayToTheStopPill) {
    using B = HardwareButton;
    EXPECT_EQ(HardwareControls::groups(ControlDeviceFormFactor::watch),
              (std::vector<std::vector<B>>{{B::home, B::sideButton}, {B::crownUp, B::crownDown}}));
    EXPECT_EQ(HardwareControls::groups(std::nullopt),
              (std::vector<std::vector<B>>{{B::home, B::lock}, {B::volumeDown, B::volumeUp}}));
    DeviceTarget emulator = DeviceTarget::make("avd:P", DeviceKind::emulator, "emulator-5554", "Pixel", "",
                                               DeviceAvailability::ready());
    EXPECT_EQ(HardwareControls::groups(emulator.formFactor(), emulator.supportedHardwareButtons()),
              (std::vector<std::vector<B>>{
                  {B::back, B::home, B::recents}, {B::lock}, {B::volumeDown, B::volumeUp}}))
        << "an Android device gets Back and Recents beside Home";
    EXPECT_EQ(HardwareControls::title(B::recents, std::nullopt), "Recents");

    FakeShellModel model;
    show(model,
         DeviceTarget::make("sim:s", DeviceKind::simulator, "s", "iPhone", "", DeviceAvailability::ready()),
         ConnectionPhase::live());
    model.live = {"sim:s"};
    model.unsupported[shell::ControlFeature::recording] = "This device can't record its screen.";
    EXPECT_EQ(HardwareControls::record(model, model, model)->disabledReason,
              "This device can't record its screen.");
    model.recordings["sim:s"] = std::chrono::system_clock::now();
    EXPECT_EQ(HardwareControls::record(model, model, model), std::nullopt);

    EXPECT_EQ(HardwareControls::screenshotTarget(model, model), "sim:s");
    model.popped = {{"sim:k"}, {}, "sim:k"};
    model.live.insert("sim:k");
    EXPECT_EQ(HardwareControls::screenshotTarget(model, model), "sim:k") << "the key device window's device";

    EXPECT_EQ(HardwareControls::elapsed(7.9), "0:07");
    EXPECT_EQ(HardwareControls::elapsed(754), "12:34");
    EXPECT_EQ(HardwareControls::elapsed(3723), "1:02:03");
}

} // namespace
} // namespace obrisk
