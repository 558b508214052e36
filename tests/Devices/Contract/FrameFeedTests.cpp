#include "Devices/Contract/FrameFeed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

struct Picture final : DecodedFrame {
    int tag = 0;
    explicit Picture(int tag) : tag(tag) { }
    int width() const override { return 2; }
    int height() const override { return 2; }
    RasterImage image() const override { return RasterImage::filled(2, 2); }
};

int tagOf(const DeviceFrame& frame) {
    return static_cast<const Picture*>(frame.decoded())->tag;
}

TEST(FrameFeed, HandsEachPictureOnceInOrderAndTheCurrentOneToALateSubscriber) {
    FrameFeed feed(FrameCapability::decodedPicture);
    EXPECT_EQ(feed.capability(), FrameCapability::decodedPicture);
    std::vector<int> early, late;
    FrameSubscription first =
        feed.subscribe([&](const DeviceFrame& frame) { early.push_back(tagOf(frame)); });
    EXPECT_TRUE(early.empty()) << "nothing published yet";

    feed.publish(std::make_shared<Picture>(1));
    feed.publish(std::make_shared<Picture>(2));
    FrameSubscription second =
        feed.subscribe([&](const DeviceFrame& frame) { late.push_back(tagOf(frame)); });
    EXPECT_EQ(late, std::vector<int>{2}) << "the picture shown now, at once";
    feed.publish(std::make_shared<Picture>(3));
    EXPECT_EQ(early, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(late, (std::vector<int>{2, 3}));
    EXPECT_EQ(feed.current()->number, 3u);

    first.reset();
    feed.publish(std::make_shared<Picture>(4));
    EXPECT_EQ(early.size(), 3u) << "no delivery after unsubscribing";
    EXPECT_EQ(late.back(), 4);

    // A stream that ended leaves nothing for the next subscriber.
    feed.clear();
    std::vector<int> after;
    FrameSubscription third =
        feed.subscribe([&](const DeviceFrame& frame) { after.push_back(tagOf(frame)); });
    EXPECT_TRUE(after.empty());
    EXPECT_EQ(feed.published(), 4u);
}

// A cleared feed (a new stream) tells the sinks that asked, in order with the pictures, and none
// after their subscription ended; a late subscriber gets no picture from the old stream.
TEST(FrameFeed, ClearingTellsTheSinksThatAskedInOrder) {
    FrameFeed feed(FrameCapability::decodedPicture);
    std::vector<std::string> seen;
    FrameSubscription told =
        feed.subscribe([&](const DeviceFrame& frame) { seen.push_back(std::to_string(tagOf(frame))); },
                       [&] { seen.push_back("cleared"); });
    int untold = 0;
    FrameSubscription quiet = feed.subscribe([&](const DeviceFrame&) { ++untold; });
    feed.publish(std::make_shared<Picture>(1));
    feed.clear();
    feed.publish(std::make_shared<Picture>(2));
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "cleared", "2"}));
    EXPECT_EQ(untold, 2);
    feed.clear();
    std::vector<int> late;
    FrameSubscription after = feed.subscribe([&](const DeviceFrame& frame) { late.push_back(tagOf(frame)); });
    EXPECT_TRUE(late.empty()) << "the old stream's picture is gone";
    told.reset();
    feed.clear();
    EXPECT_EQ(seen.size(), 4u) << "nothing after the subscription ended";
}

TEST(FrameFeed, ASinkMayEndItsOwnSubscriptionAndMovedSubscriptionsKeepDelivering) {
    FrameFeed feed(FrameCapability::sharedSurface);
    int calls = 0;
    FrameSubscription once;
    once = feed.subscribe([&](const DeviceFrame& frame) {
        ++calls;
        EXPECT_TRUE(frame.surface());
        once.reset();
    });
    feed.publish(SurfaceFrame{nullptr, 7});
    feed.publish(SurfaceFrame{nullptr, 8});
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(once);

    std::vector<std::uint32_t> seeds;
    FrameSubscription moved =
        feed.subscribe([&](const DeviceFrame& frame) { seeds.push_back(frame.surface()->seed); });
    FrameSubscription kept = std::move(moved);
    feed.publish(SurfaceFrame{nullptr, 9});
    EXPECT_EQ(seeds, (std::vector<std::uint32_t>{8, 9}));
}

// Unsubscribing returns only once a delivery under way on another thread has ended; afterwards
// the sink is never called, however the publishers and subscribers race.
TEST(FrameFeed, UnsubscribingWaitsForTheDeliveryUnderWayAndEndsDelivery) {
    FrameFeed feed(FrameCapability::decodedPicture);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    FrameSubscription slow = feed.subscribe([&](const DeviceFrame&) {
        if (++calls == 1) {
            inside = true;
            entered.set_value();
            released.wait();
            inside = false;
        }
    });
    std::thread publisher([&] { feed.publish(std::make_shared<Picture>(1)); });
    entered.get_future().wait();
    auto resetting = std::async(std::launch::async, [&] { slow.reset(); });
    EXPECT_EQ(resetting.wait_for(50ms), std::future_status::timeout) << "the delivery is still running";
    release.set_value();
    resetting.get();
    EXPECT_FALSE(inside);
    publisher.join();
    feed.publish(std::make_shared<Picture>(2));
    EXPECT_EQ(calls, 1);

    // Two publishers and a churn of subscribers: each sink sees rising numbers and nothing after
    // its reset.
    std::atomic<bool> stop{false};
    std::vector<std::thread> publishers;
    for (int p = 0; p < 2; ++p) {
        publishers.emplace_back([&] {
            while (!stop) {
                feed.publish(std::make_shared<Picture>(0));
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        std::uint64_t last = 0;
        std::atomic<bool> ended{false};
        bool rising = true, late = false;
        FrameSubscription watching = feed.subscribe([&](const DeviceFrame& frame) {
            rising = rising && frame.number > last;
            last = frame.number;
            late = late || ended;
        });
        std::this_thread::yield();
        watching.reset();
        ended = true;
        feed.publish(std::make_shared<Picture>(0));
        EXPECT_TRUE(rising);
        EXPECT_FALSE(late);
    }
    stop = true;
    for (auto& thread : publishers) {
        thread.join();
    }
}

} // namespace
} // namespace obrisk
