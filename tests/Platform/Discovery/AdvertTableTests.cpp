// What a browser keeps of what the network announces: at most its capacity of results, and one
// report for a burst of changes.

#include "Platform/Discovery/AdvertTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk {
namespace {

// The same number and interface give the same fields, so a test can rebuild a key instead of
// keeping it.
AdvertKey key(int number, int interface = 1) {
    return AdvertKey{
        .interface = interface, .protocol = 0, .name = "phone " + std::to_string(number), .domain = "local"};
}

ServiceAdvert advert(int number, std::uint16_t port = 9) {
    return ServiceAdvert{
        .service = "phone " + std::to_string(number), .txt = {}, .address = "10.0.0.1", .port = port};
}

// No report and a report of nothing both come out as an empty list; a test that must tell them
// apart compares takeReport() with nullopt itself.
std::vector<std::string> services(const std::optional<std::vector<ServiceAdvert>>& report) {
    std::vector<std::string> names;
    for (const ServiceAdvert& one : report.value_or(std::vector<ServiceAdvert>{})) {
        names.push_back(one.service);
    }
    return names;
}

TEST(AdvertTable, AFloodOfAnnouncementsIsCutAtTheCapacityAndRoomComesBackAsResultsGo) {
    AdvertTable<int> table(3);
    int admitted = 0;
    for (int i = 0; i < 10; ++i) {
        // Keys 0, 1 and 2 fill the table. Keys 3 to 9 are turned away without add() being called,
        // and takePassedOver() has to count those seven.
        if (!table.contains(key(i)) && table.hasRoom()) {
            table.add(key(i), i);
            ++admitted;
        }
    }
    EXPECT_EQ(admitted, 3);
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.takePassedOver(), 7u);
    EXPECT_EQ(table.takePassedOver(), 0u) << "counted once";
    table.add(key(42), 42);
    EXPECT_FALSE(table.contains(key(42))) << "add itself never grows a full table";

    // Removal hands back the stored handle, so the caller can release what it stands for; a second
    // removal has nothing to give.
    EXPECT_EQ(table.remove(key(1)), std::optional<int>(1));
    EXPECT_EQ(table.remove(key(1)), std::nullopt);
    EXPECT_TRUE(table.hasRoom());
    table.add(key(7), 7);
    EXPECT_TRUE(table.contains(key(7)));

    std::vector<int> released;
    table.clear([&](int& handle) { released.push_back(handle); });
    // Key 1 was removed and key 7 took its place, so these three handles are left to release.
    EXPECT_EQ(released, (std::vector<int>{0, 2, 7}));
    EXPECT_EQ(table.size(), 0u);
}

TEST(AdvertTable, ABurstOfChangesMakesOneReportOfTheWholeResolvedSet) {
    AdvertTable<int> table(AdvertBrowser::serviceLimit);
    for (int i = 0; i < 5; ++i) {
        table.add(key(i), i);
    }
    EXPECT_FALSE(table.reportDue()) << "nothing resolved yet: nothing to tell";
    for (int i = 0; i < 5; ++i) {
        table.resolve(key(i), advert(i));
        // No report is taken between the rounds, so the five changes pile up into the one taken
        // below.
        EXPECT_TRUE(table.reportDue());
    }
    table.resolve(key(99), advert(99)); // not in the table
    table.resolve(key(1), std::nullopt); // unresolvable for now
    // Resolving the unknown key 99 must not add it, and phone 1 drops out of the report although
    // it is still in the table.
    EXPECT_EQ(services(table.takeReport()),
              (std::vector<std::string>{"phone 0", "phone 2", "phone 3", "phone 4"}));
    EXPECT_EQ(table.takeReport(), std::nullopt) << "one report for the burst";

    struct Case {
        const char* what;
        std::function<void()> change;
        bool due;
    };
    // The cases share one table and run in order, each starting from what the one before left:
    // phone 1 is unresolved here because of the nullopt above, and phone 2 has been reported. The
    // last case finds the table already emptied by the one before it.
    const std::vector<Case> cases{
        {"the same advert again", [&] { table.resolve(key(0), advert(0)); }, false},
        {"a new port", [&] { table.resolve(key(0), advert(0, 10)); }, true},
        {"an unresolved result goes", [&] { table.remove(key(1)); }, false},
        {"a reported result goes", [&] { table.remove(key(2)); }, true},
        {"a new result not resolved yet", [&] { table.add(key(8), 8); }, false},
        {"the daemon went", [&] { table.clear([](int&) {}); }, true},
        {"an empty table cleared", [&] { table.clear([](int&) {}); }, false},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(table.reportDue(), c.due) << c.what;
        // Clears what is due, so the next case sees only its own change.
        table.takeReport();
    }
}

} // namespace
} // namespace obrisk
