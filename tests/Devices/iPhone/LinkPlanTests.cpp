/*
 * Checks the choices made before connecting to a phone: how an address is written for the network
 * calls, which of several addresses is taken, whether cable or Wi-Fi is used, and the line that
 * describes a direct route.
 */
#include "Devices/iPhone/Wifi/LinkPlan.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

TEST(WifiAddress, HostTextGivesLinkLocalAddressesTheirInterface) {
    // The interface is added after a percent sign only to link-local addresses that name none yet;
    // an empty name after the sign counts as none. Capitals are recognised and kept, and outer
    // spaces are cut.
    const std::tuple<std::string, std::optional<std::string>, std::string> table[] = {
        {"[fe80::1]", "en0", "fe80::1%en0"},
        {"fe80::1", std::nullopt, "fe80::1"},
        {"fe80::1", "", "fe80::1"},
        {"fe80::1%en5", "en0", "fe80::1%en5"},
        {"fe80::1%", "en0", "fe80::1%en0"},
        {"FE80::2", "en0", "FE80::2%en0"},
        {"2001:db8::5", "en0", "2001:db8::5"},
        {" 10.0.0.7 ", "en0", "10.0.0.7"},
    };
    for (const auto& [address, interface, expected] : table) {
        EXPECT_EQ(WifiAddress::host(address, interface), expected) << address;
    }
}

TEST(WifiAddress, PrefersIPv4ThenRoutableIPv6) {
    using List = std::vector<std::string>;
    // The kind of address decides, not its place in the list: IPv4 wins from the last place.
    // Between equals the first is taken.
    EXPECT_EQ(WifiAddress::preferred(List{"fe80::1", "2001:db8::5", "10.0.0.7"}), "10.0.0.7");
    EXPECT_EQ(WifiAddress::preferred(List{"fe80::1", "2001:db8::5"}), "2001:db8::5");
    EXPECT_EQ(WifiAddress::preferred(List{"fe80::1", "fe80::2"}), "fe80::1");
    EXPECT_EQ(WifiAddress::preferred(List{}), std::nullopt);
}

TEST(LinkPlan, CableWinsThenPairingAndReachability) {
    using C = LinkPlan::Case;
    // The arguments are cable, paired and reachable. A cable needs neither of the others.
    EXPECT_EQ(LinkPlan::choose(true, false, false).which(), C::usb);
    EXPECT_EQ(LinkPlan::choose(true, false, false).label(), "USB");
    EXPECT_EQ(LinkPlan::choose(false, true, true).label(), "Wi-Fi");
    const LinkPlan unpaired = LinkPlan::choose(false, false, true);
    EXPECT_EQ(unpaired.which(), C::unavailable);
    EXPECT_EQ(unpaired.text(), "Plug in the iPhone, or pair it once to go wireless.");
    EXPECT_EQ(unpaired.label(), std::nullopt);
    EXPECT_EQ(LinkPlan::afterCableRemoved(true, false).text(),
              "Wake the iPhone and join the same Wi-Fi network as this computer.");
}

TEST(WifiRoute, HeaderIsNoneWhenAFieldWouldBreakTheLine) {
    // Spaces separate the fields and a newline ends the line, so a name such as "My Phone" would
    // read as two fields.
    WifiRoute route{"192.168.1.20", 49152, "Phone", {}};
    const std::string line = "direct 192.168.1.20 49152 Phone 0\n";
    EXPECT_EQ(route.header(), AgentWire::Bytes(line.begin(), line.end()));
    route.hostName = "My Phone";
    EXPECT_EQ(route.header(), std::nullopt);
}

} // namespace
} // namespace obrisk
