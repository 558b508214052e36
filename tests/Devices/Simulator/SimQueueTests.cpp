#include "Devices/Simulator/Link/SimQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until nothing holds `watched` any more.
bool released(const std::weak_ptr<int>& watched) {
    for (int i = 0; i < 10000 && !watched.expired(); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    return watched.expired();
}

TEST(SimQueue, DestroyedElsewhereRunsWhatIsQueuedFirst) {
    std::vector<int> ran;
    {
        SimQueue queue("test.queue");
        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        queue.async([opened] { opened.wait(); });
        for (int i = 0; i < 3; ++i) {
            queue.async([&ran, i] { ran.push_back(i); });
        }
        gate.set_value();
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

// An owner released from one of its queue's items: the items queued after it reach the owner, so they
// must not run once it is gone.
TEST(SimQueue, DestroyedFromItsOwnItemDropsWhatIsStillQueued) {
    struct Owner {
        SimQueue queue{"test.owner"};
    };
    std::atomic<bool> reachedAfterEnd{false};
    auto owner = std::make_shared<Owner>();
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watched = sentinel;

    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    Owner* raw = owner.get();
    // The first item holds the last reference: the owner ends when it is done.
    raw->queue.async([owner = std::move(owner), opened]() mutable {
        opened.wait();
        owner.reset();
    });
    raw->queue.async([&reachedAfterEnd, sentinel = std::move(sentinel)] {
        // Work like this reaches its owner; here it only says that it ran.
        reachedAfterEnd = true;
    });
    gate.set_value();
    ASSERT_TRUE(released(watched)) << "the dropped item is destroyed with the queue's state";
    EXPECT_FALSE(reachedAfterEnd);
}

} // namespace
} // namespace obrisk
