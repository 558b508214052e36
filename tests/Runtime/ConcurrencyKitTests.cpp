#include "Runtime/Actor.h"
#include "Runtime/BlockingPool.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/HomeThread.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Offload.h"
#include "Runtime/OneShot.h"
#include "Runtime/Worker.h"

#include <boost/asio/defer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

// A coroutine asleep for an hour on a virtual clock, and what became of it.
struct Sleeper {
    VirtualClock clock;
    std::atomic<bool> woke{false};
    std::shared_ptr<std::promise<void>> gone = std::make_shared<std::promise<void>>();
    std::future<void> frameGone = gone->get_future();

    // Says when the coroutine frame that holds it is destroyed.
    struct FrameGone {
        std::shared_ptr<std::promise<void>> gone;
        ~FrameGone() { gone->set_value(); }
    };

    static awaitable<void> sleep(Sleeper* self, std::shared_ptr<std::promise<void>> gone) {
        FrameGone frame{std::move(gone)};
        co_await self->clock.sleep(1h);
        self->woke = true;
    }
    awaitable<void> start() { return sleep(this, gone); }

    // The coroutine ended with its executor, and the wake-up that comes afterwards lands nowhere (a
    // post to the freed executor is what the address checker reports otherwise).
    void expectEndedAndTheWakeUpLandsNowhere() {
        EXPECT_EQ(frameGone.wait_for(0s), std::future_status::ready) << "the coroutine outlived its executor";
        clock.advance(2h);
        EXPECT_FALSE(woke);
    }
};

// The shutdown fault: a coroutine asleep on a clock whose executor is stopped and freed.
TEST(ExecutorShutdown, AStoppedPoolEndsItsSleepingCoroutinesAndALaterWakeUpLandsNowhere) {
    Sleeper sleeper;
    {
        ExecutorPool pool(2);
        Actor actor(pool.executor());
        actor.spawn(sleeper.start(), "sleeper");
        sleeper.clock.waitForSleepers(1);
        pool.stop();
        sleeper.clock.advance(2h); // the pool is stopped but still there
        EXPECT_FALSE(sleeper.woke);
        EXPECT_EQ(sleeper.clock.sleeperCount(), 0u);
    }
    sleeper.expectEndedAndTheWakeUpLandsNowhere();
}

TEST(ExecutorShutdown, AMainLoopDestroyedWithASleeperEndsIt) {
    Sleeper sleeper;
    {
        LoopMainExecutor main;
        spawnDetached(main.executor(), sleeper.start(), "sleeper");
        main.runUntil([&] { return sleeper.clock.sleeperCount() == 1; });
    }
    sleeper.expectEndedAndTheWakeUpLandsNowhere();
}

// A main executor on a loop of its own (the app's), posting through the abstract post().
class PostOnlyMain final : public MainExecutor {
public:
    ~PostOnlyMain() override { loop.reset(); }
    void post(std::function<void()> work) override {
        if (loop) {
            boost::asio::post(*loop, std::move(work));
        }
    }
    bool isMainThread() const override { return std::this_thread::get_id() == owner; }
    std::unique_ptr<boost::asio::io_context> loop = std::make_unique<boost::asio::io_context>();
    std::thread::id owner = std::this_thread::get_id();
};

// Its loop gone first, it must not post the coroutine's end to itself on the way out.
TEST(ExecutorShutdown, APostOnlyMainExecutorGoingEndsItsSleepersWithoutPostingToItself) {
    Sleeper sleeper;
    {
        PostOnlyMain main;
        spawnDetached(main.executor(), sleeper.start(), "sleeper");
        while (sleeper.clock.sleeperCount() == 0) {
            main.loop->run_one();
        }
        main.checkMainThread();
    }
    sleeper.expectEndedAndTheWakeUpLandsNowhere();
}

awaitable<std::string> offloaded(std::thread::id* ranOn, bool fail) {
    std::function<std::string()> job = [ranOn, fail] {
        *ranOn = std::this_thread::get_id();
        if (fail) {
            throw std::runtime_error("disk full");
        }
        return std::string(BlockingPool::isPoolThread() ? "pool" : "elsewhere");
    };
    co_return co_await offload(std::move(job));
}

// Blocking work leaves the executor's only thread free, and its value or error reaches the awaiter.
TEST(Offload, RunsOnTheBlockingPoolAndHandsBackTheValueOrTheError) {
    LoopMainExecutor main;
    std::thread::id ranOn;
    auto value = submitTo(main.executor(), offloaded(&ranOn, false));
    main.runUntil([&] { return value.wait_for(0s) == std::future_status::ready; });
    EXPECT_EQ(value.get(), "pool");
    EXPECT_NE(ranOn, std::this_thread::get_id());
    auto error = submitTo(main.executor(), offloaded(&ranOn, true));
    main.runUntil([&] { return error.wait_for(0s) == std::future_status::ready; });
    EXPECT_THROW(error.get(), std::runtime_error);
}

// Where the steps of a coroutine spawned with a home-first executor ran.
struct Route {
    std::string first; // up to its first wait
    std::string then; // after it
    bool startedInPlace = false; // its first step ran before the spawn returned
};

enum class Step { offload, defer, post };

awaitable<void> routed(const ExecutorPool* home, const ExecutorPool* rest, Step step, Route* route,
                       std::shared_ptr<std::promise<void>> done) {
    auto where = [&] { return home->isPoolThread() ? "home" : rest->isPoolThread() ? "rest" : "elsewhere"; };
    route->first = where();
    auto executor = co_await boost::asio::this_coro::executor;
    if (step == Step::offload) {
        std::function<void()> nothing = [] {};
        co_await offload(std::move(nothing));
    } else if (step == Step::defer) {
        co_await boost::asio::defer(executor, boost::asio::use_awaitable);
    } else {
        co_await boost::asio::post(executor, boost::asio::use_awaitable);
    }
    route->then = where();
    done->set_value();
}

// Work handed over on the home thread starts there and goes on on the rest pool once it waits; a
// continuation deferred at home stays there; from anywhere else, everything runs on the rest pool.
TEST(ExecutorPool, WorkStartingHereRunsInPlaceUntilItWaitsThenOnTheRestPool) {
    ExecutorPool home(1);
    ExecutorPool rest(2);
    const Executor calls = home.startingHere(rest.executor());
    struct Case {
        bool spawnedAtHome;
        Step step;
        Route expected;
    };
    const Case cases[] = {
        {true, Step::offload, {"home", "rest", true}},
        {true, Step::post, {"home", "rest", true}},
        {true, Step::defer, {"home", "home", true}},
        {false, Step::offload, {"rest", "rest", false}},
    };
    for (const Case& test : cases) {
        Route route;
        auto done = std::make_shared<std::promise<void>>();
        auto ended = done->get_future();
        std::promise<bool> inPlace;
        if (test.spawnedAtHome) {
            boost::asio::post(home.executor(), [&] {
                boost::asio::co_spawn(calls, routed(&home, &rest, test.step, &route, done),
                                      boost::asio::detached);
                // Run in place, the first step has set `first` by now.
                inPlace.set_value(!route.first.empty());
            });
        } else {
            boost::asio::co_spawn(calls, routed(&home, &rest, test.step, &route, done),
                                  boost::asio::detached);
            inPlace.set_value(false);
        }
        route.startedInPlace = inPlace.get_future().get();
        ended.wait();
        EXPECT_EQ(route.first, test.expected.first) << int(test.step);
        EXPECT_EQ(route.then, test.expected.then) << int(test.step);
        EXPECT_EQ(route.startedInPlace, test.expected.startedInPlace) << int(test.step);
    }
    // A strand keeps its own rules: it comes back as it is.
    const Executor strand = boost::asio::make_strand(rest.executor());
    EXPECT_TRUE(home.startingHere(strand) == strand);
}

// A thread of its own loop is the home from entering to leaving: work dispatched there runs in place,
// and once it has left, the same executor sends that thread's work to the rest pool.
TEST(HomeThread, IsTheHomeOnlyBetweenEnteringAndLeaving) {
    ExecutorPool rest(1);
    HomeThread home;
    const Executor calls = home.startingHere(rest.executor());
    auto where = [&] {
        std::promise<bool> onRest;
        auto ran = onRest.get_future();
        boost::asio::dispatch(calls, [&] { onRest.set_value(rest.isPoolThread()); });
        return ran.get() ? "rest" : "in place";
    };
    std::string before, inside, after;
    std::thread loop([&] {
        before = where();
        home.enter();
        inside = where();
        home.leave();
        after = where();
    });
    loop.join();
    EXPECT_EQ(before, "rest");
    EXPECT_EQ(inside, "in place");
    EXPECT_EQ(after, "rest");
}

awaitable<std::thread::id> threadHere() {
    co_return std::this_thread::get_id();
}

// Where a call into an actor ran, and where its caller went on.
struct ActorCall {
    std::thread::id ran;
    std::thread::id resumed;
};

awaitable<void> callActor(Strand actor, ActorCall* call) {
    call->ran = co_await runOn(actor, threadHere());
    call->resumed = std::this_thread::get_id();
}

// An actor whose strand runs on every home is called in place from each home's loop, and its answer
// reaches the caller there once the loop runs what was deferred to it; from any other thread, the
// call goes to the rest pool.
TEST(HomeThread, AnActorOnEveryHomeAnswersEachHomesCallsInPlace) {
    ExecutorPool rest(1);
    const Strand actor = boost::asio::make_strand(HomeThread::startingOnAnyHome(rest.executor()));
    for (int home = 0; home < 2; ++home) {
        HomeThread thread;
        ActorCall call;
        std::thread::id loopID;
        std::thread loop([&] {
            loopID = std::this_thread::get_id();
            thread.enter();
            boost::asio::co_spawn(thread.startingHere(rest.executor()), callActor(actor, &call),
                                  boost::asio::detached);
            thread.runDeferred();
            thread.leave();
        });
        loop.join();
        EXPECT_EQ(call.ran, loopID) << home;
        EXPECT_EQ(call.resumed, loopID) << home;
    }
    ActorCall elsewhere;
    submitTo(rest.executor(), callActor(actor, &elsewhere)).get();
    std::thread::id restID = submitTo(rest.executor(), threadHere()).get();
    EXPECT_EQ(elsewhere.ran, restID);
    EXPECT_EQ(elsewhere.resumed, restID);
    const Executor strand = boost::asio::make_strand(rest.executor());
    EXPECT_TRUE(HomeThread::startingOnAnyHome(strand) == strand);
}

// A job that blocks for ever holds one thread, never the next job.
TEST(BlockingPool, GrowsWhileEveryThreadIsBusy) {
    OneShot<> release, second;
    BlockingPool::shared().start([release] { release.wait(); }, "test.block");
    BlockingPool::shared().start([second] { second.settle(); }, "test.next");
    EXPECT_TRUE(second.waitFor(10s));
    release.settle();
}

TEST(Worker, JoinsItsLoopAsksItToStopAndLetsGoWhenReleasedFromInside) {
    std::atomic<int> laps{0};
    {
        Worker worker("test.loop", [&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                ++laps;
                std::this_thread::sleep_for(1ms);
            }
        });
        EXPECT_TRUE(worker.joinable());
        EXPECT_FALSE(worker.isCurrent());
    } // asked to stop and joined here
    int after = laps.load();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(laps.load(), after) << "the loop ran on after its worker was destroyed";

    auto owned = std::make_shared<Worker>();
    OneShot<> ended;
    std::promise<void> started;
    auto ready = started.get_future();
    std::atomic<bool> wasCurrent{false};
    *owned = Worker("test.self", [&, owned, ended, go = ready.share()]() mutable {
        go.wait();
        wasCurrent = owned->isCurrent();
        owned.reset(); // may be the last owner: the worker lets its own loop go
        ended.settle();
    });
    owned.reset();
    started.set_value();
    EXPECT_TRUE(ended.waitFor(10s));
    EXPECT_TRUE(wasCurrent);
}

} // namespace
} // namespace obrisk
