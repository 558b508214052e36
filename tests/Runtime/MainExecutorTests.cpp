#include "Runtime/Actor.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Observable.h"
#include "Runtime/OneShot.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using boost::asio::awaitable;

// Stands in for a GUI loop that only knows how to queue functions.
class QueueMainExecutor : public MainExecutor {
public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    bool isMainThread() const override { return std::this_thread::get_id() == owner_; }
    std::size_t drain() {
        std::size_t ran = 0;
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) {
                    return ran;
                }
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            next();
            ++ran;
        }
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::thread::id owner_ = std::this_thread::get_id();
};

awaitable<std::string> hopThroughPool(MainExecutor& main, Actor& worker, std::vector<bool>& onMain) {
    onMain.push_back(main.isMainThread());
    auto away = worker.run([]() -> awaitable<int> { co_return 41; }());
    int value = co_await std::move(away);
    onMain.push_back(main.isMainThread());
    co_return std::to_string(value + 1);
}

TEST(MainExecutor, CoroutinesOnAPostOnlyLoopRunOnItsThread) {
    QueueMainExecutor main;
    ExecutorPool pool(2);
    Actor worker(pool.executor());
    std::vector<bool> onMain;
    auto result = submitTo(main.executor(), hopThroughPool(main, worker, onMain));
    // Nothing runs until the loop turns.
    EXPECT_TRUE(onMain.empty());
    while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        main.drain();
    }
    EXPECT_EQ(result.get(), "42");
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
}

TEST(MainExecutor, TestThreadDrivesTheLoop) {
    LoopMainExecutor main;
    ExecutorPool pool(2);
    Actor worker(pool.executor());
    std::vector<bool> onMain;
    auto result = submitTo(main.executor(), hopThroughPool(main, worker, onMain));
    EXPECT_TRUE(main.runUntil([&] { return onMain.size() == 2; }));
    EXPECT_EQ(result.get(), "42");
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));

    bool ran = false;
    std::jthread([&] { main.post([&] { ran = main.isMainThread(); }); }).join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(main.poll(), 1u);
    EXPECT_TRUE(ran);
}

TEST(Observable, NotifiesOnlyRealChangesUntilTheSubscriptionEnds) {
    Observable<std::string> title{"Idle"};
    std::vector<std::string> seen;
    auto subscription = title.observe([&](const std::string& value) { seen.push_back(value); });
    EXPECT_FALSE(title.set("Idle"));
    EXPECT_TRUE(title.set("Booting"));
    EXPECT_FALSE(title.update([](std::string&) {}));
    EXPECT_TRUE(title.update([](std::string& value) { value += "…"; }));
    subscription.reset();
    EXPECT_TRUE(title.set("Ready"));
    EXPECT_EQ(seen, (std::vector<std::string>{"Booting", "Booting…"}));
    EXPECT_EQ(title.observerCount(), 0u);
}

TEST(Observable, ObserverMayChangeTheValueAgainAndOutliveIt) {
    Subscription late;
    {
        Observable<int> level{0};
        std::vector<int> seen;
        auto clamp = level.observe([&](const int& value) {
            seen.push_back(value);
            if (value > 10) {
                level.set(10);
            }
        });
        level.set(12);
        EXPECT_EQ(level.get(), 10);
        EXPECT_EQ(seen, (std::vector<int>{12, 10}));
        late = level.observe([](const int&) {});
    }
    late.reset(); // the property is gone; ending the subscription must be harmless
}

// A reader of thousands of rows holds the value it was shown instead of copying it: what it holds
// stays as it was through later changes, and an observer's share is the very value it is told of.
TEST(Observable, ASharedValueIsTheOneObserversSeeAndOutlivesLaterChanges) {
    Observable<std::vector<int>> rows{{1, 2}};
    std::shared_ptr<const std::vector<int>> held = rows.share();
    std::vector<bool> sameAsShared;
    auto watch = rows.observe(
        [&](const std::vector<int>& value) { sameAsShared.push_back(&value == rows.share().get()); });
    rows.set({3});
    rows.set({4, 5, 6});
    EXPECT_EQ(*held, (std::vector<int>{1, 2}));
    EXPECT_EQ(*rows.share(), (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(sameAsShared, (std::vector<bool>{true, true}));
}
} // namespace
} // namespace obrisk
