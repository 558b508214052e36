#include "Devices/iPhone/Wifi/WifiGuideState.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace obrisk {
namespace wifiGuideStateTests {

using S = WifiGuideState::Status;
using A = WifiGuideState::Action;
using C = WifiFailure::Case;
using Net = LocalNetworkState;

std::string describe(const WifiGuideState& state) {
    return fmt::format("cable={} paired={} reachable={} working={} permission={} failure={} ready={}",
                       state.cable, state.paired, state.reachable, state.working,
                       static_cast<int>(state.permission), state.failure ? state.failure->message() : "none",
                       state.hasReadyWifiRoute);
}

TEST(WifiGuideState, StepsFollowTheDeviceFromCableToWifi) {
    struct Row {
        WifiGuideState state;
        S usb, trust, wireless;
        const char* usbDetail;
        const char* wirelessTitle;
        const char* wirelessDetail;
    };
    const Row rows[] = {
        {{},
         S::current,
         S::waiting,
         S::waiting,
         "Connect this device to this computer",
         "Pair for Wi-Fi",
         "Available once the cable is connected."},
        {{.cable = true},
         S::done,
         S::current,
         S::current,
         "Connected with a cable",
         "Pair for Wi-Fi",
         "Choose Pair for Wi-Fi below."},
        {{.cable = true, .working = true},
         S::done,
         S::current,
         S::current,
         "Connected with a cable",
         "Pair for Wi-Fi",
         "Follow any prompt on the device."},
        {{.working = true},
         S::current,
         S::waiting,
         S::waiting,
         "Connect this device to this computer",
         "Pair for Wi-Fi",
         "Follow any prompt on the device."},
        {{.paired = true},
         S::done,
         S::done,
         S::current,
         "Only needed for setup",
         "Go wireless",
         "Paired. Waiting for the device on this network."},
        {{.cable = true, .paired = true},
         S::done,
         S::done,
         S::current,
         "Connected with a cable",
         "Go wireless",
         "Paired. Waiting for the device on this network."},
        {{.paired = true,
          .reachable = true,
          .permission = Net::denied,
          .failure = WifiFailure(C::noCable),
          .hasReadyWifiRoute = true},
         S::done,
         S::done,
         S::done,
         "Only needed for setup",
         "Go wireless",
         "Available over Wi-Fi"},
    };
    for (const Row& row : rows) {
        const auto steps = row.state.steps();
        SCOPED_TRACE(describe(row.state));
        EXPECT_EQ(steps[0], (WifiGuideState::Step{"Connect with USB", row.usbDetail, row.usb}));
        EXPECT_EQ(steps[1].title, "Trust this computer");
        EXPECT_EQ(steps[1].status, row.trust);
        EXPECT_EQ(steps[2], (WifiGuideState::Step{row.wirelessTitle, row.wirelessDetail, row.wireless}));
    }
    EXPECT_EQ(WifiGuideState{.paired = true}.steps()[1].detail, "Trusted");
    EXPECT_EQ(WifiGuideState{.cable = true}.steps()[1].detail, "Unlock the device and tap Trust if asked");
    EXPECT_EQ(WifiGuideState{}.steps()[1].detail, "Unlock the device after connecting");
}

TEST(WifiGuideState, ProblemShowsOnlyWhileTheDeviceIsNotWorkingOverWifi) {
    const WifiFailure declined(C::trustDeclined);
    const std::pair<WifiGuideState, std::optional<WifiFailure>> table[] = {
        {{}, std::nullopt},
        {{.paired = true}, std::nullopt}, // permission not known yet
        {{.paired = true, .permission = Net::allowed}, WifiFailure(C::sameNetwork)},
        {{.cable = true, .paired = true, .permission = Net::allowed}, std::nullopt},
        {{.paired = true, .permission = Net::denied}, WifiFailure(C::localNetworkDenied)},
        {{.paired = true, .reachable = true, .permission = Net::denied}, std::nullopt},
        {{.cable = true, .failure = declined}, declined},
        {{.paired = true, .permission = Net::denied, .failure = declined}, declined},
        {{.failure = declined, .hasReadyWifiRoute = true}, std::nullopt},
        {{.permission = Net::denied}, std::nullopt},
    };
    for (const auto& [state, expected] : table) {
        EXPECT_EQ(state.problem(), expected) << describe(state);
    }
}

TEST(WifiGuideState, OfferedActionFollowsPairingUnlessOneIsChosen) {
    const std::pair<WifiGuideState, A> table[] = {
        {{}, A::none},
        {{.cable = true}, A::pair},
        {{.cable = true, .working = true}, A::none},
        {{.cable = true, .hasReadyWifiRoute = true}, A::none},
        {{.paired = true}, A::forget},
        {{.cable = true, .paired = true}, A::forget},
        {{.paired = true, .reachable = true}, A::none},
    };
    for (const auto& [state, expected] : table) {
        EXPECT_EQ(state.action(), expected) << describe(state);
    }
    const WifiGuideState working{.cable = true, .working = true};
    EXPECT_EQ(working.action(A::forget), A::forget);
    EXPECT_EQ(WifiGuideState{.cable = true}.action(A::none), A::none);
}

TEST(WifiGuideState, EqualityWeighsTheFailureText) {
    const WifiGuideState a{.failure = WifiFailure::other("timed out")};
    EXPECT_EQ(a, (WifiGuideState{.failure = WifiFailure::other("timed out")}));
    EXPECT_NE(a, (WifiGuideState{.failure = WifiFailure::other("refused")}));
    EXPECT_NE(a, WifiGuideState{});
}

} // namespace wifiGuideStateTests
} // namespace obrisk
