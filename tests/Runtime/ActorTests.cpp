/*
 * Checks that an actor's operations run on its strand, give it up while they wait and come back to
 * it afterwards. Each public operation of the test class wraps a private coroutine with run(), and
 * most of those coroutines log whether isOnStrand() held when they got there. The tests block for
 * a result with callSync(), or keep a future from submit() when they must act while the operation
 * is pending. The rest checks a pool destroyed from its own handler and an actor on a loop the
 * test polls itself.
 */
#include "Runtime/Actor.h"
#include "Runtime/Clock.h"
#include "Runtime/OneShot.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

// An actor whose long operation waits on a latch while its short one must still get through.
class Recorder : public Actor {
public:
    using Actor::Actor;

    awaitable<std::string> waitForGo(OneShot<> go) { return run(waitOnStrand(std::move(go))); }
    awaitable<int> poke() { return run(pokeOnStrand()); }
    awaitable<int> pokeThrough(Recorder& other) { return run(pokeThroughOnStrand(other)); }
    awaitable<int> failing() { return run(failOnStrand()); }

    // Hands out a copy made under the lock, because the test thread reads while pool threads may
    // still append.
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int pokes = 0; // touched only on the strand

private:
    void note(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    awaitable<std::string> waitOnStrand(OneShot<> go) {
        note(isOnStrand() ? "wait:on-strand" : "wait:off-strand");
        co_await go.value();
        note(isOnStrand() ? "resumed:on-strand" : "resumed:off-strand");
        co_return "done";
    }
    awaitable<int> pokeOnStrand() {
        note(isOnStrand() ? "poke:on-strand" : "poke:off-strand");
        co_return ++pokes;
    }
    awaitable<int> pokeThroughOnStrand(Recorder& other) {
        int theirs = co_await other.poke();
        // Back from another actor's strand onto ours.
        note(isOnStrand() ? "through:on-strand" : "through:off-strand");
        co_return theirs;
    }
    awaitable<int> failOnStrand() {
        throw std::runtime_error("device went away");
        // Makes this function a coroutine, although it is never reached. Without it the throw
        // would happen while failing() builds the argument for run(), before callSync() had
        // anything to carry to the caller.
        co_return 0;
    }

    std::mutex mutex_;
    std::vector<std::string> events_;
};

TEST(Actor, WaitingOperationLetsOthersRunAndResumesOnItsStrand) {
    ExecutorPool pool(4);
    Recorder actor(pool.executor());
    OneShot<> go;

    auto waiting = actor.submit(actor.waitForGo(go));
    // The strand is free while the first operation waits: these complete before it resumes.
    EXPECT_EQ(actor.callSync(actor.poke()), 1);
    EXPECT_EQ(actor.callSync(actor.poke()), 2);
    // A zero timeout only asks for the state: the operation must still be suspended at the latch.
    EXPECT_NE(waiting.wait_for(0s), std::future_status::ready);

    go.settle();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), "done");
    EXPECT_EQ(actor.events(), (std::vector<std::string>{"wait:on-strand", "poke:on-strand", "poke:on-strand",
                                                        "resumed:on-strand"}));
}

TEST(Actor, CallIntoAnotherActorResumesOnTheCallersStrand) {
    ExecutorPool pool(4);
    Recorder first(pool.executor());
    Recorder second(pool.executor());
    EXPECT_EQ(first.callSync(first.pokeThrough(second)), 1);
    EXPECT_EQ(first.events(), std::vector<std::string>{"through:on-strand"});
    EXPECT_EQ(second.events(), std::vector<std::string>{"poke:on-strand"});
}

TEST(Actor, OperationsNeverOverlapAndErrorsReachTheCaller) {
    ExecutorPool pool(4);
    Recorder actor(pool.executor());
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            for (int n = 0; n < 250; ++n) {
                actor.callSync(actor.poke());
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    // 4 threads times 250 pokes make 1000, and this one is 1001. The counter is a plain int, so
    // overlapping increments could get lost and leave less.
    EXPECT_EQ(actor.callSync(actor.poke()), 1001);
    EXPECT_THROW(actor.callSync(actor.failing()), std::runtime_error);
}

TEST(ExecutorPool, StoppedAndDestroyedFromItsOwnHandlerLetsThatThreadGo) {
    auto pool = std::make_unique<ExecutorPool>(2);
    std::promise<void> gone;
    std::promise<void> posted;
    // Inside the handler the name posted means the future, taken before the post; outside it is
    // still the promise.
    boost::asio::post(pool->executor(), [&, posted = posted.get_future()] {
        // The post may still be waking a thread after it queued this handler, and nothing may be
        // inside a pool as it goes.
        posted.wait();
        pool->stop();
        pool.reset(); // no joinable thread may be left behind, nor a thread joining itself
        gone.set_value();
    });
    posted.set_value();
    ASSERT_EQ(gone.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Actor, RunsOnAnIoContextDrivenByTheTestThread) {
    boost::asio::io_context main;
    Recorder actor(main.get_executor());
    OneShot<> go;
    auto waiting = actor.submit(actor.waitForGo(go));
    auto poked = actor.submit(actor.poke());
    // Starts both operations on this thread: the first suspends at the latch, the second finishes.
    // No other thread runs this loop, so a get() on an unfinished operation would wait forever.
    main.poll();
    EXPECT_EQ(poked.get(), 1);
    go.settle();
    main.poll();
    EXPECT_EQ(waiting.get(), "done");
}

} // namespace
} // namespace obrisk
