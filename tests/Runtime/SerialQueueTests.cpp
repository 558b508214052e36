#include "Runtime/SerialQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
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

TEST(SerialQueue, RunsJobsInOrderOnItsOwnThreadAndSyncWaitsForThem) {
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

} // namespace
} // namespace obrisk
