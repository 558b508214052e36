#include "App/Model/ControlFeature.h"
#include "Devices/Contract/DeviceTarget.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using enum HardwareButton;

struct FamilyCase {
    const char* name;
    DeviceKind kind;
    std::optional<AppleDeviceFamily> family;
    bool isIPad;
    DeviceAvailability availability;
    std::optional<std::string_view> reason;
    ControlDeviceFormFactor formFactor;
    HardwareButtons buttons;
};

TEST(DeviceTarget, FamilyDecidesReasonFormFactorAndButtons) {
    const std::string blocked = "Unlock the watch\nThen try again.";
    const FamilyCase cases[] = {
        {"watch simulator",
         DeviceKind::simulator,
         AppleDeviceFamily::watch,
         false,
         DeviceAvailability::ready(),
         std::nullopt,
         ControlDeviceFormFactor::watch,
         {home, sideButton, crownUp, crownDown}},
        {"paired watch",
         DeviceKind::iPhone,
         AppleDeviceFamily::watch,
         false,
         DeviceAvailability::ready(),
         DeviceTargetMessages::watch,
         ControlDeviceFormFactor::watch,
         {}},
        {"blocked paired watch",
         DeviceKind::iPhone,
         AppleDeviceFamily::watch,
         false,
         DeviceAvailability::blocked(blocked),
         blocked,
         ControlDeviceFormFactor::watch,
         {}},
        {"tv simulator",
         DeviceKind::simulator,
         AppleDeviceFamily::appleTV,
         false,
         DeviceAvailability::stopped(),
         DeviceTargetMessages::television,
         ControlDeviceFormFactor::television,
         {}},
        {"duo",
         DeviceKind::iPhone,
         AppleDeviceFamily::iPhoneDuo,
         false,
         DeviceAvailability::ready(),
         DeviceTargetMessages::duo,
         ControlDeviceFormFactor::foldablePhone,
         {}},
        {"unknown family",
         DeviceKind::iPhone,
         AppleDeviceFamily::unknown,
         false,
         DeviceAvailability::ready(),
         DeviceTargetMessages::unknownFamily,
         ControlDeviceFormFactor::unknown,
         {}},
        {"unknown family iPad",
         DeviceKind::iPhone,
         AppleDeviceFamily::unknown,
         true,
         DeviceAvailability::ready(),
         DeviceTargetMessages::unknownFamily,
         ControlDeviceFormFactor::tablet,
         {}},
        {"no family",
         DeviceKind::iPhone,
         std::nullopt,
         false,
         DeviceAvailability::ready(),
         std::nullopt,
         ControlDeviceFormFactor::unknown,
         {home, lock, volumeUp, volumeDown}},
        {"blocked iPhone keeps control",
         DeviceKind::iPhone,
         AppleDeviceFamily::iPhone,
         false,
         DeviceAvailability::blocked("Locked"),
         std::nullopt,
         ControlDeviceFormFactor::phone,
         {home, lock, volumeUp, volumeDown}},
        {"iPad simulator",
         DeviceKind::simulator,
         AppleDeviceFamily::iPad,
         true,
         DeviceAvailability::ready(),
         std::nullopt,
         ControlDeviceFormFactor::tablet,
         {home, lock, volumeUp, volumeDown}},
        {"android phone",
         DeviceKind::androidPhone,
         std::nullopt,
         false,
         DeviceAvailability::ready(),
         std::nullopt,
         ControlDeviceFormFactor::phone,
         {home, back, recents, lock, volumeUp, volumeDown}},
        {"emulator",
         DeviceKind::emulator,
         std::nullopt,
         false,
         DeviceAvailability::ready(),
         std::nullopt,
         ControlDeviceFormFactor::unknown,
         {home, back, recents, lock, volumeUp, volumeDown}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceTarget target = DeviceTarget::make("x:1", c.kind, "1", "Device", "", c.availability);
        target.appleFamily = c.family;
        target.isIPad = c.isIPad;
        auto reason = target.unsupportedControlReason();
        EXPECT_EQ(reason, c.reason ? std::optional<std::string>(std::string(*c.reason)) : std::nullopt);
        EXPECT_EQ(target.formFactor(), c.formFactor);
        EXPECT_EQ(target.supportedHardwareButtons(), c.buttons);
    }
}

TEST(DeviceTarget, KindsReadBackOnlyFromTheirExactTexts) {
    EXPECT_EQ(choiceFromRaw<DeviceKind>("androidPhone"), DeviceKind::androidPhone);
    EXPECT_EQ(choiceFromRaw<DeviceKind>("Simulator"), std::nullopt);
    EXPECT_EQ(choiceFromRaw<DeviceKind>("iphone"), std::nullopt);
    EXPECT_EQ(rawValue(DeviceKind::iPhone), "iPhone");
    EXPECT_TRUE(isVirtual(DeviceKind::emulator));
    EXPECT_FALSE(isVirtual(DeviceKind::androidPhone));
    EXPECT_EQ(choiceFromRaw<ControlFeature>("statusBar"), ControlFeature::statusBar);
    EXPECT_EQ(declaredUnsupportedKey(ControlFeature::typing), "device_type");
    EXPECT_EQ(declaredUnsupportedKey(ControlFeature::openURL), "device_open_url");
    EXPECT_EQ(declaredUnsupportedKey(ControlFeature::clipboard), std::nullopt);
}

TEST(DeviceTarget, EveryFieldTakesPartInEquality) {
    DeviceTarget phone = DeviceTarget::make("android:R5", DeviceKind::androidPhone, "R5", "Pixel", "R5",
                                            DeviceAvailability::ready());
    DeviceTarget overWifi = phone;
    overWifi.linkName = "Wi-Fi";
    EXPECT_NE(phone, overWifi);
    DeviceTarget otherReason = phone;
    otherReason.availability = DeviceAvailability::blocked("The phone reports offline.");
    DeviceTarget sameReason = otherReason;
    EXPECT_EQ(otherReason, sameReason);
    sameReason.availability.reason = "The phone reports sideload.";
    EXPECT_NE(otherReason, sameReason);
}

} // namespace
} // namespace obrisk
