#include "SkarvoClient/NetworkStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace obrisk;

namespace {

NetworkRecord record(const std::string& id, std::size_t bodyBytes = 0) {
    NetworkRecord made{.id = id, .url = "https://example.com/" + id, .method = "GET", .status = 200};
    if (bodyBytes) {
        made.responseBody = std::string(bodyBytes, 'b');
    }
    return made;
}

std::string ids(const NetworkStore& store) {
    std::string out;
    for (const auto& row : store.rows().rows) {
        out += (out.empty() ? "" : ",") + row.id;
    }
    return out;
}

std::int64_t costOf(const std::string& id, std::size_t bodyBytes = 0) {
    return record(id, bodyBytes).cost();
}

} // namespace

TEST(NetworkStore, ASecondReportOfAnIdReplacesTheFirstInItsPlace) {
    NetworkStore store;
    store.add(record("a"));
    auto second = record("b");
    second.requestHeaders = {{"X", "1"}};
    store.add(second);
    store.add(record("c"));
    auto again = record("b");
    again.status = 500;
    store.add(again);

    EXPECT_EQ(ids(store), "a,b,c");
    EXPECT_EQ(store.record("b"), again);
    EXPECT_EQ(store.rows().rows[1], again.row());
    EXPECT_EQ(store.received(), 4);
    EXPECT_EQ(store.generation(), 4u);
    EXPECT_EQ(store.record("zz"), std::nullopt);
}

TEST(NetworkStore, PassingTheRecordLimitEvictsTheOldestTenth) {
    NetworkStore ten(NetworkStore::Limits{.records = 10});
    for (int i = 0; i < 11; ++i) {
        ten.add(record(std::to_string(i)));
    }
    EXPECT_EQ(ids(ten), "1,2,3,4,5,6,7,8,9,10");
    EXPECT_EQ(ten.record("0"), std::nullopt);
    EXPECT_EQ(ten.record("10")->id, "10");

    NetworkStore store;
    for (int i = 0; i < 5001; ++i) {
        store.add(record(std::to_string(i)));
    }
    auto rows = store.rows();
    ASSERT_EQ(rows.rows.size(), 4501u);
    EXPECT_EQ(rows.rows.front().id, "500");
    EXPECT_EQ(rows.generation, 5001u);
    EXPECT_EQ(store.received(), 5001);
    // The index still finds every record after the positions moved, and a replacement lands in place.
    EXPECT_EQ(store.record("499"), std::nullopt);
    EXPECT_EQ(store.record("2500")->url, "https://example.com/2500");
    store.add(record("600"));
    EXPECT_EQ(store.rows().rows[100].id, "600");
    EXPECT_EQ(store.rows().rows.size(), 4501u);
}

TEST(NetworkStore, PassingTheByteLimitEvictsOldestFirstButNotTheNewest) {
    const std::int64_t small = costOf("s0");
    const std::int64_t big = costOf("big", 4096);

    // A record over the limit on its own: alone it goes at once.
    NetworkStore alone(NetworkStore::Limits{.records = 100, .bytes = big - 1});
    alone.add(record("big", 4096));
    EXPECT_EQ(ids(alone), "");

    // Beside others it pushes them all out and stays, until the next add takes it.
    NetworkStore store(NetworkStore::Limits{.records = 100, .bytes = big - 1});
    for (int i = 0; i < 3; ++i) {
        store.add(record("s" + std::to_string(i)));
    }
    store.add(record("big", 4096));
    EXPECT_EQ(ids(store), "big");
    store.add(record("s3"));
    EXPECT_EQ(ids(store), "s3");

    // Eviction goes past the first tenth until the total fits.
    NetworkStore fits(NetworkStore::Limits{.records = 100, .bytes = 5 * small + big});
    for (int i = 0; i < 10; ++i) {
        fits.add(record("s" + std::to_string(i)));
    }
    EXPECT_EQ(fits.rows().rows.size(), 10u);
    fits.add(record("s10", 4096));
    EXPECT_EQ(ids(fits), "s5,s6,s7,s8,s9,s10");
    EXPECT_EQ(fits.rows().generation, 11u);
}

TEST(NetworkStore, ClearEmptiesAndSealRefusesEverythingAfter) {
    NetworkStore store;
    store.add(record("a"));
    store.add(record("b"));
    store.clear();
    EXPECT_EQ(ids(store), "");
    EXPECT_EQ(store.received(), 2);
    EXPECT_EQ(store.generation(), 3u);
    EXPECT_EQ(store.record("a"), std::nullopt);

    store.add(record("c"));
    store.add(record("a"));
    EXPECT_EQ(ids(store), "c,a");
    EXPECT_EQ(store.record("a")->id, "a");

    store.seal();
    EXPECT_EQ(store.generation(), 6u);
    store.add(record("d"));
    store.add(record("a"));
    EXPECT_EQ(ids(store), "");
    EXPECT_EQ(store.rows().generation, 6u);
    EXPECT_EQ(store.received(), 4);
    EXPECT_EQ(store.record("d"), std::nullopt);
    store.clear();
    store.add(record("e"));
    EXPECT_EQ(ids(store), "");
    EXPECT_EQ(store.received(), 4);
}

TEST(NetworkStore, LinksAddingWhileTheCaptureReadsAndStops) {
    NetworkStore store(NetworkStore::Limits{.records = 200});
    std::atomic<int> added{0};
    std::vector<std::jthread> links;
    for (int link = 0; link < 4; ++link) {
        links.emplace_back([&store, &added, link] {
            for (int i = 0; i < 2000; ++i) {
                store.add(record(std::to_string(link) + "-" + std::to_string(i % 300)));
                ++added;
            }
        });
    }
    std::uint64_t seen = 0;
    while (added < 2000) {
        auto rows = store.rows();
        ASSERT_LE(rows.rows.size(), 200u);
        ASSERT_GE(rows.generation, seen);
        seen = rows.generation;
        if (!rows.rows.empty()) {
            auto last = store.record(rows.rows.back().id);
            // Evicted since the rows were read, or the record of that row.
            ASSERT_TRUE(!last || last->id == rows.rows.back().id);
        }
    }
    // Stopped half way: the links still running add nothing from here on.
    store.seal();
    const auto received = store.received();
    for (auto& link : links) {
        link.join();
    }
    EXPECT_EQ(store.received(), received);
    EXPECT_TRUE(store.rows().rows.empty());
}
