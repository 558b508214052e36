#include "DeviceManagement/PhoneLinks.h"

#include "DeviceManagement/BackendFailure.h"

#include "StandInTool.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <stdexcept>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// A debug bridge answering from a table of whole command lines; "!" fails the run, a line missing
// from the table fails it too. Every run is logged.
struct ScriptedBridge {
    std::map<std::string, std::string> answers;
    std::optional<std::vector<MdnsService>> services;
    std::vector<std::string> log;
    int servicesAsked = 0;

    AdbCommands commands() {
        AdbCommands adb;
        adb.run = [this](std::vector<std::string> arguments,
                         Clock::Duration) -> boost::asio::awaitable<std::string> {
            std::string line;
            for (const auto& argument : arguments) {
                line += (line.empty() ? "" : " ") + argument;
            }
            log.push_back(line);
            auto found = answers.find(line);
            if (found == answers.end() || found->second == "!") {
                throw std::runtime_error("adb exited 1");
            }
            co_return found->second;
        };
        adb.services = [this]() -> boost::asio::awaitable<std::optional<std::vector<MdnsService>>> {
            ++servicesAsked;
            co_return services;
        };
        return adb;
    }
    int count(const std::string& line) const { return static_cast<int>(std::ranges::count(log, line)); }
};

const std::string header = "List of devices attached\n";

MdnsService tlsService(const std::string& serial, const std::string& address) {
    return {"adb-" + serial + "-Xk2p", "_adb-tls-connect._tcp.", address};
}

struct PhoneLinksTest : testing::Test {
    ScriptedBridge bridge;
    AdbRoutes routes;
    PhoneLinks links{bridge.commands(), routes};
};

TEST_F(PhoneLinksTest, ChoiceTakesUsableUsbBeforeWifiAndRecordsIt) {
    struct Case {
        const char* name;
        std::string listing;
        std::optional<AdbRoutes::Route> route;
        bool wifiListed;
    };
    const Case cases[] = {
        {"both usable",
         "R58N device usb:1-1 model:Pixel_8 transport_id:1\n10.0.0.7:5555 device transport_id:2\n",
         AdbRoutes::Route{"R58N", AdbLink::usb}, true},
        {"USB not allowed", "R58N unauthorized usb:1-1 transport_id:1\n10.0.0.7:5555 device transport_id:2\n",
         AdbRoutes::Route{"10.0.0.7:5555", AdbLink::wifi}, true},
        {"nothing usable", "R58N offline usb:1-1 transport_id:1\n10.0.0.7:5555 offline transport_id:2\n",
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBridge bridge;
        bridge.services = std::vector<MdnsService>{{"x", "_adb-tls-connect._tcp.", "10.0.0.7:5555"}};
        bridge.answers = {{"devices -l", header + c.listing},
                          {"-s R58N shell getprop ro.serialno", "R58N\n"},
                          {"-s 10.0.0.7:5555 shell getprop ro.serialno", "R58N\n"}};
        AdbRoutes routes;
        PhoneLinks links(bridge.commands(), routes);
        EXPECT_EQ(runToEnd(links.choose("R58N", false)), c.route);
        EXPECT_EQ(routes.route("R58N"), c.route);
        // The phone's entries are there whatever their state (a Wi-Fi link joins it only through
        // the serial read over it, which an unusable link cannot give).
        auto phone = runToEnd(links.transports("R58N"));
        ASSERT_TRUE(phone);
        EXPECT_TRUE(phone->usb);
        EXPECT_EQ(phone->wifi.has_value(), c.wifiListed);
    }
}

TEST_F(PhoneLinksTest, AnUnreadableListIsNoTransportsButDiscoveryStillRuns) {
    bridge.answers = {{"devices -l", "!"}};
    bridge.services = std::vector<MdnsService>{};
    EXPECT_THROW(runToEnd(links.transports("R58N")), std::runtime_error);
    EXPECT_EQ(runToEnd(links.choose("R58N", false)), std::nullopt);
    EXPECT_EQ(bridge.servicesAsked, 0);
    EXPECT_EQ(runToEnd(links.choose("R58N", true)), std::nullopt);
    EXPECT_EQ(bridge.servicesAsked, 1);
    EXPECT_EQ(routes.route("R58N"), std::nullopt);
}

// Which Wi-Fi transports survive the listing: stale address links go, unless this process made
// them; service-name links always stay; a bridge that cannot list services prunes nothing.
TEST_F(PhoneLinksTest, StaleAddressTransportsArePruned) {
    const std::string listing = header + "192.168.1.20:5555 device transport_id:1\n"
                                         "192.168.1.21:5555 device transport_id:2\n"
                                         "adb-B-1._adb-tls-connect._tcp. device transport_id:3\n";
    struct Case {
        const char* name;
        std::optional<std::vector<MdnsService>> services;
        bool ours21;
        std::vector<std::string> serials;
    };
    const Case cases[] = {
        {"nothing advertised", std::vector<MdnsService>{}, false, {"B"}},
        {"one advertised", std::vector<MdnsService>{tlsService("A", "192.168.1.20:5555")}, false, {"A", "B"}},
        {"other type",
         std::vector<MdnsService>{{"a", "_adb-tls-pairing._tcp.", "192.168.1.20:5555"}},
         false,
         {"B"}},
        {"one ours", std::vector<MdnsService>{}, true, {"C", "B"}},
        {"no service list", std::nullopt, false, {"A", "C", "B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBridge bridge;
        bridge.services = c.services;
        bridge.answers = {{"devices -l", listing},
                          {"-s 192.168.1.20:5555 shell getprop ro.serialno", "A"},
                          {"-s 192.168.1.21:5555 shell getprop ro.serialno", "C"},
                          {"-s adb-B-1._adb-tls-connect._tcp. shell getprop ro.serialno", "B"}};
        AdbRoutes routes;
        if (c.ours21) {
            routes.markConnected("192.168.1.21:5555", "C");
        }
        PhoneLinks links(bridge.commands(), routes);
        std::vector<std::string> serials;
        for (const auto& phone : runToEnd(links.phones())) {
            serials.push_back(phone.serial);
        }
        EXPECT_EQ(serials, c.serials);
    }
}

TEST_F(PhoneLinksTest, SerialsAreAskedOncePerTransportAndNeverOfEmulators) {
    bridge.answers = {{"devices -l", header + "emulator-5554 device transport_id:1\n"
                                              "R58N device usb:1-1 transport_id:2\n"
                                              "R59X device usb:1-2 transport_id:3\n"
                                              "R60Y unauthorized usb:1-3 transport_id:4\n"},
                      {"-s R58N shell getprop ro.serialno", "  R58N-REAL\r\n"},
                      {"-s R59X shell getprop ro.serialno", "two words\n"}};
    auto phones = runToEnd(links.phones());
    ASSERT_EQ(phones.size(), 3u);
    EXPECT_EQ(phones[0].serial, "R58N-REAL");
    EXPECT_EQ(phones[1].serial, "R59X") << "an answer that is no serial leaves the token";
    EXPECT_EQ(phones[2].serial, "R60Y");
    runToEnd(links.phones());
    EXPECT_EQ(bridge.count("-s R58N shell getprop ro.serialno"), 1);
    EXPECT_EQ(bridge.count("-s R59X shell getprop ro.serialno"), 2) << "not cached";
    EXPECT_EQ(bridge.count("-s R60Y shell getprop ro.serialno"), 0);
    EXPECT_EQ(bridge.count("-s emulator-5554 shell getprop ro.serialno"), 0);
    EXPECT_EQ(bridge.servicesAsked, 0) << "no address transport";

    // A transport the bridge renumbered is a new transport.
    bridge.answers["devices -l"] = header + "R58N device usb:1-1 transport_id:9\n";
    runToEnd(links.phones());
    EXPECT_EQ(bridge.count("-s R58N shell getprop ro.serialno"), 2);
}

// Discovery walks the phone's advertised services in order. Each case scripts the first
// candidate's connect answer and who answers behind it; the second candidate is always the phone.
TEST_F(PhoneLinksTest, DiscoveryConnectsConfirmsAndRemembersOnlyItsOwnLinks) {
    const std::string first = "10.0.0.1:40001";
    const std::string second = "10.0.0.2:40002";
    struct Case {
        const char* name;
        std::string connect; // answer of "connect <first>"
        std::string serial; // serial reported behind <first>
        bool markedBefore;
        std::string chosen;
        bool disconnected; // first was disconnected
        bool keptOurs; // first still among the links connected by us
    };
    const Case cases[] = {
        {"connected", "connected to " + first, "R58N", false, first, false, true},
        {"was already there", "already connected to " + first, "R58N", false, first, false, false},
        // A failed connect is disconnected and stays among the links of ours.
        {"refused", "failed to connect to " + first, "R58N", false, second, true, true},
        {"connect fails", "!", "R58N", false, second, true, true},
        {"another phone", "connected to " + first, "OTHER", false, second, true, false},
        {"another phone, already there", "already connected to " + first, "OTHER", false, second, false,
         false},
        {"ours, another phone", "connected to " + first, "OTHER", true, second, true, true},
        {"ours, refused", "failed to connect", "R58N", true, second, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBridge bridge;
        bridge.services = std::vector<MdnsService>{
            {"adb-R58NX-1", "_adb-tls-connect._tcp.", "10.0.0.9:1"}, // another serial's prefix
            tlsService("R58N", first),
            tlsService("R58N", second),
        };
        bridge.answers = {
            {"connect " + first, c.connect},
            {"connect " + second, "connected to " + second},
            {"devices -l", header + first + " device transport_id:1\n" + second + " device transport_id:2\n"},
            {"-s " + first + " shell getprop ro.serialno", c.serial},
            {"-s " + second + " shell getprop ro.serialno", "R58N"},
            {"disconnect " + first, "disconnected"}};
        AdbRoutes routes;
        if (c.markedBefore) {
            routes.markConnected(first, "R58N");
        }
        PhoneLinks links(bridge.commands(), routes);
        auto route = runToEnd(links.discoverWifi("R58N"));
        ASSERT_TRUE(route);
        EXPECT_EQ(*route, (AdbRoutes::Route{c.chosen, AdbLink::wifi}));
        EXPECT_EQ(bridge.count("connect 10.0.0.9:1"), 0);
        EXPECT_EQ(bridge.count("disconnect " + first), c.disconnected ? 1 : 0);
        EXPECT_EQ(routes.isConnectedByUs(first), c.keptOurs);
        // Only links this process made are ever disconnected later.
        bridge.log.clear();
        runToEnd(links.disconnectOurs("R58N"));
        EXPECT_EQ(bridge.count("disconnect " + first), c.keptOurs ? 1 : 0);
        EXPECT_FALSE(routes.isConnectedByUs(first));
        EXPECT_FALSE(routes.isConnectedByUs(second));
    }
}

TEST_F(PhoneLinksTest, DiscoveryWithoutServicesFindsNothing) {
    bridge.answers = {{"devices -l", header}};
    for (auto services :
         {std::optional<std::vector<MdnsService>>{}, std::optional(std::vector<MdnsService>{})}) {
        bridge.services = services;
        EXPECT_EQ(runToEnd(links.choose("R58N", true)), std::nullopt);
    }
    EXPECT_EQ(bridge.log, (std::vector<std::string>{"devices -l", "devices -l"}));
}

TEST_F(PhoneLinksTest, PairingChecksItsInputsBeforeRunningAnything) {
    struct Case {
        std::string address, code;
        bool runs;
    };
    const Case cases[] = {
        {"192.168.1.20:37099", "123456", true},
        {"10.0.0.1:1", "000000", true},
        {"10.0.0.1:65535", "999999", true},
        {"+10.0.0.1:+80", "123456", true}, // signed numbers read as numbers
        // Four characters or more, each a number of any script.
        {"192.168.1.20:37099", "1234", true},
        {"192.168.1.20:37099", "12345", true},
        {"192.168.1.20:37099", "1234567", true},
        {"10.0.0.1:1", "\u0661\u0662\u0663\u0664\u0665\u0666", true},
        {"10.0.0.1:1", "12\u00bd4", true},
        {"192.168.1.20:37099", "123", false},
        {"192.168.1.20:37099", "\u0661\u0662\u0663", false},
        {"192.168.1.20:37099", "1234\xff", false},
        {"192.168.1.20:37099", "1\u03012345", false},
        {"192.168.1.20:37099", "12345 ", false},
        {"192.168.1.20:37099", "12a456", false},
        {"192.168.1.20:37099", "", false},
        {"phone.local:37099", "123456", false},
        {"192.168.1.20", "123456", false},
        {"192.168.1.256:37099", "123456", false},
        {"192.168.1.20:0", "123456", false},
        {"192.168.1.20:65536", "123456", false},
        {"192.168.1:37099", "123456", false},
        {"192.168..20:37099", "123456", false},
        {"[fe80::1]:37099", "123456", false},
        {"192.168.1.20:37099:1", "123456", false},
        {"192.168.1.20: 37099", "123456", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address + " / " + c.code);
        bridge.log.clear();
        bridge.answers = {{"pair " + c.address + " " + c.code, "Successfully paired to " + c.address + "\n"}};
        if (c.runs) {
            EXPECT_EQ(runToEnd(links.pair(c.address, c.code)), "Successfully paired to " + c.address);
        } else {
            try {
                runToEnd(links.pair(c.address, c.code));
                ADD_FAILURE() << "accepted";
            } catch (const BackendFailure& failure) {
                EXPECT_EQ(failure.message(), PhoneLinks::pairingInputMessage);
            }
            EXPECT_TRUE(bridge.log.empty());
        }
    }
}

TEST_F(PhoneLinksTest, PairingFailuresCarryTheBridgesWords) {
    bridge.answers = {
        {"pair 10.0.0.1:37099 123456", "\nFailed: Wrong password or connection was dropped.\n"}};
    try {
        runToEnd(links.pair("10.0.0.1:37099", "123456"));
        ADD_FAILURE() << "accepted";
    } catch (const BackendFailure& failure) {
        EXPECT_EQ(failure.kind(), BackendFailure::Kind::unavailable);
        EXPECT_EQ(failure.message(), "Failed: Wrong password or connection was dropped.");
    }
    // A run that fails passes its own failure on.
    bridge.answers.clear();
    EXPECT_THROW(runToEnd(links.pair("10.0.0.1:37099", "123456")), std::runtime_error);
}

TEST(TransportPolicy, UnavailableMessageNamesTheLostLink) {
    const std::string hint = "On the phone, turn on Settings > Developer options > Wireless debugging, then "
                             "pair this computer with Pair over Wi-Fi.";
    EXPECT_EQ(TransportPolicy::unavailableMessage("Pixel 8", true),
              "Pixel 8 lost its USB link and no Wi-Fi link was found. " + hint);
    EXPECT_EQ(TransportPolicy::unavailableMessage("", false),
              " disconnected from adb and no Wi-Fi link was found. " + hint);
}

} // namespace
} // namespace obrisk
