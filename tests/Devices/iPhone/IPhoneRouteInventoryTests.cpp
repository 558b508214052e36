/*
 * Checks how the phones the computer knows and the routes the bridge lists become rows for the
 * device list. A route list is decoded from JSON, Wi-Fi routes are added to it, and then phones,
 * routes, earlier rows and known names are merged into one row per device with a reason when it is
 * blocked. The tests start from one complete phone and change single fields. The check for an idle
 * phone, read from a tool's output, is tested at the end.
 */
#include "Devices/iPhone/Bridge/IPhoneRouteInventory.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

namespace R = IPhoneRouteInventory;
using Routes = R::Routes;
using Phones = std::vector<ApplePhysicalDevice>;
// Second part of the reason on an unreachable phone's row; the first line with the phone's name is
// put in front.
const std::string reach =
    "Unlock it and join the Wi-Fi of this computer. If it has never trusted this computer, plug it in once.";

// The base for the other devices here. It is paired and connected by cable but has no tunnel
// address, so it has no network route of its own.
ApplePhysicalDevice wiredPhone() {
    ApplePhysicalDevice phone;
    phone.identifier = "5b2c6a9e-1f3d-4c8b-9a7e-0d1e2f3a4b5c";
    phone.udid = "00008110-AAAA";
    phone.name = "Ana's iPhone";
    phone.modelName = "iPhone 13";
    phone.productType = "iPhone14,5";
    phone.osVersion = "27.1";
    phone.connectionState = "connected";
    phone.transportType = "wired";
    phone.pairingState = "paired";
    return phone;
}

// Meets each condition for a network route, with 27.0 as a system version that is just enough for
// these tests.
ApplePhysicalDevice networkPhone() {
    ApplePhysicalDevice phone = wiredPhone();
    phone.transportType = "localNetwork";
    phone.tunnelAddress = "fd00::1";
    phone.osVersion = "27.0";
    return phone;
}

// Unknown keys are skipped and a null product type means none, but a wrong type, a missing link or
// a link in capitals rejects the whole list. An empty array is a valid list; an empty text is not.
TEST(IPhoneRouteInventory, DecodesTheBridgeListStrictly) {
    EXPECT_EQ(R::decode(R"([{"udid":"A","link":"usb","ready":true,"productType":"iPhone14,5","extra":1},
                           {"udid":"B","link":"network","ready":false,"productType":null}])"),
              (Routes{{"A", "usb", true, "iPhone14,5"}, {"B", "network", false, std::nullopt}}));
    EXPECT_TRUE(R::decode("[]").empty());
    for (std::string_view bad :
         {"", "{}", R"([{"udid":"A","link":"USB","ready":true}])", R"([{"udid":"A","ready":true}])",
          R"([{"udid":"A","link":"usb","ready":"yes"}])"}) {
        EXPECT_THROW(R::decode(bad), JSONDecodingError) << bad;
    }
}

TEST(IPhoneRouteInventory, WifiPhonesGetARouteUnlessTheyHaveAReadyOne) {
    const Routes given{{"B", "network", false, std::nullopt}, {"C", "network", true, std::nullopt}};
    // C already has a ready network route and gets no other. B's route is not ready, so a ready
    // one is added beside it rather than in its place. The given routes stay in front, and the new
    // ones follow by udid, A before B, though written the other way round.
    EXPECT_EQ(
        R::adding({{"C", "c"}, {"B", "b"}, {"A", "a"}}, given),
        (Routes{
            given[0], given[1], {"A", "network", true, std::nullopt}, {"B", "network", true, std::nullopt}}));
}

TEST(IPhoneRouteInventory, NetworkRouteNeedsEveryCondition) {
    // The route carries the identifier in capitals, whatever case the phone reports.
    EXPECT_EQ(R::networkRoute(networkPhone()), CoreDeviceRoute{"5B2C6A9E-1F3D-4C8B-9A7E-0D1E2F3A4B5C"});
    // Takes a fresh phone for each change, so a refusal below comes from that one change and not
    // from an earlier one.
    auto with = [](auto change) {
        ApplePhysicalDevice phone = networkPhone();
        change(phone);
        return R::networkRoute(phone).has_value();
    };
    EXPECT_FALSE(with([](auto& p) { p.osVersion = "26.4"; }));
    EXPECT_FALSE(with([](auto& p) { p.tunnelAddress.reset(); }));
    EXPECT_FALSE(with([](auto& p) { p.tunnelAddress = "10.0.0.1"; }));
    EXPECT_TRUE(with([](auto& p) { p.tunnelAddress.reset(), p.connectionState = "disconnected"; }));
    EXPECT_FALSE(with([](auto& p) { p.transportType = "wired"; }));
    EXPECT_FALSE(with([](auto& p) { p.identifier = "00000000-0000-0000-0000-000000000000"; }));
    EXPECT_FALSE(with([](auto& p) { p.identifier = "not-a-uuid"; }));
    EXPECT_FALSE(with([](auto& p) { p.productType = "iPhone19,4"; }));
    EXPECT_FALSE(with([](auto& p) { p.productType = "Watch7,1"; }));
    EXPECT_FALSE(with([](auto& p) { p.pairingState = "unpaired"; }));
}

TEST(IPhoneRouteInventory, RowsOfPhonesMergeTheirRoutes) {
    // An empty route list and no route list are different: with the empty one the bridge has
    // answered and the phone is shown as out of reach, while std::nullopt leaves this phone out
    // altogether.
    auto rows = R::appleRead(Phones{wiredPhone()}, Routes{}, {}, {});
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.rows[0].availability, DeviceAvailability::blocked("Can't reach Ana's iPhone\n" + reach));
    EXPECT_EQ(rows.rows[0].linkName, std::nullopt);
    EXPECT_FALSE(rows.rows[0].hasListedRoute);
    EXPECT_EQ(rows.rows[0].id, "iphone:5b2c6a9e-1f3d-4c8b-9a7e-0d1e2f3a4b5c");
    // The two escapes are the UTF-8 bytes of the middle dot. The space after them matters, as a
    // hex digit there would be read as part of the escape.
    EXPECT_EQ(rows.rows[0].detail, "iPhone 13 \xC2\xB7 iOS 27.1");
    // Names the kinds this read can speak for. It holds the iPhone here, where both lists were
    // given, and is empty in the cases where either one is missing.
    EXPECT_EQ(rows.kinds, std::set<DeviceKind>{DeviceKind::iPhone});

    // Two routes with one udid make a single row. The cable gives the link name, and the ready
    // Wi-Fi route is kept as a flag.
    rows = R::appleRead(
        Phones{wiredPhone()},
        Routes{{"00008110-AAAA", "usb", true, "iPhone14,5"}, {"00008110-AAAA", "network", true, {}}}, {}, {});
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_TRUE(rows.rows[0].availability.isReady());
    EXPECT_EQ(rows.rows[0].linkName, "USB");
    EXPECT_TRUE(rows.rows[0].hasReadyWifiRoute);

    // Without a route list only phones with a network route or a refused family are listed.
    rows = R::appleRead(Phones{wiredPhone()}, std::nullopt, {}, {});
    EXPECT_TRUE(rows.rows.empty());
    EXPECT_TRUE(rows.kinds.empty());

    ApplePhysicalDevice away = wiredPhone();
    away.connectionState = "unavailable";
    rows = R::appleRead(Phones{away}, Routes{}, {}, {});
    EXPECT_EQ(
        rows.rows[0].availability.reason,
        "Not on this Wi-Fi\nJoin the Wi-Fi of this computer on Ana's iPhone, or plug it in with a cable.");
}

TEST(IPhoneRouteInventory, RowsOfRoutesAloneKeepTheirIdentity) {
    const Routes routes{{"U1", "usb", true, "iPhone14,5"}};
    // With no phone list, the row's id comes from the udid and its name from the names passed in
    // last.
    auto first = R::appleRead(std::nullopt, routes, {}, {{"U1", "Bo's iPhone"}});
    ASSERT_EQ(first.rows.size(), 1u);
    EXPECT_EQ(first.rows[0].id, "iphone:U1");
    EXPECT_EQ(first.rows[0].name, "Bo's iPhone");
    EXPECT_EQ(first.rows[0].detail, "USB");
    EXPECT_TRUE(first.rows[0].availability.isReady());
    EXPECT_TRUE(first.kinds.empty());

    ApplePhysicalDevice phone = wiredPhone();
    phone.udid = "U1";
    // The phone now has an identifier that would give another id, but the earlier row with the
    // same udid keeps its own, so whatever refers to that row still finds it.
    auto later = R::appleRead(Phones{phone}, routes, first.rows, {});
    EXPECT_EQ(later.rows[0].id, "iphone:U1");

    // Families that disagree make the row unknown and blocked.
    auto mixed = R::appleRead(
        std::nullopt, Routes{{"U2", "usb", true, "iPhone14,5"}, {"U2", "network", true, "iPad13,1"}}, {}, {});
    EXPECT_EQ(mixed.rows[0].appleFamily, AppleDeviceFamily::unknown);
    EXPECT_EQ(mixed.rows[0].availability.reason, DeviceTargetMessages::unknownFamily);
    // An earlier row counts as a witness as well: it says iPad, the route says iPhone, and the
    // family becomes unknown.
    DeviceTarget pad = first.rows[0];
    pad.appleFamily = AppleDeviceFamily::iPad;
    EXPECT_EQ(R::appleRead(std::nullopt, routes, {pad}, {}).rows[0].appleFamily, AppleDeviceFamily::unknown);
}

TEST(IPhoneRouteInventory, WatchesSayWhatTheyLack) {
    // Listed even without a route list, because its family is refused in any case and the row
    // exists to say why.
    ApplePhysicalDevice watch = wiredPhone();
    watch.productType = "Watch7,1";
    watch.modelName = "Apple Watch";
    watch.pairingState = "unpaired";
    const std::string text(DeviceTargetMessages::watch);
    EXPECT_EQ(R::appleRead(Phones{watch}, std::nullopt, {}, {}).rows[0].availability.reason,
              "Pair this Apple Watch with this computer in Xcode Device Hub. " + text);
    // Once pairing is settled, the reason moves on to Developer Mode.
    watch.pairingState = "paired";
    watch.developerModeStatus = "disabled";
    EXPECT_EQ(R::controlPrerequisiteReason(watch),
              "Enable Developer Mode on the Apple Watch to use development tools. " + text);
}

// Later lines overrule earlier ones, and a broken last line does not fall back to an earlier true.
// The value must be a JSON true: the number 1 is not enough, and neither is output without JSON.
TEST(IPhoneIdleCheck, OnlyTheLastJSONLineCounts) {
    const std::pair<std::string, bool> table[] = {
        {"checking\nstill checking\n{\"idleConfirmed\":true}\n", true},
        {"{\"idleConfirmed\":true}\n{\"idleConfirmed\":false}\n", false},
        {"{\"idleConfirmed\":true}\n{broken\n", false},
        {"{\"idleConfirmed\":true,\"phone\":\"x\"}", true},
        {"no json here\n", false},
        {"{\"idleConfirmed\":1}\n", false},
    };
    for (const auto& [output, idle] : table) {
        EXPECT_EQ(IPhoneIdleCheck::isIdle(output), idle) << output;
    }
}

} // namespace
} // namespace obrisk
