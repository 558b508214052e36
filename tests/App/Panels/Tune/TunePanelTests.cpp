/*
 * Checks the tune panel's rules as plain functions, without a widget or an app model. The tests
 * build device rows with row(), pass them in together with the fleet's work, and compare the
 * returned picker options, status line, sections and settings key by value.
 */
#include "App/Panels/Tune/TunePanel.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

// The part after the four-character prefix is passed on separately, so "avd:Lab" gives "Lab"; an
// id shorter than four characters would throw. The id is copied, not moved like the other strings,
// because substr reads it in the same call and the order of arguments is not fixed.
DeviceTarget row(std::string id, DeviceKind kind, std::string name, std::string detail,
                 DeviceAvailability availability = DeviceAvailability::ready()) {
    return DeviceTarget::make(id, kind, id.substr(4), std::move(name), std::move(detail),
                              std::move(availability));
}

TEST(TunePanel, AChoiceNamesItsDetailOnlyWhenAnotherReadsTheSameAndTheDetailSaysSomething) {
    const std::vector<DeviceTarget> targets{
        row("avd:Pixel_8", DeviceKind::emulator, "Pixel_8", "API 35"),
        row("sim:A", DeviceKind::simulator, "iPhone 16", ""),
        row("avd:Pixel 8", DeviceKind::emulator, "Pixel 8", "API 34"),
        row("sim:B", DeviceKind::simulator, "iPhone 16", ""),
        row("sim:C", DeviceKind::simulator, "iPad Air", "iOS 18.2"),
    };
    // "Pixel_8" and "Pixel 8" read the same once the underscore is shown as a space, so both get
    // their detail. The two iPhones also read the same but have an empty detail, and the iPad is
    // alone with its name, so these stay bare.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"avd:Pixel_8", "Pixel 8 (API 35)"},
        {"sim:A", "iPhone 16"},
        {"avd:Pixel 8", "Pixel 8 (API 34)"},
        {"sim:B", "iPhone 16"},
        {"sim:C", "iPad Air"},
    };
    EXPECT_EQ(TunePanel::options(targets), expected);
    EXPECT_TRUE(TunePanel::options({}).empty());
}

TEST(TunePanel, TheStatusLineFollowsTheFleetOperationThenTheDevicesState) {
    const DeviceTarget ready = row("avd:Lab", DeviceKind::emulator, "Lab", "Running");
    const DeviceTarget stopped =
        row("avd:Lab", DeviceKind::emulator, "Lab", "", DeviceAvailability::stopped());
    const DeviceTarget blocked = row("sim:A", DeviceKind::simulator, "iPhone 16", "Runtime missing",
                                     DeviceAvailability::blocked("no runtime"));
    using Control = TunePanel::Status::Control;
    struct Case {
        DeviceTarget target;
        std::optional<std::string> busy;
        bool pending;
        TunePanel::Status expected;
    };
    // Work in progress wins over the device's state, even with an operation pending. Without work,
    // a pending operation keeps Boot but disables it, and a blocked device shows its detail,
    // "Runtime missing", not the blocking reason.
    const Case cases[] = {
        {ready, "shutting down", false, {"Shutting Down", Control::spinner}},
        {stopped, "booting", true, {"Booting", Control::spinner}},
        {ready, std::nullopt, false, {"Running", Control::shutDown}},
        {stopped, std::nullopt, false, {"Shut down", Control::boot}},
        {stopped, std::nullopt, true, {"Shut down", Control::boot, false}},
        {blocked, std::nullopt, false, {"Runtime missing", Control::none}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TunePanel::status(c.target, c.busy, c.pending), c.expected) << c.expected.text;
    }
    // Both spaces survive, so words are capitalised in place.
    EXPECT_EQ(TunePanel::capitalised("cloning  the data"), "Cloning  The Data");
}

TEST(TunePanel, GuestSectionsNeedAReadyIdleEmulatorAndTheKeyMovesWithStateWorkAndRevision) {
    const DeviceTarget emulator = row("avd:Lab", DeviceKind::emulator, "Lab", "Running");
    DeviceTarget serialed = emulator;
    serialed.deviceID = "emulator-5554";
    EXPECT_EQ(TunePanel::sections(emulator, std::nullopt), (TunePanel::Sections{true, false}));
    EXPECT_EQ(TunePanel::sections(emulator, "trimming"), (TunePanel::Sections{false, false}));
    DeviceTarget stopped = emulator;
    stopped.availability = DeviceAvailability::stopped();
    EXPECT_EQ(TunePanel::sections(stopped, std::nullopt), (TunePanel::Sections{false, false}));
    EXPECT_EQ(TunePanel::sections(row("sim:A", DeviceKind::simulator, "iPhone 16", ""), std::nullopt),
              (TunePanel::Sections{false, true}));

    // The key joins device id, readiness, running work and revision with colons; without work the
    // third part is empty, hence the double colon.
    EXPECT_EQ(TunePanel::settingsKey(serialed, std::nullopt, 0), "emulator-5554:true::0");
    EXPECT_EQ(TunePanel::settingsKey(serialed, "shutting down", 7), "emulator-5554:true:shutting down:7");
    stopped.deviceID = "Lab";
    EXPECT_EQ(TunePanel::settingsKey(stopped, std::nullopt, 7), "Lab:false::7");
    EXPECT_EQ(TunePanel::busy({{"avd:Lab", "booting"}, {"sim:A", "erasing"}}, emulator), "booting");
    // Work on another device does not count.
    EXPECT_EQ(TunePanel::busy({{"sim:A", "erasing"}}, emulator), std::nullopt);
}

} // namespace
} // namespace obrisk
