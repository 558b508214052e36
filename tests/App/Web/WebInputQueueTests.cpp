#include "App/Web/WebInputQueue.h"
#include "Runtime/MainExecutor.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <vector>

namespace obrisk {
namespace {

boost::asio::awaitable<void> drain(WebInputQueue& queue, std::vector<std::string>& taken, bool& ended) {
    while (auto next = co_await queue.take()) {
        taken.push_back(next->text);
    }
    ended = true;
}

TEST(WebInputQueue, KeepsTheNewest64InOrderAndEndsItsTakerWhenFinished) {
    LoopMainExecutor main;
    WebInputQueue queue;
    auto typed = [](int n) {
        return WebInputCommand{.kind = WebInputCommand::Kind::type, .text = std::to_string(n)};
    };
    for (int i = 1; i <= 100; ++i) {
        queue.push(typed(i)); // behind a slow device: nobody takes yet
    }
    EXPECT_EQ(queue.size(), 64u);
    std::vector<std::string> taken;
    bool ended = false;
    boost::asio::co_spawn(main.executor(), drain(queue, taken, ended), boost::asio::detached);
    main.poll();
    ASSERT_EQ(taken.size(), 64u);
    EXPECT_EQ(taken.front(), "37");
    EXPECT_EQ(taken.back(), "100");

    queue.push(typed(101)); // the taker waits: it gets the command at once
    main.poll();
    EXPECT_EQ(taken.back(), "101");
    EXPECT_FALSE(ended);
    queue.finish();
    main.poll();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(queue.push(typed(102)));
}

} // namespace
} // namespace obrisk
