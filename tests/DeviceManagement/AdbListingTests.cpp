#include "DeviceManagement/AdbListing.h"
#include "DeviceManagement/AdbRoutes.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

TEST(AdbEntry, LinesOfTheDeviceList) {
    struct Case {
        std::string line;
        std::optional<AdbEntry> entry;
    };
    const Case cases[] = {
        {"List of devices attached", std::nullopt},
        {"* daemon started successfully", std::nullopt},
        {"R58N123ABC", std::nullopt},
        {" \t ", std::nullopt},
        {"R58N123ABC   device usb:1-1 product:a model:Pixel_8_Pro device:b transport_id:3",
         AdbEntry{"R58N123ABC", "device", "Pixel 8 Pro", "3", AdbLink::usb}},
        {"192.168.1.20:5555\tdevice product:a model:Pixel transport_id:4",
         AdbEntry{"192.168.1.20:5555", "device", "Pixel", "4", AdbLink::wifi}},
        {"adb-R58N123ABC-AbCdEf._adb-tls-connect._tcp device",
         AdbEntry{"adb-R58N123ABC-AbCdEf._adb-tls-connect._tcp", "device", {}, {}, AdbLink::wifi}},
        {"adb-R58N123ABC-AbCdEf._adb-tls-connect._tcp device usb:1-1",
         AdbEntry{"adb-R58N123ABC-AbCdEf._adb-tls-connect._tcp", "device", {}, {}, AdbLink::usb}},
        {"R58N123ABC unauthorized", AdbEntry{"R58N123ABC", "unauthorized", {}, {}, AdbLink::usb}},
        {"emulator-5554 offline", AdbEntry{"emulator-5554", "offline", {}, {}, AdbLink::usb}},
        // An indented header is not recognised; an empty model is present.
        {" List of devices attached", AdbEntry{"List", "of", {}, {}, AdbLink::usb}},
        {"X device model: model:second", AdbEntry{"X", "device", "", {}, AdbLink::usb}},
        // Non-breaking and ideographic spaces separate words too.
        {"X\u00a0device\u3000transport_id:9", AdbEntry{"X", "device", {}, "9", AdbLink::usb}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(AdbEntry::fromLine(c.line), c.entry);
    }
    auto all = AdbEntry::parse("List of devices attached\nR58N123ABC device transport_id:3\n\n"
                               "192.168.1.20:5555 offline\n");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].transportKey(), "R58N123ABC#3");
    EXPECT_EQ(all[1].transportKey(), "192.168.1.20:5555#-");
}

TEST(MdnsService, OnlyThreeWordLinesWithAnAddress) {
    auto services = MdnsService::parse("List of discovered mdns services\n"
                                       "adb-R58N123ABC-AbCdEf\t_adb-tls-connect._tcp\t192.168.1.20:37415\n"
                                       "adb-X _adb-tls-pairing._tcp 192.168.1.20:40000\n"
                                       "a b c\n"
                                       "a b c:1 d\n");
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[0],
              (MdnsService{"adb-R58N123ABC-AbCdEf", "_adb-tls-connect._tcp", "192.168.1.20:37415"}));
    EXPECT_EQ(services[1].type, "_adb-tls-pairing._tcp");
}

struct MergeCase {
    const char* what;
    std::vector<AdbEntry> entries;
    std::map<std::string, std::string> serials;
    bool verifyAll = false, includeEmulators = false;
    // serial: preferred token (or "-" for none), "U" / "W" / "UW" for the filled slots
    std::vector<std::tuple<std::string, std::string, std::string>> expected;
};

TEST(PhoneTransports, MergeGroupsTransportsByTheirPhone) {
    AdbEntry usb{"R58N123ABC", "device", {}, "3", AdbLink::usb};
    AdbEntry usbOffline{"R58N123ABC", "offline", {}, "3", AdbLink::usb};
    AdbEntry wifi{"192.168.1.20:5555", "device", {}, "4", AdbLink::wifi};
    AdbEntry wifiOffline{"192.168.1.20:5555", "offline", {}, "4", AdbLink::wifi};
    AdbEntry secondUSB{"OTHER", "device", {}, "5", AdbLink::usb};
    AdbEntry secondUSBOffline{"OTHER", "offline", {}, "5", AdbLink::usb};
    AdbEntry emulator{"emulator-5554", "device", {}, "6", AdbLink::usb};
    std::map<std::string, std::string> wifiKnown{{"192.168.1.20:5555#4", "R58N123ABC"}};
    std::map<std::string, std::string> bothSame{{"OTHER#5", "R58N123ABC"}};
    const MergeCase cases[] = {
        {"USB and Wi-Fi of one phone",
         {usb, wifi},
         wifiKnown,
         false,
         false,
         {{"R58N123ABC", "R58N123ABC", "UW"}}},
        {"Wi-Fi without a serial is dropped",
         {usb, wifi},
         {},
         false,
         false,
         {{"R58N123ABC", "R58N123ABC", "U"}}},
        {"Wi-Fi wins when USB is offline",
         {usbOffline, wifi},
         wifiKnown,
         false,
         false,
         {{"R58N123ABC", "192.168.1.20:5555", "UW"}}},
        {"nothing usable", {usbOffline, wifiOffline}, wifiKnown, false, false, {{"R58N123ABC", "-", "UW"}}},
        {"two usable USB transports hide the phone", {usb, secondUSB, wifi}, bothSame, false, false, {}},
        {"an offline second USB keeps the usable one",
         {secondUSBOffline, usb},
         bothSame,
         false,
         false,
         {{"R58N123ABC", "R58N123ABC", "U"}}},
        {"emulators skipped", {emulator}, {}, false, false, {}},
        {"emulators by their token", {emulator}, {}, false, true, {{"emulator-5554", "emulator-5554", "U"}}},
        {"verified emulators need a serial", {emulator}, {}, true, true, {}},
        {"verified emulators by their serial",
         {emulator},
         {{"emulator-5554#6", "EMU1"}},
         true,
         true,
         {{"EMU1", "emulator-5554", "U"}}},
        {"order of first appearance",
         {wifi, secondUSB, usb},
         wifiKnown,
         false,
         false,
         {{"R58N123ABC", "R58N123ABC", "UW"}, {"OTHER", "OTHER", "U"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto merged = PhoneTransports::merge(c.entries, c.serials, c.verifyAll, c.includeEmulators);
        ASSERT_EQ(merged.size(), c.expected.size());
        for (std::size_t i = 0; i < merged.size(); ++i) {
            const auto& [serial, token, slots] = c.expected[i];
            EXPECT_EQ(merged[i].serial, serial);
            EXPECT_EQ(merged[i].preferredToken().value_or("-"), token);
            EXPECT_EQ(std::string(merged[i].usb ? "U" : "") + (merged[i].wifi ? "W" : ""), slots);
        }
    }
}

TEST(AdbRoutes, RewriteOnlyTheHeadSerialOfARoutedPhone) {
    AdbRoutes routes;
    routes.set({"192.168.1.20:5555", AdbLink::wifi}, "R58N123ABC");
    routes.set({"USBONLY", AdbLink::usb}, "USBONLY");
    using Args = std::vector<std::string>;
    const std::pair<Args, Args> cases[] = {
        {{}, {}},
        {{"-s"}, {"-s"}},
        {{"devices"}, {"devices"}},
        {{"-s", "R58N123ABC", "shell", "getprop"}, {"-s", "192.168.1.20:5555", "shell", "getprop"}},
        {{"wait", "-s", "R58N123ABC"}, {"wait", "-s", "R58N123ABC"}},
        {{"-s", "USBONLY", "shell"}, {"-s", "USBONLY", "shell"}},
        {{"-s", "UNKNOWN"}, {"-s", "UNKNOWN"}},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(routes.rewrite(in), out);
    }
}

TEST(AdbRoutes, RoutesSeenTokensAndLinksConnectedByUs) {
    AdbRoutes routes;
    routes.set({"A:1", AdbLink::wifi}, "S");
    routes.set({"B:2", AdbLink::wifi}, "S");
    EXPECT_EQ(routes.route("S"), (AdbRoutes::Route{"B:2", AdbLink::wifi}));
    EXPECT_EQ(routes.tokens("S"), (std::set<std::string>{"S", "A:1", "B:2"}));
    routes.markConnected("B:2", "S");
    routes.forget("S");
    EXPECT_FALSE(routes.route("S"));
    EXPECT_EQ(routes.tokens("S"), (std::set<std::string>{"S"}));
    // Links connected by us outlive forget, and are found whatever the phone.
    EXPECT_TRUE(routes.isConnectedByUs("B:2"));
    routes.unmarkConnected("B:2", "NOBODY");
    EXPECT_TRUE(routes.isConnectedByUs("B:2"));
    EXPECT_TRUE(routes.takeConnected("NOBODY").empty());
    EXPECT_EQ(routes.takeConnected("S"), (std::set<std::string>{"B:2"}));
    EXPECT_FALSE(routes.isConnectedByUs("B:2"));
    routes.markConnected("C:3", "T");
    routes.unmarkConnected("C:3", "T");
    EXPECT_FALSE(routes.isConnectedByUs("C:3"));
    EXPECT_TRUE(routes.takeConnected("T").empty());
}

TEST(AdbRoutes, ListsFindsThePhoneUnderAnyOfItsNames) {
    AdbRoutes routes;
    routes.set({"192.168.1.20:5555", AdbLink::wifi}, "R58N123ABC");
    struct Case {
        std::vector<std::string_view> lines;
        bool listed;
    };
    const Case cases[] = {
        {{"List of devices attached", "R58N123ABC\tdevice"}, true},
        {{"\tR58N123ABC\tdevice"}, true},
        {{"R58N123ABC device"}, false},
        {{"192.168.1.20:5555\tdevice"}, true},
        {{"R58N123ABCD\tdevice", "\t\t", ""}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(routes.lists("R58N123ABC", c.lines, '\t'), c.listed);
    }
    EXPECT_TRUE(routes.lists("emulator-5554", {"emulator-5554\tdevice"}, '\t'));
}

} // namespace
} // namespace obrisk
