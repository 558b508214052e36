// Model tasks on the main loop: one cancelled in the turn that started it (its owner going, as at a
// quit) never runs its body, since what the body would touch may be gone; one left alone runs.

#include "Runtime/MainExecutor.h"
#include "Runtime/MainTask.h"

#include <gtest/gtest.h>

#include <memory>

namespace obrisk {
namespace {

boost::asio::awaitable<void> touch(std::shared_ptr<int> owner) {
    *owner += 1;
    co_return;
}

TEST(MainTask, ACancelBeforeTheFirstStepKeepsTheBodyFromRunning) {
    LoopMainExecutor main;
    auto owner = std::make_shared<int>(0);
    MainTask::Body body = [owner](std::stop_token) { return touch(owner); };

    MainTask cancelled = MainTask::start(main.executor(), body, "cancelled at once");
    cancelled.cancel();
    MainTask running = MainTask::start(main.executor(), body, "left alone");
    EXPECT_EQ(*owner, 0) << "nothing runs inline";
    main.runUntil([&] { return cancelled.isFinished() && running.isFinished(); }, std::chrono::seconds(5));
    EXPECT_TRUE(cancelled.isFinished());
    EXPECT_TRUE(running.isFinished());
    EXPECT_EQ(*owner, 1) << "only the task left alone ran";
}

} // namespace
} // namespace obrisk
