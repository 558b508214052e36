#include "App/Kit/Look/DeviceFrameSkin.h"

#include "Devices/Contract/ShellGeometryPrinters.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using FF = ControlDeviceFormFactor;
using P = DeviceFrameProfile;

TEST(DeviceFrameSkin, AndroidDevicesGetTheAndroidFrameAndOthersGoByFormFactor) {
    EXPECT_EQ(frameProfile(true, FF::tablet), P::android);
    const std::pair<FF, P> byFactor[] = {{FF::phone, P::phone},           {FF::tablet, P::tablet},
                                         {FF::watch, P::watch},           {FF::foldablePhone, P::foldable},
                                         {FF::television, P::television}, {FF::unknown, P::unknown}};
    for (auto [factor, profile] : byFactor) {
        EXPECT_EQ(frameProfile(false, factor), profile);
    }
}

TEST(DeviceFrameSkin, RadiusFractionsByProfileAndWatchType) {
    EXPECT_EQ(frameRadiusFraction(P::phone, std::nullopt), 0.145);
    EXPECT_EQ(frameRadiusFraction(P::tablet, std::nullopt), 0.025);
    EXPECT_EQ(frameRadiusFraction(P::foldable, std::nullopt), 0.07);
    EXPECT_EQ(frameRadiusFraction(P::television, std::nullopt), 0.0); // present: square corners
    EXPECT_EQ(frameRadiusFraction(P::android, std::nullopt), std::nullopt);
    EXPECT_EQ(frameRadiusFraction(P::unknown, std::nullopt), std::nullopt);
    EXPECT_EQ(frameRadiusFraction(P::watch, std::nullopt), 0.245); // a real watch
    const std::pair<const char*, double> watches[] = {
        {"com.apple.CoreSimulator.SimDeviceType.Apple-Watch-SE-40mm", 0.174},
        {"com.apple.CoreSimulator.SimDeviceType.Apple-Watch-SE-44mm", 0.185},
        {"com.apple.CoreSimulator.SimDeviceType.Apple-Watch-Ultra-2-49mm", 0.27},
        {"com.apple.CoreSimulator.SimDeviceType.Apple-Watch-Series-9-45mm", 0.245},
        {"Apple-Watch-SE-40mm", 0.174}, // no dots: the whole identifier
        {"com.apple.Apple-Watch-SE-40mm.", 0.174}, // empty components are dropped
        {"", 0.245},
    };
    for (auto [type, fraction] : watches) {
        EXPECT_EQ(frameRadiusFraction(P::watch, std::string(type)), fraction) << type;
    }
}

TEST(DeviceFrameSkin, TelevisionAndUnknownAreDrawnPlainAndSkinsCompareByEveryNub) {
    EXPECT_EQ(DeviceFrameSkin::skin(P::television), DeviceFrameSkin::plain());
    EXPECT_EQ(DeviceFrameSkin::skin(P::unknown), DeviceFrameSkin::plain());
    EXPECT_TRUE(DeviceFrameSkin::plain().nubs.empty());
    EXPECT_EQ(DeviceFrameSkin::plain().rim, 2.0);
    EXPECT_EQ(DeviceFrameSkin::skin(P::foldable).hinge, true);
    DeviceFrameSkin changed = DeviceFrameSkin::phone();
    changed.nubs[4].proud = 3.0;
    EXPECT_NE(changed, DeviceFrameSkin::phone());
}

} // namespace
} // namespace obrisk
