/*
 * Checks how the device list and the paired-phone records merge into one list of phones, and when
 * a follower of that merge is told. The first test compares the merged rows in full. The second
 * feeds the same merge from two observables and counts the calls, so a change that leaves the rows
 * equal must stay silent.
 */
#include "App/Panels/DeviceState/WifiPhoneList.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace wifiPhoneListTest {

// The target's id carries a prefix while the udid stays bare; the merged rows and the pairing
// records are matched on the bare one.
DeviceTarget iPhone(std::string udid, std::string name, std::optional<std::string> link) {
    DeviceTarget row = DeviceTarget::make("iphone:" + udid, DeviceKind::iPhone, udid, std::move(name),
                                          "iOS 18.2", DeviceAvailability::ready());
    row.linkName = std::move(link);
    return row;
}

DeviceTarget simulator(std::string udid) {
    return DeviceTarget::make("sim:" + udid, DeviceKind::simulator, udid, "iPhone 16", "iOS 18.2",
                              DeviceAvailability::ready());
}

PairedPhone record(std::string udid, std::string name) {
    return PairedPhone{.udid = std::move(udid), .name = std::move(name), .irk = PairedPhone::Bytes(16, 7)};
}

TEST(WifiPhoneList, ListedIPhonesComeFirstWithTheirFactsThenPairedPhonesTheListLacks) {
    DeviceTarget ipad = iPhone("U2", "Ben's iPad", "Wi-Fi");
    ipad.isIPad = true;
    ipad.hasReadyWifiRoute = true;
    const std::vector<DeviceTarget> targets{iPhone("U1", "Ana's iPhone", "USB"), simulator("S1"), ipad,
                                            iPhone("U3", "Cid's iPhone", "usb"),
                                            iPhone("U4", "Dee's iPhone", std::nullopt)};
    // U2 is paired under another name: the device list's row wins; U9 is paired and not listed.
    const std::vector<WifiPhone> rows =
        WifiPhoneList::rows(targets, {record("U9", "Eve's iPhone"), record("U2", "Old name")});
    const std::vector<WifiPhone> expected{
        {.udid = "U1", .name = "Ana's iPhone", .detail = "iOS 18.2", .cable = true},
        {.udid = "U2", .name = "Ben's iPad", .detail = "iOS 18.2", .isIPad = true, .hasReadyWifiRoute = true},
        // Only the link named exactly "USB" is a cable; none is no cable either.
        {.udid = "U3", .name = "Cid's iPhone", .detail = "iOS 18.2"},
        {.udid = "U4", .name = "Dee's iPhone", .detail = "iOS 18.2"},
        {.udid = "U9", .name = "Eve's iPhone"},
    };
    // Whole rows are compared, so a field left out of an expected row must hold its default: U9
    // has no detail, because a pairing record brings none.
    EXPECT_EQ(rows, expected);
    EXPECT_TRUE(WifiPhoneList::rows({simulator("S1")}, {}).empty());
}

TEST(WifiPhoneList, FollowingTellsOnlyOfChangedRowsAndNothingOnceDropped) {
    Observable<std::vector<DeviceTarget>> targets{
        std::vector<DeviceTarget>{iPhone("U1", "Ana's iPhone", "USB")}};
    Observable<std::vector<PairedPhone>> paired{std::vector<PairedPhone>{}};
    // Wraps an observable of either type as a function that takes a plain callback and returns its
    // subscription. It holds the observable by reference, so both must outlive the subscription,
    // which their order of declaration ensures.
    auto source = [](auto& value) {
        return [&value](std::function<void()> tell) {
            return value.observe([tell = std::move(tell)](const auto&) { tell(); });
        };
    };
    int told = 0;
    // Starting to follow does not itself count as a change: told is still 0 after the first update
    // below.
    Subscription following =
        WifiPhoneList::follow([&] { return WifiPhoneList::rows(targets.get(), paired.get()); },
                              {source(targets), source(paired)}, [&] { ++told; });

    targets.update([](auto& rows) { rows.push_back(simulator("S1")); });
    EXPECT_EQ(told, 0) << "a simulator changes no row";
    targets.update([](auto& rows) { rows[0].linkName = "Wi-Fi"; });
    EXPECT_EQ(told, 1) << "the phone left its cable";
    // U1 already has a row from the device list, so its record changes nothing; U9 in the next
    // step is not listed and adds a row.
    paired.set({record("U1", "Ana's iPhone")});
    EXPECT_EQ(told, 1) << "a pairing of a listed phone adds no row";
    paired.set({record("U1", "Ana's iPhone"), record("U9", "Eve's iPhone")});
    EXPECT_EQ(told, 2);

    // Clearing the records afterwards would remove U9's row, so the unchanged count is due to the
    // dropped subscription and not to equal rows.
    following.reset();
    paired.set({});
    EXPECT_EQ(told, 2);
}

} // namespace wifiPhoneListTest
} // namespace obrisk
