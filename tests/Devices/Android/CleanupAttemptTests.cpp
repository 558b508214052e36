// The two-phase teardown: the one-time step once, the repeatable step until it succeeds, calls in
// flight sharing one pass, and a pass that runs to its end on its own.

#include "Devices/Android/Link/CleanupAttempt.h"

#include "Runtime/OneShot.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using AttemptFailure = CleanupAttempt::Failure;

// Steps that count their runs, answer in turn from a script (the last answer repeating), and hold
// until released when `gate` is given.
struct AttemptSteps {
    std::atomic<int> prepared{0};
    std::atomic<int> confirmed{0};
    std::vector<AttemptFailure> prepareAnswers{std::nullopt};
    std::vector<AttemptFailure> confirmAnswers{std::nullopt};
    std::optional<OneShot<>> gate;

    static AttemptFailure answerFrom(const std::vector<AttemptFailure>& answers, int run) {
        return answers[std::min<std::size_t>(static_cast<std::size_t>(run), answers.size() - 1)];
    }
    CleanupAttempt::Step prepare() {
        return [this]() -> boost::asio::awaitable<AttemptFailure> {
            int run = prepared++;
            if (gate) {
                co_await gate->value();
            }
            co_return answerFrom(prepareAnswers, run);
        };
    }
    CleanupAttempt::Step confirm() {
        return [this]() -> boost::asio::awaitable<AttemptFailure> {
            co_return answerFrom(confirmAnswers, confirmed++);
        };
    }
};

AttemptFailure runAttempt(boost::asio::io_context& io, CleanupAttempt& attempt, AttemptSteps& steps) {
    auto future =
        boost::asio::co_spawn(io, attempt.run(steps.prepare(), steps.confirm()), boost::asio::use_future);
    io.restart();
    io.run();
    return future.get();
}

TEST(CleanupAttempt, RunsTheOneTimeStepOnceAndRepeatsOnlyTheConfirmation) {
    struct Case {
        const char* name;
        std::vector<AttemptFailure> prepareAnswers;
        std::vector<AttemptFailure> confirmAnswers;
        std::vector<AttemptFailure> results; // of successive calls
        int prepares;
        int confirms;
    };
    const Case cases[] = {
        {"confirmed at once, later calls run nothing",
         {std::nullopt},
         {std::nullopt},
         {std::nullopt, std::nullopt},
         1,
         1},
        {"a failed one-time step is final",
         {"sockets kept"},
         {std::nullopt},
         {"sockets kept", "sockets kept", "sockets kept"},
         1,
         0},
        {"an unconfirmed pass is repeated without the one-time step",
         {std::nullopt},
         {"forward kept", "forward kept", std::nullopt},
         {"forward kept", "forward kept", std::nullopt, std::nullopt},
         1,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boost::asio::io_context io;
        CleanupAttempt attempt;
        AttemptSteps steps;
        steps.prepareAnswers = c.prepareAnswers;
        steps.confirmAnswers = c.confirmAnswers;
        for (std::size_t call = 0; call < c.results.size(); ++call) {
            EXPECT_EQ(runAttempt(io, attempt, steps), c.results[call]) << "call " << call;
        }
        EXPECT_EQ(steps.prepared, c.prepares);
        EXPECT_EQ(steps.confirmed, c.confirms);
        EXPECT_EQ(attempt.isConfirmed(), !c.results.back());
    }
}

TEST(CleanupAttempt, ConcurrentCallsShareOnePass) {
    boost::asio::io_context io;
    CleanupAttempt attempt;
    AttemptSteps steps;
    steps.gate = OneShot<>();
    steps.confirmAnswers = {"folder kept"};
    auto first =
        boost::asio::co_spawn(io, attempt.run(steps.prepare(), steps.confirm()), boost::asio::use_future);
    AttemptSteps others; // a second caller's steps are never used while a pass is in flight
    auto second =
        boost::asio::co_spawn(io, attempt.run(others.prepare(), others.confirm()), boost::asio::use_future);
    std::thread runner([&] { io.run(); });
    while (steps.prepared == 0) {
        std::this_thread::sleep_for(1ms);
    }
    steps.gate->settle();
    EXPECT_EQ(first.get(), "folder kept");
    EXPECT_EQ(second.get(), "folder kept");
    runner.join();
    EXPECT_EQ(steps.prepared, 1);
    EXPECT_EQ(steps.confirmed, 1);
    EXPECT_EQ(others.prepared + others.confirmed, 0);
}

// The steps run detached from the caller: the pass runs to its end with nobody waiting for it, and
// the next call gets the kept outcome.
TEST(CleanupAttempt, ThePassRunsToItsEndWithoutAWaitingCaller) {
    boost::asio::io_context io;
    CleanupAttempt attempt;
    AttemptSteps steps;
    steps.gate = OneShot<>();
    boost::asio::co_spawn(io, attempt.run(steps.prepare(), steps.confirm()), boost::asio::detached);
    io.poll();
    ASSERT_EQ(steps.prepared, 1);
    steps.gate->settle();
    io.restart();
    io.run();
    EXPECT_EQ(steps.confirmed, 1);
    EXPECT_TRUE(attempt.isConfirmed());
    EXPECT_EQ(runAttempt(io, attempt, steps), std::nullopt);
    EXPECT_EQ(steps.prepared + steps.confirmed, 2);
}

TEST(CleanupAttempt, AStepThatThrowsCountsAsAFailure) {
    boost::asio::io_context io;
    CleanupAttempt attempt;
    CleanupAttempt::Step throws = []() -> boost::asio::awaitable<AttemptFailure> {
        throw std::runtime_error("adb vanished");
        co_return std::nullopt;
    };
    auto future = boost::asio::co_spawn(io, attempt.run(throws, throws), boost::asio::use_future);
    io.run();
    EXPECT_EQ(future.get(), "adb vanished");
}

} // namespace
} // namespace obrisk
