#include "App/Panels/Caches/CachesTool.h"

#include "Runtime/Actor.h"
#include "Runtime/MainExecutor.h"

#include <gtest/gtest.h>

#include "CachesHome.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using cachestest::CachesHome;
namespace fs = std::filesystem;

const std::string busy = "Another cache operation is still running.";
const std::string changed = "This cache changed since it was measured. Check the new size and try again.";

std::vector<std::string> titles(const std::vector<CacheItem>& items) {
    std::vector<std::string> found;
    for (const CacheItem& item : items) {
        found.push_back(item.title);
    }
    return found;
}

const CacheItem& titled(const std::vector<CacheItem>& items, const std::string& title) {
    auto found =
        std::find_if(items.begin(), items.end(), [&](const CacheItem& item) { return item.title == title; });
    EXPECT_NE(found, items.end()) << title;
    return *found;
}

class CachesToolTest : public ::testing::Test {
protected:
    CachesToolTest() {
        home.file(".gradle/wrapper/dists/gradle-8.5-bin/x.zip", 1 << 20);
        home.file("Library/Caches/org.swift.swiftpm/repositories/x", 200 << 10);
        home.file("Library/Developer/Xcode/iOS DeviceSupport/17.0/x", 20 << 10);
        home.linkOutside("Library/Developer/Xcode/DerivedData");
        home.addADB();
    }
    ~CachesToolTest() override {
        home.release();
        EXPECT_TRUE(
            main.runUntil([&] { return !tool->isScanning.get() && tool->clearingID.get() == std::nullopt; }));
        main.poll();
    }

    // Runs the main loop until `done` holds; the service's work arrives from other threads.
    bool until(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            main.poll();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    void scan(std::stop_token stop = {}) {
        spawnDetached(main.executor(), tool->scan(std::move(stop)), "scan");
    }
    void measure() {
        scan();
        main.poll();
        ASSERT_TRUE(until([&] { return !tool->isScanning.get(); }));
    }

    CachesHome home;
    LoopMainExecutor main;
    VirtualClock clock;
    std::shared_ptr<CachesTool> tool = std::make_shared<CachesTool>(clock, home.service());
};

TEST(CachesToolOrder, LargestFirstEqualSizesKeepTheirOrderAndTheTotalSaturates) {
    auto item = [](std::string id, std::int64_t bytes, bool hasSize = true) {
        CacheItem made;
        made.id = std::move(id);
        made.bytes = bytes;
        made.hasSize = hasSize;
        return made;
    };
    std::vector<CacheItem> ordered = CachesTool::ordered(
        {item("a", 5), item("b", 9), item("c", 5), item("adb", 0, false), item("d", 9), item("e", 0)});
    std::vector<std::string> ids;
    for (const CacheItem& each : ordered) {
        ids.push_back(each.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "d", "a", "c", "adb", "e"}));

    CachesHome home;
    CachesTool tool(Clock::live(), home.service());
    EXPECT_EQ(tool.total(), 0);
    tool.items.set({item("a", 7), item("sizeless", 3, false)});
    EXPECT_EQ(tool.total(), 10) << "a cache whose size is not shown still counts";
    tool.items.set({item("a", std::numeric_limits<std::int64_t>::max() - 1), item("b", 5)});
    EXPECT_EQ(tool.total(), std::numeric_limits<std::int64_t>::max());
}

TEST_F(CachesToolTest, AScanListsTheCachesLargestFirstWithWhatItLeftOut) {
    tool->error.set("an older failure");
    measure();
    EXPECT_EQ(titles(tool->items.get()),
              (std::vector<std::string>{"Gradle distributions", "Swift package downloads",
                                        "iOS device support", "Restart adb server"}));
    EXPECT_EQ(tool->skipped.get(), std::vector<std::string>{"Xcode DerivedData"});
    EXPECT_EQ(tool->error.get(), std::nullopt);
    std::int64_t sum = 0;
    for (const CacheItem& item : tool->items.get()) {
        sum += item.bytes;
    }
    EXPECT_EQ(tool->total(), sum);
    EXPECT_GT(sum, 1 << 20);

    // A home without caches measures to an empty list.
    CachesHome bare;
    auto empty = std::make_shared<CachesTool>(clock, bare.service());
    empty->items.set(tool->items.get());
    spawnDetached(main.executor(), empty->scan(), "scan");
    main.poll();
    ASSERT_TRUE(until([&] { return !empty->isScanning.get(); }));
    EXPECT_TRUE(empty->items.get().empty());
    EXPECT_EQ(empty->total(), 0);
    EXPECT_EQ(empty->error.get(), std::nullopt);
}

TEST_F(CachesToolTest, AMeasurementPastTwoMinutesIsStoppedAndTheListKept) {
    measure();
    std::vector<CacheItem> measured = tool->items.get();

    home.hold();
    scan();
    main.poll();
    ASSERT_TRUE(until([&] { return home.listings() >= 2; }));
    clock.advance(119s);
    main.poll();
    EXPECT_TRUE(tool->isScanning.get());
    clock.advance(1s);
    ASSERT_TRUE(until([&] { return !tool->isScanning.get(); }));
    EXPECT_EQ(tool->error.get(), std::string(CachesTool::tookTooLong));
    EXPECT_EQ(tool->items.get(), measured);
    EXPECT_EQ(tool->skipped.get(), std::vector<std::string>{"Xcode DerivedData"});

    // The stopped measurement has let the service go: the next one is not refused.
    home.release();
    measure();
    EXPECT_EQ(tool->error.get(), std::nullopt);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(CachesToolTest, ASecondScanIsRefusedWhileTheFirstGoesOn) {
    home.hold();
    scan();
    main.poll();
    ASSERT_TRUE(until([&] { return home.listings() >= 1; }));
    scan();
    ASSERT_TRUE(until([&] { return tool->error.get() == busy; }));
    EXPECT_TRUE(tool->isScanning.get()) << "the refused scan ended, the first goes on";
    EXPECT_TRUE(tool->items.get().empty());

    home.release();
    ASSERT_TRUE(until([&] { return !tool->items.get().empty(); }));
    EXPECT_EQ(tool->error.get(), std::nullopt);
    EXPECT_FALSE(tool->isScanning.get());
    EXPECT_EQ(tool->items.get().size(), 4u);
}

TEST_F(CachesToolTest, CancellingTheCallerEndsTheScanWithoutAText) {
    measure();
    std::vector<CacheItem> measured = tool->items.get();
    home.hold();
    std::stop_source caller;
    scan(caller.get_token());
    main.poll();
    ASSERT_TRUE(until([&] { return home.listings() >= 2; }));
    caller.request_stop();
    ASSERT_TRUE(until([&] { return !tool->isScanning.get(); }));
    EXPECT_EQ(tool->error.get(), std::nullopt);
    EXPECT_EQ(tool->items.get(), measured);
}

TEST_F(CachesToolTest, AClearEmptiesTheCacheAndMeasuresAgainWhileItShowsProgress) {
    measure();
    CacheItem gradle = titled(tool->items.get(), "Gradle distributions");
    tool->confirmingID.set(gradle.id);
    tool->error.set("an older failure");

    home.hold();
    spawnDetached(main.executor(), tool->clear(gradle), "clear");
    main.poll();
    EXPECT_EQ(tool->confirmingID.get(), std::nullopt);
    EXPECT_EQ(tool->clearingID.get(), gradle.id);
    ASSERT_TRUE(until([&] { return home.listings() >= 2; }));
    ASSERT_TRUE(until([&] { return tool->isScanning.get(); }));
    EXPECT_EQ(tool->error.get(), std::nullopt);
    EXPECT_EQ(tool->clearingID.get(), gradle.id) << "until the scan after the clear has ended";
    EXPECT_TRUE(fs::is_empty(home.home / ".gradle/wrapper/dists"));

    home.release();
    ASSERT_TRUE(until([&] { return tool->clearingID.get() == std::nullopt; }));
    EXPECT_FALSE(tool->isScanning.get());
    EXPECT_EQ(titles(tool->items.get()).front(), "Swift package downloads");
    EXPECT_LT(titled(tool->items.get(), "Gradle distributions").bytes, gradle.bytes);
}

TEST_F(CachesToolTest, ACacheThatGrewSinceItWasMeasuredIsNotClearedAndShowsItsNewSize) {
    measure();
    CacheItem gradle = titled(tool->items.get(), "Gradle distributions");
    home.file(".gradle/wrapper/dists/gradle-8.6-bin/y.zip", 1 << 20);

    home.hold();
    spawnDetached(main.executor(), tool->clear(gradle), "clear");
    main.poll();
    ASSERT_TRUE(until([&] { return tool->error.get() == changed; }));
    ASSERT_TRUE(until([&] { return home.listings() >= 2; })) << "a rescan follows at once";
    EXPECT_EQ(tool->clearingID.get(), gradle.id);
    EXPECT_TRUE(fs::exists(home.home / ".gradle/wrapper/dists/gradle-8.5-bin/x.zip"));

    home.release();
    ASSERT_TRUE(until([&] { return tool->clearingID.get() == std::nullopt; }));
    EXPECT_EQ(tool->error.get(), std::nullopt);
    EXPECT_GT(titled(tool->items.get(), "Gradle distributions").bytes, gradle.bytes);
}

} // namespace
} // namespace obrisk
