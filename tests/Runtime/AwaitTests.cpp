#include "Runtime/Await.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <future>
#include <memory>
#include <thread>

namespace obrisk {
namespace {

boost::asio::awaitable<void> awaitThread(std::shared_ptr<std::promise<void>> loopGone,
                                         std::shared_ptr<std::promise<void>> resolverGone, int* got) {
    auto start = [loopGone, resolverGone](Resolver<int> resolve) {
        std::thread([resolve = std::move(resolve), loopGone, resolverGone]() mutable {
            resolve(7);
            // The resolver (and whatever it holds) outlives the loop it resolved on.
            loopGone->get_future().wait();
            resolve = nullptr; // what it holds goes here, while the test still runs
            resolverGone->set_value();
        }).detach();
    };
    *got = co_await awaitCallback<int>(start);
}

// A thread that resolves and goes on living must not hold the loop's work: the loop's run ends once
// the completion ran, and the loop may be destroyed while the thread still unwinds.
TEST(AwaitCallback, ResolvingThreadMayOutliveTheLoop) {
    auto loopGone = std::make_shared<std::promise<void>>();
    auto resolverGone = std::make_shared<std::promise<void>>();
    auto threadDone = resolverGone->get_future();
    int got = 0;
    {
        boost::asio::io_context loop;
        boost::asio::co_spawn(loop, awaitThread(loopGone, resolverGone, &got), boost::asio::detached);
        loop.run();
    }
    EXPECT_EQ(got, 7);
    loopGone->set_value();
    // What the resolver let go of when it went, it let go of within this test.
    EXPECT_EQ(threadDone.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the resolving thread never let its resolver go";
}

} // namespace
} // namespace obrisk
