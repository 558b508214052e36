#include "Runtime/Clock.h"
#include "Runtime/SerialQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// Fulfils its promise when it goes, wherever that happens.
struct GoneSignal {
    std::shared_ptr<std::promise<void>> gone = std::make_shared<std::promise<void>>();
    std::shared_future<void> future = gone->get_future().share();
    struct Token {
        explicit Token(std::shared_ptr<std::promise<void>> gone) : gone(std::move(gone)) { }
        Token(const Token&) = delete;
        ~Token() { gone->set_value(); }
        std::shared_ptr<std::promise<void>> gone;
    };
    std::shared_ptr<Token> token() const { return std::make_shared<Token>(gone); }
    bool cameWithin(std::chrono::seconds limit) const {
        return future.wait_for(limit) == std::future_status::ready;
    }
};

// Something that owns a queue, as a connection owns its writer.
struct Owner {
    std::shared_ptr<GoneSignal::Token> afterQueue; // goes after the queue has gone
    SerialQueue queue{"test.owner"};
    std::atomic<int> ran{0};
};

TEST(SerialQueue, RunsJobsInOrderOnTheQueueAndSyncWaitsForThem) {
    SerialQueue queue("test.order");
    std::vector<int> order;
    std::atomic<bool> onQueue{true};
    for (int i = 0; i < 100; ++i) {
        queue.post([&, i] {
            order.push_back(i);
            onQueue = onQueue && queue.isCurrent();
        });
    }
    queue.sync([] {});
    EXPECT_EQ(order.size(), 100u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, AnOwnerReleasedInsideAJobEndsTheQueueAndDropsWhatIsQueuedBehind) {
    GoneSignal ownerGone, droppedGone;
    auto owner = std::make_shared<Owner>();
    owner->afterQueue = ownerGone.token();
    std::promise<void> release;
    auto released = release.get_future().share();
    // The first job holds the last reference and lets it go in its body; the second refers to
    // the owner without holding it, so running it would touch freed memory.
    owner->queue.post([keep = owner, released]() mutable {
        released.wait();
        keep.reset();
    });
    Owner* raw = owner.get();
    owner->queue.post([raw, dropped = droppedGone.token()] { raw->ran++; });
    owner.reset();
    release.set_value();
    EXPECT_TRUE(ownerGone.cameWithin(10s)) << "the owner never went";
    EXPECT_TRUE(droppedGone.cameWithin(10s)) << "the job queued behind was never dropped";
}

TEST(SerialQueue, AnOwnerReleasedWhenAFinishedJobGoesEndsTheQueueWithoutDeadlock) {
    GoneSignal ownerGone;
    auto owner = std::make_shared<Owner>();
    owner->afterQueue = ownerGone.token();
    std::promise<void> release;
    auto released = release.get_future().share();
    // The job's captures hold the last reference: it goes when the queue destroys the finished job.
    owner->queue.post([keep = owner, released] {
        released.wait();
        keep->ran++;
    });
    owner.reset();
    release.set_value();
    EXPECT_TRUE(ownerGone.cameWithin(10s)) << "the queue deadlocked on its own job's captures";
}

TEST(SerialQueue, DestroyedElsewhereItRunsEveryQueuedJobFirst) {
    std::atomic<int> ran{0};
    {
        SerialQueue queue("test.drain");
        queue.post([] { std::this_thread::sleep_for(20ms); });
        for (int i = 0; i < 10; ++i) {
            queue.post([&] { ran++; });
        }
    }
    EXPECT_EQ(ran.load(), 10);
}

TEST(SerialQueue, ACallerTakesTheTurnOnlyWhenIdleAndItsRestRunsBeforeLaterJobs) {
    SerialQueue queue("test.turn");
    ASSERT_TRUE(queue.enterIfIdle());
    std::vector<std::string> order;
    queue.post([&] { order.push_back("queued"); }); // waits while the caller holds the turn
    EXPECT_FALSE(queue.enterIfIdle());
    queue.leave([&] { order.push_back("rest"); });
    queue.sync([] {});
    EXPECT_EQ(order, (std::vector<std::string>{"rest", "queued"}));

    std::promise<void> running, finish;
    queue.post([&] {
        running.set_value();
        finish.get_future().wait();
    });
    running.get_future().wait();
    EXPECT_FALSE(queue.enterIfIdle()) << "a job runs on the queue";
    finish.set_value();
    queue.sync([] {});
    // The queue's thread marks itself idle just after the synced job has answered.
    bool entered = false;
    for (int wait = 0; !entered && wait < 5000; ++wait) {
        entered = queue.enterIfIdle();
        if (!entered) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_TRUE(entered);
    queue.leave();
}

// Waits (bounded) until nothing holds `watched` any more.
bool released(const std::weak_ptr<int>& watched) {
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         !watched.expired() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(1ms);
    }
    return watched.expired();
}

TEST(SerialQueue, DestroyedElsewhereRunsWhatIsQueuedBehindABlockedJobInOrder) {
    std::vector<int> ran;
    {
        SerialQueue queue("test.queue");
        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        queue.post([opened] { opened.wait(); });
        for (int i = 0; i < 3; ++i) {
            queue.post([&ran, i] { ran.push_back(i); });
        }
        gate.set_value();
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

// An owner released from one of its queue's items: the items queued after it reach the owner, so they
// must not run once it is gone.
TEST(SerialQueue, DestroyedFromItsOwnJobDestroysWhatIsStillQueuedUnrun) {
    struct Owner {
        SerialQueue queue{"test.owner"};
    };
    std::atomic<bool> reachedAfterEnd{false};
    auto owner = std::make_shared<Owner>();
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watched = sentinel;

    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    Owner* raw = owner.get();
    // The first item holds the last reference: the owner ends when it is done.
    raw->queue.post([owner = std::move(owner), opened]() mutable {
        opened.wait();
        owner.reset();
    });
    raw->queue.post([&reachedAfterEnd, sentinel = std::move(sentinel)] {
        // Work like this reaches its owner; here it only says that it ran.
        reachedAfterEnd = true;
    });
    gate.set_value();
    ASSERT_TRUE(released(watched)) << "the dropped item is destroyed with the queue's state";
    EXPECT_FALSE(reachedAfterEnd);
}

// Timed jobs wait on the queue's clock and run in deadline order behind what is queued; one not yet
// due when the queue goes is dropped and its wake-up lands nowhere.
TEST(SerialQueue, TimedJobsRunInVirtualTimeAndThoseNotDueGoWithTheQueue) {
    VirtualClock clock;
    std::vector<std::string> order;
    auto late = std::make_shared<int>(0);
    std::weak_ptr<int> lateWatched = late;
    {
        SerialQueue queue("test.timed", clock);
        EXPECT_EQ(&queue.clock(), &clock);
        queue.after(200ms, [&] { order.push_back("200"); });
        queue.after(100ms, [&] { order.push_back("100"); });
        queue.after(1h, [&order, late = std::move(late)] { order.push_back("late"); });
        queue.post([&] { order.push_back("now"); });
        queue.sync([] {});
        EXPECT_EQ(order, (std::vector<std::string>{"now"}));
        clock.advance(150ms);
        queue.sync([] {});
        clock.advance(50ms);
        EXPECT_EQ(queue.sync([&] { return order.size(); }), 3u);
        EXPECT_EQ(clock.sleeperCount(), 1u);
    }
    EXPECT_EQ(clock.sleeperCount(), 0u) << "the queue's end cancels its timers";
    EXPECT_TRUE(lateWatched.expired());
    clock.advance(2h);
    EXPECT_EQ(order, (std::vector<std::string>{"now", "100", "200"}));
}

// sync runs inline on the queue itself and hands its value and its error to the caller.
TEST(SerialQueue, SyncReturnsTheValueRethrowsTheErrorAndRunsInlineOnTheQueue) {
    SerialQueue queue("test.sync");
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);
    int nested = queue.sync([&] { return queue.sync([&] { return queue.isCurrent() ? 1 : 0; }); });
    EXPECT_EQ(nested, 1);
}

} // namespace
} // namespace obrisk
